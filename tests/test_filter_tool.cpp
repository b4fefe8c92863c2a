// dshow-encode: the graph tool against the reference encoder for the test pattern and a Y4M
// file, an AVI file through the platform's File Source and AVI Splitter, and bad input.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/decoders.h"
#include "tools/engine-encode/y4m.h"
#include "win_support/com_module.h"
#include "win_support/encoder_graph.h"

namespace {

// The command lines and the ffmpeg sources below spell this size as text, 352x240, so a change
// here must be made in those strings as well.
constexpr int W = 352, H = 240;

// Each path is quoted so that spaces do not split it, and callers must quote their own paths in
// args the same way. The module option always comes first, so the tool runs the filter module of
// this build.
std::wstring tool_command(const std::wstring& args) {
    return L"\"" + windows_path(QV_BINARY_DIR "/tools/dshow-encode/dshow-encode.exe") +
           L"\" --module \"" + windows_path(QV_MODULE_PATH) + L"\" " + args;
}

// A file that cannot be opened yields an empty vector rather than an error. Tests therefore check
// the exit status or the file's existence too, since an empty result alone does not tell a missing
// file from an empty one.
std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Widens one char at a time, which is right for ASCII paths only.
std::wstring widen(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// Gives the picture numbers 0 to n - 1 in input order; first_frames(3) is 0, 1, 2.
std::vector<int> first_frames(int n) {
    std::vector<int> v;
    for (int k = 0; k < n; k++) v.push_back(k);
    return v;
}

TEST(DshowEncode, TestPatternEqualsReferenceEncoder) {
    qvtest::TempDir dir;
    const std::string out = dir.file("pattern.m2v");
    ASSERT_EQ(
        run_program(tool_command(L"testpattern \"" + widen(out) +
                                 L"\" --preset mpeg2 --size 352x240 --frames 12 --format yuy2")),
        0);
    // The settings must repeat the command line above option by option; whatever the command
    // leaves out stays at the defaults on both sides.
    FilterSettings s = default_settings();
    s.preset = 2;
    s.width = W;
    s.height = H;
    // Comparing inside EXPECT_TRUE keeps a mismatch from dumping stream bytes into the log.
    EXPECT_TRUE(read_all(out) == reference_stream(s, FrameFormat::YUY2, W, H, first_frames(12)));
}

TEST(DshowEncode, Y4mFileEqualsReferenceEncoder) {
    qvtest::TempDir dir;
    const std::string in = dir.file("clip.y4m"), out = dir.file("clip.m1v");
    std::FILE* f = std::fopen(in.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    y4m_write_header(f, W, H, 30000, 1001);
    for (int k = 0; k < 10; k++) {
        const std::vector<uint8_t> p = pattern_frame(W, H, k);
        // The pattern picture is planar: 84480 luminance bytes, then two chrominance planes of 176
        // x 120 = 21120 bytes each, so the third plane starts at byte 105600.
        const uint8_t* y = p.data();
        y4m_write_frame(f, y, y + W * H, y + W * H + (W / 2) * (H / 2), W, H, W, W / 2);
    }
    // Closing flushes the buffered frames to disk; the tool, a separate process, could otherwise
    // read a truncated clip.
    std::fclose(f);
    ASSERT_EQ(run_program(tool_command(L"\"" + widen(in) + L"\" \"" + widen(out) +
                                       L"\" --size 352x240 --quality 2 --aspect 4:3 --end-code")),
              0);
    FilterSettings s = default_settings();
    s.width = W;
    s.height = H;
    s.quality = 2;
    // This is the counterpart of --aspect 4:3 on the command line, as write_end_code is of
    // --end-code.
    s.aspect = 1;
    s.write_end_code = 1;
    EXPECT_TRUE(read_all(out) == reference_stream(s, FrameFormat::I420, W, H, first_frames(10)));
}

// --mode reaches the filter through its coding-mode interface.
TEST(DshowEncode, EnhancedModeEqualsReferenceEncoder) {
    qvtest::TempDir dir;
    const std::string out = dir.file("enhanced.m2v");
    ASSERT_EQ(
        run_program(tool_command(L"testpattern \"" + widen(out) +
                                 L"\" --preset mpeg2 --size 352x240 --frames 12 --mode enhanced")),
        0);
    FilterSettings s = default_settings();
    s.preset = 2;
    s.width = W;
    s.height = H;
    // The mode is not set in the settings structure here but handed to the reference as extra
    // option text.
    const std::vector<uint8_t> enhanced =
        reference_stream(s, FrameFormat::I420, W, H, first_frames(12), " --mode enhanced");
    // Two empty streams would compare equal, so the reference must have produced something first.
    ASSERT_FALSE(enhanced.empty());
    EXPECT_TRUE(read_all(out) == enhanced);
    // Proves that the mode changes the stream. Without this check, the test would also pass if
    // both sides ignored the option.
    EXPECT_FALSE(enhanced == reference_stream(s, FrameFormat::I420, W, H, first_frames(12)));
}

// The platform's AVI splitter stamps 29.97 frames with truncated times from 0 on; every frame,
// the first included, becomes a picture.
TEST(DshowEncode, AviThroughThePlatformSplitter) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    qvtest::TempDir dir;
    const std::string avi = dir.file("clip.avi"), out = dir.file("clip.m2v");
    // Makes 30 uncompressed frames at 30000/1001 per second, the rate at which the time stamps get
    // truncated.
    const qvtest::RunResult made = qvtest::run_program(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=352x240:rate=30000/1001",
         "-frames:v", "30", "-c:v", "rawvideo", "-pix_fmt", "yuyv422", "-y", avi});
    ASSERT_EQ(made.exit_status, 0) << made.stderr_text;
    ASSERT_EQ(run_program(tool_command(L"\"" + widen(avi) + L"\" \"" + widen(out) +
                                       L"\" --preset mpeg2 --size 352x240")),
              0);
    const qvtest::DecodeResult decoded = qvtest::decode_with_ffmpeg(out, dir);
    EXPECT_TRUE(decoded.ok()) << decoded.log << decoded.error;
    // An exact count catches a dropped first frame as well as a repeated one.
    EXPECT_EQ(decoded.frames.size(), 30u);
}

TEST(DshowEncode, MissingInputFailsWithoutOutput) {
    qvtest::TempDir dir;
    const std::string out = dir.file("none.m2v");
    EXPECT_EQ(run_program(tool_command(L"\"" + widen(dir.file("absent.y4m")) + L"\" \"" +
                                       widen(out) + L"\"")),
              3);
    EXPECT_TRUE(read_all(out).empty());
    // The empty read above would also accept a file of zero length; this check shows that no file
    // was created at all.
    EXPECT_EQ(GetFileAttributesA(out.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Settings the encoder refuses end the run at its start, without a file and without waiting.
TEST(DshowEncode, RefusedSettingsFailWithoutOutput) {
    qvtest::TempDir dir;
    const std::string out = dir.file("refused.m2v");
    // Only a nonzero status is required, unlike the missing input above, which must give exactly
    // 3.
    EXPECT_NE(run_program(tool_command(L"testpattern \"" + widen(out) +
                                       L"\" --size 352x240 --frames 5 --bitrate 1000"),
                          60000),
              0);
    EXPECT_EQ(GetFileAttributesA(out.c_str()), INVALID_FILE_ATTRIBUTES);
}

// The sample application of the README: an AVI file through the platform's File Source, AVI
// splitter and File Writer, every frame a picture; refused settings are a message, not a file.
TEST(FilterSample, AviToMpegThroughThePlatformsFilters) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    qvtest::TempDir dir;
    const std::string avi = dir.file("clip.avi"), out = dir.file("clip.mpv");
    const qvtest::RunResult made = qvtest::run_program(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=352x240:rate=30000/1001",
         "-frames:v", "24", "-c:v", "rawvideo", "-pix_fmt", "yuyv422", "-y", avi});
    ASSERT_EQ(made.exit_status, 0) << made.stderr_text;
    // Ends with a space so that the preset word can be appended directly.
    const std::wstring sample =
        L"\"" + windows_path(QV_BINARY_DIR "/tools/filter-sample/filter-sample.exe") + L"\" \"" +
        widen(avi) + L"\" \"" + widen(out) + L"\" ";
    const std::wstring module = L" --module \"" + windows_path(QV_MODULE_PATH) + L"\"";
    ASSERT_EQ(run_program(sample + L"mpeg2" + module), 0);
    const qvtest::DecodeResult decoded = qvtest::decode_with_ffmpeg(out, dir);
    EXPECT_TRUE(decoded.ok()) << decoded.log << decoded.error;
    EXPECT_EQ(decoded.frames.size(), 24u);
    // A name of its own keeps the refused run away from the stream already written and decoded.
    const std::string refused = dir.file("refused.mpv");
    EXPECT_NE(
        run_program(L"\"" + windows_path(QV_BINARY_DIR "/tools/filter-sample/filter-sample.exe") +
                    L"\" \"" + widen(avi) + L"\" \"" + widen(refused) + L"\" bogus" + module),
        0);
}

}  // namespace
