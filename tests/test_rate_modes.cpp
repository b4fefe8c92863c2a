// Rate-control modes of enhanced coding: variable rate under a peak (0xFFFF vbv_delay, the peak
// in the sequence header, the variable-rate buffer model), and constant rate where MPEG-1 or the
// mode keeps it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/decoders.h"
#include "support/stream_checker.h"
#include "support/tool_run.h"

namespace {

using qvtest::TempDir;

// A hard clip for a rate: moving detail under strong temporal noise, then a cut to a still.
std::string make_demanding_clip(const TempDir& dir, int frames) {
    // The noisy part gets frames / 2 pictures and the still takes the rest, so an odd count still
    // adds up. With 90 frames the cut falls at picture 45.
    const std::string clip = dir.file("noisy.y4m");
    const qvtest::RunResult r =
        qvtest::run_program({"ffmpeg",
                             "-nostdin",
                             "-y",
                             "-v",
                             "error",
                             "-f",
                             "lavfi",
                             "-i",
                             "testsrc2=size=720x480:rate=30000/1001,noise=alls=40:allf=t",
                             "-f",
                             "lavfi",
                             "-i",
                             "color=c=gray:size=720x480:rate=30000/1001",
                             "-filter_complex",
                             "[0:v]trim=end_frame=" + std::to_string(frames / 2) +
                                 "[a];[1:v]trim=end_frame=" + std::to_string(frames - frames / 2) +
                                 "[b];[a][b]concat=n=2",
                             "-pix_fmt",
                             "yuv420p",
                             "-f",
                             "yuv4mpegpipe",
                             clip});
    // A fatal assertion needs a function returning void, so a failed ffmpeg run is only recorded
    // here and the caller still gets the path.
    EXPECT_EQ(r.exit_status, 0) << r.stderr_text;
    return clip;
}

// Each case is encoded once, then checked in three ways: the peak written in the header, the
// buffer model run over the parsed stream, and full decodes.
TEST(RateModes, DvdVariableRateHoldsItsPeakAndBufferAndPassesTheDiscTools) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    const std::string clip = make_demanding_clip(dir, 90);
    // The expected peak is in the sequence header's units of 400 bit/s: 6 Mbit/s is 6000000 / 400
    // = 15000, and 3.2 Mbit/s is 8000.
    struct Case {
        std::vector<std::string> args;
        uint32_t peak_units;
    };
    const Case cases[] = {
        {{"--bitrate", "8M"}, 24500},  // the DVD default peak, 9.8 Mbit/s
        {{"--bitrate", "5M", "--max-bitrate", "6M"}, 15000},
        {{"--bitrate", "3M", "--max-bitrate", "3.2M", "--quality", "0"}, 8000},
    };
    for (const Case& c : cases) {
        const std::string out = dir.file("v.m2v");
        // The case's options go between the common ones and the two file names, which come last.
        // In every case args[1] is the average rate, so it labels the failures.
        std::vector<std::string> args = {"-q", "--rate-control", "vbr"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {clip, out});
        const qvtest::RunResult r = qvtest::run_engine_encode(args);
        ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
        const qvtest::ParsedStream s = qvtest::parse_stream_file(out);
        EXPECT_EQ(s.sequence.bit_rate_units, c.peak_units) << c.args[1];
        qvtest::VariableRateFigures figures;
        // The checker returns its complaint as text, so an empty string is a pass. It also fills
        // in the figures compared below.
        EXPECT_EQ(qvtest::check_variable_rate_vbv(s, &figures), "") << c.args[1];
        // Back from header units to bits: 24500 * 400 gives 9800000 bit/s, and the buffer size
        // counts in steps of 16384 bits.
        const double peak = 400.0 * c.peak_units;
        const double buffer = 16384.0 * s.sequence.vbv_buffer_units;
        // A decoder can use up a full buffer on top of what arrives at the peak rate, so the
        // measured peak may exceed that rate by one buffer. The average gets no such allowance.
        EXPECT_LE(figures.peak_bits_per_second, peak + buffer) << c.args[1];
        EXPECT_LE(figures.average_bits_per_second, peak) << c.args[1];
        const qvtest::DecodeResult d = qvtest::decode_with_ffmpeg(out, dir);
        ASSERT_TRUE(d.ok()) << d.log << d.error;
        EXPECT_EQ(d.frames.size(), 90u);
        // The second decoder is optional: without mpeg2dec the case rests on the ffmpeg decode
        // alone.
        if (!qvtest::find_program("mpeg2dec").empty()) {
            const qvtest::DecodeResult m = qvtest::decode_with_mpeg2dec(out, dir, 720, 480);
            ASSERT_TRUE(m.ok()) << m.log << m.error;
            EXPECT_EQ(m.frames.size(), 90u);
        }
    }
}

// Targets leave part of the buffer, so a hard scene at the DVD peak never falls back to the
// buffer's emergency coding.
TEST(RateModes, HardSceneAtTheDvdPeakNeedsNoEmergencyCoding) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    const std::string clip = make_demanding_clip(dir, 90);
    // Run without -q, unlike the other encodes, because the checks below read the encoder's report
    // from stderr.
    const qvtest::RunResult r = qvtest::run_engine_encode(
        {"--rate-control", "vbr", "--bitrate", "8M", clip, dir.file("v.m2v")});
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    // The count is part of the searched text, so a report of 10 pictures would not match.
    EXPECT_NE(r.stderr_text.find("emergency rate path in 0 pictures"), std::string::npos)
        << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("rate control VBR"), std::string::npos) << r.stderr_text;
}

