// Whole streams in special cases: frame rates over several GOPs, short streams and the drain,
// M = 1, every kernel set, every raw input format; each decoded by independent decoders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/decoders.h"
#include "support/engine_fixture.h"
#include "support/stream_checker.h"
#include "support/write_file.h"
#include "support/y4m.h"

namespace {

using namespace qvtest;

// QV_EXE_SUFFIX must be a string literal, since it is joined to the path literal before it at
// compile time.
const std::string ENCODER =
    std::string(QV_BINARY_DIR) + "/tools/engine-encode/engine-encode" QV_EXE_SUFFIX;

// GoogleTest builds a new fixture object for each test, so dir is fresh each time and tests can
// reuse file names such as rate.m2v. Within one test, a loop overwrites its files and must finish
// decoding before the next pass.
class StreamCases : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so a build without the tool
        // shows skips and not failures.
        if (find_program(ENCODER).empty()) GTEST_SKIP() << "engine-encode not built";
        QV_REQUIRE_PROGRAM("ffmpeg");
    }
    // Encodes with the tool; returns its exit status.
    int encode(std::vector<std::string> args, const std::string& input, const std::string& out) {
        // The tool takes its options first, then the input, then the output. A nonzero exit adds a
        // failure with the tool's stderr text and is also returned, so that the caller's ASSERT_EQ
        // can stop the test.
        std::vector<std::string> argv = {ENCODER};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(input);
        argv.push_back(out);
        const RunResult r = run_program(argv);
        EXPECT_TRUE(r.started);
        if (r.exit_status != 0) ADD_FAILURE() << r.stderr_text;
        return r.exit_status;
    }
    // GoogleTest's ASSERT macros need a void function, so only EXPECT fits here. After a failed
    // read or parse the caller goes on with whatever the parser left in the result.
    ParsedStream parse(const std::string& path) {
        std::vector<uint8_t> bytes;
        EXPECT_EQ(read_file_bytes(path, bytes), "");
        ParsedStream s;
        EXPECT_EQ(parse_stream(bytes, s), "");
        return s;
    }
    TempDir dir;
};

// 60 pictures with N 18 reach into a fourth GOP, so GOP boundaries and the buffer model are
// checked beyond the first GOP at each rate.
TEST_F(StreamCases, FrameRatesOverSeveralGops) {
    struct Rate {
        int num, den, code;
    } rates[] = {{24000, 1001, 1}, {25, 1, 3}, {30000, 1001, 4}};
    for (const Rate& r : rates) {
        const std::string clip = dir.file("rate.y4m"), out = dir.file("rate.m2v");
        ASSERT_EQ(make_lavfi_clip("testsrc2", 176, 144, r.num, r.den, 60, clip), "");
        ASSERT_EQ(encode({"--preset", "mpeg2", "--quality", "2"}, clip, out), 0);
        const ParsedStream s = parse(out);
        EXPECT_EQ(s.sequence.frame_rate_code, r.code);
        EXPECT_EQ(check_gop_structure(s, 18, 3, false), "") << r.code;
        EXPECT_EQ(check_vbv(s), "") << r.code;
        const DecodeResult d = decode_with_ffmpeg(out, dir);
        ASSERT_TRUE(d.ok()) << d.log << d.error;
        EXPECT_EQ(d.frames.size(), 60u);
    }
}

TEST_F(StreamCases, ShortStreamsCodeEveryPicture) {
    QV_REQUIRE_PROGRAM("mpeg2dec");
    // The picture count is compared in the parser and in both decoders, so a picture lost while
    // the encoder drains shows up even in a stream of one.
    for (int frames : {1, 2, 3, 4, 8}) {
        const std::string out = dir.file("short.m2v");
        ASSERT_EQ(encode({"--preset", "dvd", "--size", "176x144", "--frames",
                          std::to_string(frames), "--quality", "1"},
                         "testpattern", out),
                  0);
        const ParsedStream s = parse(out);
        EXPECT_EQ(static_cast<int>(s.pictures.size()), frames);
        EXPECT_EQ(check_vbv(s), "") << frames;
        const DecodeResult f = decode_with_ffmpeg(out, dir);
        ASSERT_TRUE(f.ok()) << f.log << f.error;
        EXPECT_EQ(static_cast<int>(f.frames.size()), frames);
        const DecodeResult m = decode_with_mpeg2dec(out, dir, 176, 144);
        ASSERT_TRUE(m.ok()) << m.log << m.error;
        EXPECT_EQ(static_cast<int>(m.frames.size()), frames);
    }
}

