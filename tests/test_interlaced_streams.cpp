// Interlaced sources through engine-encode: the field order the stream signals, the syntax of
// interlaced frame pictures, and decoders that show the encoder's own reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/decoders.h"
#include "support/stream_checker.h"
#include "support/y4m.h"

namespace qvtest {
namespace {

// The path comes from build macros. The tests look it up with find_program and skip when the tool
// was not built.
const std::string ENCODER =
    std::string(QV_BINARY_DIR) + "/tools/engine-encode/engine-encode" QV_EXE_SUFFIX;

// The reconstruction and an independent decoder differ only by inverse-transform rounding.
constexpr double FIDELITY_FLOOR = 45.0;
// 1 + 4 + 8 = 13, with two B pictures to each anchor. The mixed clip's cycle of three frame kinds
// runs through four times and starts a fifth.
constexpr int FRAMES = 13;  // an I picture, four anchors and their B pictures

// One clip and what its stream must show. make_interlaced_clip reads just scan, header_tag and
// vertical_pan, so tests that only need a clip can put anything in the expectation fields.
struct Case {
    const char* name;
    const char* scan;        // the interlace filter's first field: "tff" or "bff"
    const char* header_tag;  // what the clip's header says: "It", "Ib", "Im" or "Ip"
    std::vector<std::string> args;
    bool interlaced;      // the stream codes interlaced frame pictures
    int top_field_first;  // when interlaced
    const char* ffprobe_order;
    // The picture scrolls up 2.5 lines a field: the fields of one frame lie apart, which field
    // prediction serves.
    bool vertical_pan = false;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The I parameters of a mixed clip's frames in turn, and what each frame is coded as.
const char* const MIXED_FRAMES[3] = {"Itii", "Ibii", "I1pp"};
struct FrameFlags {
    int progressive_frame, top_field_first;
};
// Entry k belongs to MIXED_FRAMES[k]: top field first, bottom field first, then a progressive
// frame, which carries top_field_first 0. The index is the display position modulo 3, not the
// coded position.
constexpr FrameFlags MIXED_FLAGS[3] = {{0, 1}, {0, 0}, {1, 0}};

// Fields of a 59.94 (50) fields/s source woven into frames, first field as asked.
std::string make_interlaced_clip(const TempDir& dir, const Case& c, bool pal) {
    const std::string raw = dir.file("woven.y4m");
    const std::string rate = pal ? "50" : "60000/1001";
    const std::string size = c.vertical_pan ? "720x1200" : pal ? "720x576" : "720x480";
    const std::string pan =
        c.vertical_pan ? std::string("crop=720:") + (pal ? "576" : "480") + ":x=0:y='t*150'," : "";
    // The interlace filter weaves two source frames into each output frame, which is why the
    // source runs at the field rate. With lowpass off the two fields keep their full vertical
    // detail and differ wherever the picture moves.
    const RunResult r = run_program(
        {"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
         "testsrc2=size=" + size + ":rate=" + rate, "-vf",
         pan + "interlace=scan=" + c.scan + ":lowpass=off,setfield=" + c.scan, "-frames:v",
         std::to_string(FRAMES), "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", raw});
    // An empty path reports failure; the callers assert that the result is not empty.
    if (r.exit_status != 0) return "";
    // Rewrite the I tag (and for a mixed source every frame's I parameter).
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text(bytes.begin(), bytes.end());
    // The first " I" is the interlacing tag in the header line. Two characters replace two, so the
    // header keeps its length and the samples stay where they were.
    const size_t tag = text.find(" I");
    text.replace(tag + 1, 2, c.header_tag);
    if (std::string(c.header_tag) == "Im") {
        // Frames follow the header line, each "FRAME\n" and its 4:2:0 samples.
        const size_t samples = 720 * (pal ? 576 : 480) * 3 / 2;
        std::string mixed = text.substr(0, text.find('\n') + 1);
        // Frames are found by stride alone, 6 bytes of "FRAME\n" plus the samples, because sample
        // data may contain any byte, newlines included. The longer frame lines go into a separate
        // string, so the offsets into text stay valid.
        for (size_t at = mixed.size(), k = 0; at < text.size(); at += 6 + samples, ++k)
            mixed +=
                std::string("FRAME ") + MIXED_FRAMES[k % 3] + "\n" + text.substr(at + 6, samples);
        text = mixed;
    }
    const std::string clip = dir.file("clip.y4m");
    std::ofstream out(clip, std::ios::binary);
    out << text;
    return out ? clip : "";
}

// Macroblocks ffmpeg's decoder reports with field motion ('-' after the type) and with field
// DCT ('=' third), from its macroblock-type dump.
struct FieldCounts {
    int motion = 0, dct = 0;
};

// Decodes the stream to nowhere and counts flags in the log that ffmpeg writes to stderr. The
// result is a total over all pictures, so it shows whether field coding occurs, not where.
FieldCounts field_macroblocks(const std::string& stream) {
    FieldCounts n;
    const RunResult r = run_program({"ffmpeg", "-nostdin", "-debug", "mb_type", "-f", "mpegvideo",
                                     "-i", stream, "-f", "null", "-"});
    const std::string& log = r.stderr_text;
    for (size_t at = log.find("] "); at != std::string::npos; at = log.find("] ", at + 1)) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at + 2, end - at - 2);
        if (line.find("New frame") != std::string::npos) continue;
        // Each macroblock takes three characters: type, motion split, DCT kind. For example ">-="
        // adds one to both counts. The scan of a line stops at the first character that is no
        // known type, which keeps ordinary log messages from being read to their end as
        // macroblocks.
        for (size_t k = 0; k + 2 < line.size(); k += 3) {
            const char type = line[k];
            if (type != '>' && type != '<' && type != 'X' && type != 'i' && type != 'I' &&
                type != 'P' && type != 'S' && type != 'd' && type != 'D' && type != 'g' &&
                type != 'G')
                break;
            n.motion += line[k + 1] == '-';
            n.dct += line[k + 2] == '=';
        }
    }
    return n;
}

// A skip in SetUp keeps the test body from running, so the body can take both programs for
// granted. Each case gets its own TempDir, and the fixed file names in it cannot clash.
class InterlacedStreams : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        if (find_program(ENCODER).empty()) GTEST_SKIP() << "engine-encode not built";
        if (find_program("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg not installed";
    }
    TempDir dir;
};

TEST_P(InterlacedStreams, SignalTheFieldOrderAndDecodeToTheReconstruction) {
    const Case& c = GetParam();
    // The field order also picks the TV system: each "bff" case in the table passes "--tv pal" and
    // gets a 576-line clip at 50 fields/s, while the "tff" cases get 480 lines at 59.94.
    const std::string clip = make_interlaced_clip(dir, c, c.scan[0] == 'b');
    ASSERT_FALSE(clip.empty());
    const std::string stream_path = dir.file("out.m2v"), recon_path = dir.file("recon.y4m");
    std::vector<std::string> argv{ENCODER,    clip,        stream_path, "--recon",
                                  recon_path, "--bitrate", "4M"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult run = run_program(argv);
    ASSERT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find(c.interlaced ? "coded as interlaced frame pictures"
                                                : "progressive frames"),
              std::string::npos)
        << run.stderr_text;

    std::vector<uint8_t> bytes;
    // The helpers that read, parse and compare return an error text, and an empty string means
    // success. Comparing with "" therefore prints the reason when one fails.
    ASSERT_EQ(read_file_bytes(stream_path, bytes), "");
    ParsedStream ps;
    ASSERT_EQ(parse_stream(bytes, ps), "");
    EXPECT_EQ(ps.sequence.progressive_sequence, c.interlaced ? 0 : 1);
    ASSERT_EQ(ps.pictures.size(), static_cast<size_t>(FRAMES));
    const bool mixed = std::string(c.header_tag) == "Im";
    // Pictures are parsed in coded order, while the clip's frame kinds repeat in display order. In
    // the coded order I P B B the second picture is shown fourth, at rank 3, and so has to match
    // MIXED_FLAGS[0].
    const std::vector<int> shown_at = display_ranks(ps);
    for (size_t i = 0; i < ps.pictures.size(); ++i) {
        const PictureInfo& p = ps.pictures[i];
        FrameFlags want{c.interlaced ? 0 : 1, c.interlaced ? c.top_field_first : 0};
        if (mixed) want = MIXED_FLAGS[shown_at[i] % 3];
        SCOPED_TRACE(testing::Message() << "display picture " << shown_at[i]);
        EXPECT_EQ(p.progressive_frame, want.progressive_frame);
        // In 4:2:0 streams MPEG-2 ties chroma_420_type to progressive_frame, so it is compared
        // with the parsed flag and not with the table.
        EXPECT_EQ(p.chroma_420_type, p.progressive_frame);
        EXPECT_EQ(p.frame_pred_frame_dct, want.progressive_frame);
        EXPECT_EQ(p.top_field_first, want.top_field_first);
        EXPECT_EQ(p.picture_structure, 3);
        // Unlike the flags above, this follows the whole stream: the progressive frames of the
        // mixed clip are expected to use the alternate scan too.
        EXPECT_EQ(p.alternate_scan, c.interlaced ? 1 : 0);
    }
    EXPECT_EQ(check_vbv(ps), "");
    const FieldCounts fields = field_macroblocks(stream_path);
    // At quality 9 the refined frame vectors leave the pan's residual smooth enough for frame
    // DCT; the picture moving between the fields is predicted by field at every quality.
    const bool quality9 = std::find(c.args.begin(), c.args.end(), "9") != c.args.end();
    // With frame_pred_frame_dct 1 a picture can carry neither field motion nor field DCT, so a
    // progressive stream must count zero. Field motion is demanded only of the panning clips,
    // where the two fields of a frame lie apart.
    if (!c.interlaced) {
        EXPECT_EQ(fields.motion + fields.dct, 0);
    } else {
        if (!quality9) EXPECT_GT(fields.dct, 0);
        if (c.vertical_pan) EXPECT_GT(fields.motion, 0);
    }

    const RunResult probe = run_program({"ffprobe", "-v", "error", "-show_entries",
                                         "stream=field_order", "-of", "csv=p=0", stream_path},
                                        dir.file("probe.txt"));
    if (probe.started) {
        std::vector<uint8_t> order;
        ASSERT_EQ(read_file_bytes(dir.file("probe.txt"), order), "");
        // Two characters are enough to tell "tt", "bb" and "progressive" apart, and they leave out
        // the line end that ffprobe prints.
        EXPECT_EQ(std::string(order.begin(), order.end()).substr(0, 2), c.ffprobe_order);
    }

    Y4mVideo recon;
    ASSERT_EQ(read_y4m(recon_path, recon), "");
    const DecodeResult ff = decode_with_ffmpeg(stream_path, dir);
    ASSERT_TRUE(ff.ok()) << ff.log << ff.error;
    std::vector<PicturePsnr> shown;
    ASSERT_EQ(psnr_list(recon.frames, ff.frames, shown), "");
    ASSERT_EQ(shown.size(), static_cast<size_t>(FRAMES));
    // The worst of the three planes has to pass, so a chroma error cannot hide behind good luma.
    // The size check before the loop ensures that all 13 pictures were compared.
    for (size_t k = 0; k < shown.size(); ++k)
        EXPECT_GT(std::min({shown[k].y, shown[k].cb, shown[k].cr}), FIDELITY_FLOOR)
            << "ffmpeg, display picture " << k;
    // The second decoder is optional, so its absence ends the test as passed and not as skipped.
    // Any check added after this point would not run without mpeg2dec.
    if (find_program("mpeg2dec").empty()) return;
    const DecodeResult lm = decode_with_mpeg2dec(stream_path, dir, recon.width, recon.height);
    ASSERT_TRUE(lm.ok()) << lm.log << lm.error;
    ASSERT_EQ(psnr_list(recon.frames, lm.frames, shown), "");
    ASSERT_EQ(shown.size(), static_cast<size_t>(FRAMES));
    for (size_t k = 0; k < shown.size(); ++k)
        EXPECT_GT(std::min({shown[k].y, shown[k].cb, shown[k].cr}), FIDELITY_FLOOR)
            << "mpeg2dec, display picture " << k;
}

// The last three cases feed a clip marked interlaced and expect a progressive sequence, each
// through a different option. FieldOrderOverridesTheHeader does the reverse with an "Ip" header.
// The names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Sources, InterlacedStreams,
    ::testing::Values(
        Case{"TopFirst", "tff", "It", {}, true, 1, "tt"},
        Case{"BottomFirstPal", "bff", "Ib", {"--tv", "pal"}, true, 0, "bb"},
        Case{"VerticalPanTopFirst", "tff", "It", {}, true, 1, "tt", true},
        Case{"VerticalPanBottomFirstPalQuality9",
             "bff",
             "Ib",
             {"--tv", "pal", "--quality", "9"},
             true,
             0,
             "bb",
             true},
        Case{"MixedFramesEachInTheirOrder", "tff", "Im", {}, true, 1, "tt"},
        Case{"FieldOrderOverridesTheHeader",
             "bff",
             "Ip",
             {"--field-order", "bff", "--tv", "pal"},
             true,
             0,
             "bb"},
        Case{"ForcedProgressive", "tff", "It", {"--progressive"}, false, 0, "pr"},
        Case{"Deinterlaced", "tff", "It", {"--deinterlace"}, false, 0, "pr"},
        Case{"CompatibleCodesFrames", "tff", "It", {"--mode", "compatible"}, false, 0, "pr"}),
    [](const auto& info) { return std::string(info.param.name); });