TEST(RateModes, VariableRateWithChaptersMultiplexesAndAuthors) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    QV_REQUIRE_PROGRAM("mplex");
    QV_REQUIRE_PROGRAM("dvdauthor");
    TempDir dir;
    // 90 pictures at 30000/1001 per second last 3.003 s, which the 3 s of silent audio below
    // roughly covers.
    const std::string clip = make_demanding_clip(dir, 90);
    const std::string video = dir.file("v.m2v"), audio = dir.file("a.mp2");
    const std::string muxed = dir.file("m.mpg");
    // A keyframe every 1.5 s gives the chapter mark a GOP to land on. 1.5 s is 44.96 picture
    // periods, so the nearest picture is 45, which is also where the clip cuts to the still.
    qvtest::RunResult r = qvtest::run_engine_encode(
        {"-q", "--rate-control", "vbr", "--bitrate", "7M", "--keyframes", "1.5", clip, video});
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    r = qvtest::run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "anullsrc=r=48000:cl=stereo", "-t", "3", "-c:a", "mp2", "-b:a", "192k",
                             audio});
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    // Format 8 is mplex's DVD layout with empty navigation sectors, which dvdauthor fills in
    // afterwards.
    r = qvtest::run_program({"mplex", "-f", "8", "-o", muxed, video, audio});
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("no under-runs detected"), std::string::npos) << r.stderr_text;
    // mplex notes that a variable-rate stream's peak exceeds its average need; nothing is late.
    EXPECT_EQ(r.stderr_text.find("too late"), std::string::npos) << r.stderr_text;
    const std::string disc = dir.file("disc");
    // Going through env sets the video format for this one child process and leaves the test's own
    // environment alone. The chapter times given to -c are in seconds.
    r = qvtest::run_program(
        {"env", "VIDEO_FORMAT=NTSC", "dvdauthor", "-o", disc, "-t", "-c", "0,1.5", muxed});
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    // The log is searched as well as the exit status, so an error that dvdauthor only prints also
    // fails the test.
    EXPECT_EQ(r.stderr_text.find("ERR"), std::string::npos) << r.stderr_text;
    // The chapter lands on the GOP that starts at picture 45 (1.5015 s at 29.97 pictures/s).
    EXPECT_NE(r.stderr_text.find("CHAPTERS: VTS[1/1] 1.501"), std::string::npos) << r.stderr_text;
}

// These encodes use the built-in test pattern, so no outside program is required.
TEST(RateModes, ConstantRateStaysWhereTheStreamOrModeKeepsIt) {
    TempDir dir;
    const std::string a = dir.file("a.m2v"), b = dir.file("b.m2v");
    // The explicit constant rate is the default, byte for byte.
    ASSERT_EQ(qvtest::run_engine_encode({"-q", "--frames", "20", "testpattern", a}).exit_status, 0);
    ASSERT_EQ(qvtest::run_engine_encode(
                  {"-q", "--rate-control", "cbr", "--frames", "20", "testpattern", b})
                  .exit_status,
              0);
    // Both files are read into memory before the VCD encode below writes over the first one.
    std::vector<uint8_t> first, second;
    ASSERT_EQ(qvtest::read_file_bytes(a, first), "");
    ASSERT_EQ(qvtest::read_file_bytes(b, second), "");
    EXPECT_EQ(first, second);
    // VCD is MPEG-1: constant rate, and the tool says so.
    const qvtest::RunResult vcd = qvtest::run_engine_encode(
        {"-q", "--preset", "vcd", "--rate-control", "vbr", "--frames", "20", "testpattern", a});
    // Asking for variable rate with this preset is not an error: the encode succeeds and the
    // message reports the change, even under -q.
    ASSERT_EQ(vcd.exit_status, 0) << vcd.stderr_text;
    EXPECT_NE(vcd.stderr_text.find("constant rate"), std::string::npos) << vcd.stderr_text;
    // The stream goes through the constant-rate buffer check here, not the variable-rate one used
    // for DVD.
    EXPECT_EQ(qvtest::check_vbv(qvtest::parse_stream_file(a)), "");
    // Compatible coding has no variable rate.
    EXPECT_EQ(qvtest::run_engine_encode({"-q", "--mode", "compatible", "--rate-control", "vbr",
                                         "--frames", "2", "testpattern", a})
                  .exit_status,
              2);
}

// A refused peak exits with status 3, distinct from the 2 expected above for a mode that lacks
// variable rate.
TEST(RateModes, PeaksBeyondTheDiscOrBelowTheAverageAreRefused) {
    TempDir dir;
    const std::string out = dir.file("r.m2v");
    // Three cases ask for a peak above what their preset allows, the first of them under the
    // default preset. The second case keeps within the disc's limit but puts the peak 1 Mbit/s
    // below the average.
    const std::vector<std::string> cases[] = {
        {"--max-bitrate", "10M"},
        {"--bitrate", "6M", "--max-bitrate", "5M"},
        {"--preset", "svcd", "--max-bitrate", "3M"},
        {"--preset", "mpeg2", "--max-bitrate", "16M"},
    };
    for (const std::vector<std::string>& c : cases) {
        std::vector<std::string> args = {"-q", "--rate-control", "vbr"};
        args.insert(args.end(), c.begin(), c.end());
        args.insert(args.end(), {"--frames", "2", "testpattern", out});
        const qvtest::RunResult r = qvtest::run_engine_encode(args);
        EXPECT_EQ(r.exit_status, 3) << c[1] << r.stderr_text;
        // The message must name the peak, so that a refusal for some other reason with the same
        // status does not pass.
        EXPECT_NE(r.stderr_text.find("peak bit rate"), std::string::npos) << r.stderr_text;
    }
}

}  // namespace