TEST_F(StreamCases, OnlyAnchorPicturesWithM1) {
    StreamSetup setup = make_setup(PRESET_INDEX_MPEG2, TV_PAL, 96, 64, 2);
    setup.settings.user_anchor_distance = 1;
    setup.settings.user_gop_size = 6;
    const std::vector<uint8_t> stream = encode_stream(&setup, 20);
    ASSERT_FALSE(stream.empty());
    const std::string out = dir.file("m1.m2v");
    ASSERT_TRUE(write_file(out, stream));
    const ParsedStream s = parse(out);
    EXPECT_EQ(check_gop_structure(s, 6, 1, false), "");
    for (const auto& p : s.pictures) EXPECT_NE(p.picture_coding_type, 3);
    const DecodeResult d = decode_with_ffmpeg(out, dir);
    ASSERT_TRUE(d.ok()) << d.log << d.error;
    EXPECT_EQ(d.frames.size(), 20u);
}

TEST_F(StreamCases, EveryKernelSetDecodesAlike) {
    const std::string clip = dir.file("cpu.y4m");
    ASSERT_EQ(make_lavfi_clip("testsrc2", 352, 240, 30000, 1001, 20, clip), "");
    Y4mVideo source;
    ASSERT_EQ(read_y4m(clip, source), "");
    for (const char* cpu : {"plain", "mmx", "sse", "sse2", "auto"}) {
        const std::string out = dir.file(std::string("cpu-") + cpu + ".m2v");
        ASSERT_EQ(encode({"--preset", "dvd", "--quality", "6", "--cpu", cpu}, clip, out), 0);
        const DecodeResult d = decode_with_ffmpeg(out, dir);
        ASSERT_TRUE(d.ok()) << cpu << d.log << d.error;
        // This has to stop the test on a mismatch, because the loop below indexes source.frames
        // with the decoded picture's index.
        ASSERT_EQ(d.frames.size(), source.frames.size()) << cpu;
        for (size_t i = 0; i < d.frames.size(); ++i) {
            // Rows above the blanked bottom two.
            const size_t n = static_cast<size_t>(352) * 238;
            // Each kernel set is compared with the source and not with the other sets, so their
            // output may differ in bits. Only luma is measured: 352 × 238 samples, where 30 dB
            // allows a mean squared error of about 65.
            const double psnr = plane_psnr(std::span(d.frames[i].y).first(n),
                                           std::span(source.frames[i].y).first(n));
            EXPECT_GT(psnr, 30) << cpu << " picture " << i;
        }
    }
}

TEST_F(StreamCases, EveryRawInputFormatMakesADecodableStream) {
    struct Format {
        const char* name;
        int bytes_per_frame_num, bytes_per_frame_den;  // per pixel
    } formats[] = {{"yuy2", 2, 1}, {"uyvy", 2, 1},  {"yv12", 3, 2}, {"i420", 3, 2},
                   {"iyuv", 3, 2}, {"rgb24", 3, 1}, {"rgb32", 4, 1}};
    const int w = 160, h = 120, frames = 6;
    for (const Format& f : formats) {
        const std::string raw = dir.file(std::string("in.") + f.name);
        // The product is taken before the division, otherwise 3 / 2 would truncate to 1. A yv12
        // frame is 160 × 120 × 3 / 2 = 28800 bytes, so six frames make 172800.
        std::vector<uint8_t> data(
            static_cast<size_t>(w * h * f.bytes_per_frame_num / f.bytes_per_frame_den * frames));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>((i * 7 + i / 331) & 0xFF);
        std::FILE* fp = std::fopen(raw.c_str(), "wb");
        ASSERT_TRUE(fp);
        std::fwrite(data.data(), 1, data.size(), fp);
        std::fclose(fp);
        const std::string out = dir.file(std::string("raw-") + f.name + ".m2v");
        ASSERT_EQ(encode({"--preset", "mpeg2", "--quality", "0", "--input-format", f.name,
                          "--input-size", "160x120"},
                         raw, out),
                  0)
            << f.name;
        const DecodeResult d = decode_with_ffmpeg(out, dir);
        ASSERT_TRUE(d.ok()) << f.name << d.log << d.error;
        EXPECT_EQ(d.frames.size(), static_cast<size_t>(frames)) << f.name;
    }
}