// Interlaced DVD streams of either field order go through the DVD multiplexer and authoring
// tool without complaint.
TEST(InterlacedSources, DvdToolsTakeBothFieldOrders) {
    if (find_program(ENCODER).empty() || find_program("ffmpeg").empty() ||
        find_program("mplex").empty() || find_program("dvdauthor").empty())
        GTEST_SKIP() << "needs ffmpeg, mplex and dvdauthor";
    for (const bool pal : {false, true}) {
        // A new directory for each TV system keeps the second dvdauthor run from meeting the first
        // one's output.
        TempDir dir;
        const Case c{"Dvd", pal ? "bff" : "tff", pal ? "Ib" : "It", {}, true, 0, "", true};
        const std::string clip = make_interlaced_clip(dir, c, pal);
        ASSERT_FALSE(clip.empty());
        const std::string video = dir.file("video.m2v"), audio = dir.file("audio.mp2");
        const std::string muxed = dir.file("muxed.mpg");
        RunResult r = run_program({ENCODER, clip, video, "--tv", pal ? "pal" : "ntsc"});
        ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
        // Silence is enough for the multiplexer. Half a second is close to the clip's length: 13
        // frames last 0.43 s at 29.97 and 0.52 s at 25.
        r = run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "anullsrc=r=48000:cl=stereo", "-t", "0.5", "-c:a", "mp2", "-b:a", "192k",
                         audio});
        ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
        r = run_program({"mplex", "-f", "8", "-o", muxed, video, audio});
        ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
        // The log is checked beside the exit status, so the test requires the multiplexer to say
        // outright that no buffer ran empty.
        EXPECT_NE(r.stderr_text.find("no under-runs detected"), std::string::npos) << r.stderr_text;
        r = run_program(
            {"dvdauthor", "-o", dir.file("dvd"), "-t", "-v", pal ? "pal" : "ntsc", muxed});
        EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
        EXPECT_EQ(r.stderr_text.find("ERR"), std::string::npos) << r.stderr_text;
    }
}

// Raw frames carry no field order: progressive unless --field-order says otherwise.
TEST(InterlacedSources, RawInputTakesTheFieldOrderOption) {
    if (find_program(ENCODER).empty() || find_program("ffmpeg").empty()) GTEST_SKIP();
    TempDir dir;
    const Case c{"Raw", "bff", "Ib", {}, true, 0, "bb"};
    // The clip's own header says bottom field first, but it is only used to get real interlaced
    // samples. The raw file written below drops it, so the encoder can learn the order from the
    // option alone.
    const std::string clip = make_interlaced_clip(dir, c, false);
    ASSERT_FALSE(clip.empty());
    Y4mVideo video;
    ASSERT_EQ(read_y4m(clip, video), "");
    const std::string raw = dir.file("frames.yuv");
    {
        // The inner block closes the file, which flushes it before the encoder opens it.
        std::ofstream out(raw, std::ios::binary);
        // Planes are written whole in the order Y, Cb, Cr, the layout that "--input-format i420"
        // names.
        for (const Picture420& p : video.frames)
            for (const std::vector<uint8_t>* plane : {&p.y, &p.cb, &p.cr})
                out.write(reinterpret_cast<const char*>(plane->data()),
                          static_cast<std::streamsize>(plane->size()));
        ASSERT_TRUE(out.good());
    }
    struct Want {
        std::vector<std::string> args;
        int progressive_sequence, top_field_first;
    };
    // With progressive coding top_field_first stays 0, so the default and the explicit
    // "progressive" expect the same pair. Bottom field first also gives 0 there and differs only
    // in progressive_sequence.
    const Want wants[] = {{{}, 1, 0},
                          {{"--field-order", "bff"}, 0, 0},
                          {{"--field-order", "tff"}, 0, 1},
                          {{"--field-order", "progressive"}, 1, 0}};
    for (const Want& w : wants) {
        const std::string stream = dir.file("raw.m2v");
        std::vector<std::string> argv{ENCODER,        raw,      stream, "--input-format", "i420",
                                      "--input-size", "720x480"};
        argv.insert(argv.end(), w.args.begin(), w.args.end());
        const RunResult run = run_program(argv);
        ASSERT_EQ(run.exit_status, 0) << run.stderr_text;
        std::vector<uint8_t> bytes;
        ASSERT_EQ(read_file_bytes(stream, bytes), "");
        ParsedStream ps;
        ASSERT_EQ(parse_stream(bytes, ps), "");
        EXPECT_EQ(ps.sequence.progressive_sequence, w.progressive_sequence) << w.args.size();
        ASSERT_FALSE(ps.pictures.empty());
        EXPECT_EQ(ps.pictures[0].top_field_first, w.top_field_first) << w.args.size();
    }
}