// Constant-rate streams whose delays reach the limit (a tiny picture at a high rate) and rates
// that the sequence header's 400 bit/s units cannot carry: the buffer model a decoder builds
// from the header and the vbv_delay values holds, and no picture carries the variable-rate mark.
TEST_F(StreamCases, ConstantRateDelaysFollowTheDeclaredRate) {
    // 6001 bit/s is 15.0025 header units and 10001 is 25.0025, so the header can only state a
    // neighbouring rate. The 400k cases run for 300 pictures to give the delay time to grow.
    const std::vector<std::vector<std::string>> cases = {
        {"--size", "16x16", "--bitrate", "400k", "--frames", "300"},
        {"--preset", "mpeg1", "--size", "16x16", "--bitrate", "400k", "--frames", "300"},
        {"--preset", "mpeg1", "--size", "16x16", "--bitrate", "6001", "--frames", "60"},
        {"--size", "16x16", "--bitrate", "10001", "--frames", "60"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> a = {"-q", "--quality", "0"};
        a.insert(a.end(), args.begin(), args.end());
        const std::string out = dir.file("rate.m2v");
        ASSERT_EQ(encode(a, "testpattern", out), 0) << args[3];
        const ParsedStream s = parse(out);
        // 0xFFFF is the variable-rate mark, which leaves 65534 periods of 90 kHz, about 0.728 s,
        // as the longest delay a constant-rate picture can state.
        for (const PictureInfo& p : s.pictures) EXPECT_NE(p.vbv_delay, 0xFFFF) << args[3];
        EXPECT_EQ(check_vbv(s), "") << args[3];
    }
}

// Search ranges that would give the two components different f_codes: an MPEG-1 stream carries
// one per direction, and both decoders take the vectors coded with it.
TEST_F(StreamCases, Mpeg1RangesOfDifferentWidthsDecode) {
    QV_REQUIRE_PROGRAM("mpeg2dec");
    for (const int mode : {CODING_COMPATIBLE, CODING_ENHANCED}) {
        StreamSetup s = make_setup(PRESET_INDEX_MPEG1, TV_PAL, 176, 144, 7);
        // Each line changes one component and leaves the other as make_setup gave it: the vertical
        // range for P pictures, the horizontal one for B pictures.
        s.options.p_range_v = 16;
        s.options.b_range_h = 4;
        encoder_set_coding_mode(mode);
        const std::vector<uint8_t> bytes = encode_stream(&s, 12);
        // The coding mode is not part of the StreamSetup, so it outlives this encode. It is put
        // back before the first ASSERT, because a failing ASSERT returns at once and would leave
        // the enhanced mode on for later tests.
        encoder_set_coding_mode(CODING_COMPATIBLE);
        ASSERT_FALSE(bytes.empty());
        const std::string out = dir.file("ranges.m1v");
        ASSERT_TRUE(write_file(out, bytes));
        const ParsedStream p = parse(out);
        ASSERT_EQ(p.pictures.size(), 12u);
        const DecodeResult f = decode_with_ffmpeg(out, dir);
        ASSERT_TRUE(f.ok()) << f.log << f.error;
        EXPECT_EQ(f.frames.size(), 12u);
        const DecodeResult m = decode_with_mpeg2dec(out, dir);
        ASSERT_TRUE(m.ok()) << m.log << m.error;
        EXPECT_EQ(m.frames.size(), 12u);
    }
}

TEST_F(StreamCases, BadInputsFailWithAMessage) {
    const std::string out = dir.file("bad.m2v");
    const std::string garbage = dir.file("garbage.y4m");
    std::FILE* fp = std::fopen(garbage.c_str(), "wb");
    ASSERT_TRUE(fp);
    // The header asks for 4:4:4 chroma, and its only frame has no samples after the FRAME line.
    std::fputs("YUV4MPEG2 W64 H48 C444\nFRAME\n", fp);
    std::fclose(fp);
    // The last three cases use the built-in test pattern, so no input file can be the cause and
    // the options themselves must be refused.
    struct Case {
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {{}, dir.file("missing.y4m")},
        {{}, garbage},
        {{"--preset", "dvd", "--bitrate", "20000000"}, "testpattern"},
        {{"--size", "12x"}, "testpattern"},
        {{"--quality", "12"}, "testpattern"},
    };
    for (const Case& c : cases) {
        // The command is built here and not through encode(), which would record the expected
        // nonzero exit as a failure.
        std::vector<std::string> argv = {ENCODER};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(c.input);
        argv.push_back(out);
        const RunResult r = run_program(argv);
        EXPECT_NE(r.exit_status, 0) << c.input;
        EXPECT_FALSE(r.stderr_text.empty()) << c.input;
    }
}

}  // namespace