// The checker holds the field and frame flags to the standard's rules: a progressive stream
// with one picture's flags turned interlaced is refused.
TEST(InterlacedSources, CheckerRefusesFlagsAgainstTheRules) {
    if (find_program(ENCODER).empty()) GTEST_SKIP();
    TempDir dir;
    const std::string stream = dir.file("p.m2v");
    const RunResult run = run_program({ENCODER, "testpattern", stream, "--frames", "3"});
    ASSERT_EQ(run.exit_status, 0) << run.stderr_text;
    std::vector<uint8_t> bytes;
    ASSERT_EQ(read_file_bytes(stream, bytes), "");
    ParsedStream ps;
    ASSERT_EQ(parse_stream(bytes, ps), "");
    // The first picture coding extension: 00 00 01 B5 with identifier 8. From the byte after the
    // start code, frame_pred_frame_dct is bit 25, chroma_420_type 31, progressive_frame 32.
    size_t ext = 0;
    // ext points just past the start code, at the byte that holds the identifier. A match gives at
    // least 4, so 0 can stand for not found. The search stops at the first match, so a single
    // picture is changed.
    for (size_t i = 0; i + 4 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB5 &&
            (bytes[i + 4] >> 4) == 8) {
            ext = i + 4;
            break;
        }
    ASSERT_NE(ext, 0u);
    struct Patch {
        uint8_t and3, and4;  // masks kept of bytes 3 and 4 after the start code
        const char* expected;
    };
    // Bit 25 is 0x40 of byte 3, bit 31 is 0x01 of byte 3 and bit 32 is 0x80 of byte 4. The second
    // patch clears chroma_420_type together with progressive_frame: the two still agree, and only
    // the rule about the progressive sequence is broken.
    const Patch patches[] = {
        {0xBF, 0xFF, "frame_pred_frame_dct 0 in a progressive frame"},
        {0xFE, 0x7F, "progressive_frame 0 in a progressive sequence"},
        {0xFE, 0xFF, "chroma_420_type differs from progressive_frame"},
    };
    // Each patch starts from the unchanged stream, so one broken rule cannot mask the next.
    for (const Patch& p : patches) {
        std::vector<uint8_t> patched = bytes;
        patched[ext + 3] &= p.and3;
        patched[ext + 4] &= p.and4;
        ParsedStream out;
        EXPECT_NE(parse_stream(patched, out).find(p.expected), std::string::npos) << p.expected;
    }
}

// MPEG-1 has no interlaced syntax: the frames are coded as they come, and the tool says so.
TEST(InterlacedSources, Mpeg1CodesProgressiveFramesAndSaysSo) {
    if (find_program(ENCODER).empty() || find_program("ffmpeg").empty()) GTEST_SKIP();
    TempDir dir;
    const Case c{"Mpeg1", "tff", "It", {}, false, 0, "pr"};
    const std::string clip = make_interlaced_clip(dir, c, false);
    ASSERT_FALSE(clip.empty());
    // The exit status must be 0 although the source is interlaced: the tool reports the limit on
    // stderr and still encodes.
    const RunResult run =
        run_program({ENCODER, clip, dir.file("out.m1v"), "--preset", "mpeg1", "--size", "352x240"});
    ASSERT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("MPEG-1 has no interlaced coding"), std::string::npos)
        << run.stderr_text;
}

TEST(InterlacedSources, ProgressiveAndAnInterlacedOrderContradict) {
    if (find_program(ENCODER).empty()) GTEST_SKIP();
    TempDir dir;
    // The built-in test pattern needs no ffmpeg. Either option is accepted alone in the tests
    // above; here the pair must end the run with status 2 and a message that names the conflict.
    const RunResult run = run_program({ENCODER, "testpattern", dir.file("out.m2v"), "--frames", "2",
                                       "--progressive", "--field-order", "tff"});
    EXPECT_EQ(run.exit_status, 2) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("contradict"), std::string::npos) << run.stderr_text;
}

}  // namespace
}  // namespace qvtest
