// Two-pass variable rate: the second pass reaches the size asked within 1 %, holds the buffer,
// refuses sizes out of reach with the least and most, and refuses damaged or mismatched logs
// without touching an existing output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/decoders.h"
#include "support/stream_checker.h"
#include "support/tool_run.h"

namespace {

using qvtest::TempDir;

// Both passes must be given the same pictures, so nearly every run takes this list unchanged and
// adds the output path after it. The 120 here is also the picture count expected from the decoder
// at the end of the first test.
const std::vector<std::string> SOURCE = {"--frames", "120", "testpattern"};

// `a` is a copy, so SOURCE can be passed as either argument and stays as it is. Order is kept:
// nested calls give options first, then the source, then the output path.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The first pass over SOURCE: its log in `log`, its stream in `out`.
void first_pass(const std::string& log, const std::string& out) {
    // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore wrap
    // the call in ASSERT_NO_FATAL_FAILURE, or they would go on without a log.
    ASSERT_EQ(qvtest::run_engine_encode(
                  with({"-q", "--pass", "1", "--passlog", log}, with(SOURCE, {out})))
                  .exit_status,
              0);
}

TEST(TwoPass, SecondPassReachesTheSizeWithinOnePercentAndHoldsTheBuffer) {
    TempDir dir;
    const std::string log = dir.file("pass.log"), out = dir.file("s.m2v");
    ASSERT_NO_FATAL_FAILURE(first_pass(log, out));
    // One log serves all four sizes. Each round writes over the same output, so after the loop
    // `out` holds the 4M stream, and that is the one decoded below.
    for (const char* size : {"1M", "1.5M", "2500000", "4M"}) {
        const qvtest::RunResult r = qvtest::run_engine_encode(with(
            {"-q", "--pass", "2", "--passlog", log, "--target-size", size}, with(SOURCE, {out})));
        ASSERT_EQ(r.exit_status, 0) << size << r.stderr_text;
        int64_t wanted = 0;
        const std::string s = size;
        // The suffixes are decimal. For "1.5M" stod stops at the letter and gives 1.5, times 1e6
        // is 1,500,000 bytes; "2500000" has no suffix and keeps a scale of 1.
        const double scale = s.back() == 'k' ? 1e3 : s.back() == 'M' ? 1e6 : 1;
        wanted = static_cast<int64_t>(std::stod(s) * scale);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(qvtest::read_file_bytes(out, bytes), "");
        // The size is compared in bytes of the whole file: 1M accepts 990,000 to 1,010,000.
        EXPECT_NEAR(static_cast<double>(bytes.size()), static_cast<double>(wanted), 0.01 * wanted)
            << size;
        qvtest::ParsedStream parsed;
        ASSERT_EQ(qvtest::parse_stream(bytes, parsed), "");
        EXPECT_EQ(qvtest::check_variable_rate_vbv(parsed), "") << size;
    }
    // This comes after the loop, so the size and buffer checks have run before ffmpeg is asked
    // for.
    QV_REQUIRE_PROGRAM("ffmpeg");
    const qvtest::DecodeResult d = qvtest::decode_with_ffmpeg(out, dir);
    ASSERT_TRUE(d.ok()) << d.log << d.error;
    EXPECT_EQ(d.frames.size(), 120u);
}

TEST(TwoPass, OneCommandGivesTheStreamOfTheTwoAndLeavesNoLog) {
    TempDir dir;
    const std::string log = dir.file("pass.log"), a = dir.file("a.m2v"), b = dir.file("b.m2v");
    ASSERT_EQ(
        qvtest::run_engine_encode(
            with({"-q", "--pass", "1", "--passlog", log, "--bitrate", "3M"}, with(SOURCE, {a})))
            .exit_status,
        0);
    // The second pass writes over the first pass's a.m2v, so the comparison below is between final
    // streams.
    ASSERT_EQ(
        qvtest::run_engine_encode(
            with({"-q", "--pass", "2", "--passlog", log, "--bitrate", "3M"}, with(SOURCE, {a})))
            .exit_status,
        0);
    const qvtest::RunResult r =
        qvtest::run_engine_encode(with({"-q", "--two-pass", "--bitrate", "3M"}, with(SOURCE, {b})));
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    EXPECT_TRUE(qvtest::read_text(a) == qvtest::read_text(b)) << "the one-command stream differs";
    // Neither the log nor the first pass's scratch stream is left.
    std::set<std::string> names;
    // The exact set of names is compared, so a leftover under whatever name fails the test, not
    // just one that was foreseen.
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"pass.log", "a.m2v", "b.m2v"}));
    EXPECT_EQ(qvtest::run_engine_encode({"-q", "--two-pass", "-", b}).exit_status, 2);
}

TEST(TwoPass, SizesOutOfReachAreRefusedWithTheLeastAndMost) {
    TempDir dir;
    const std::string log = dir.file("pass.log"), out = dir.file("s.m2v");
    ASSERT_NO_FATAL_FAILURE(first_pass(log, out));
    // The marker replaces the first pass's stream. If a refused run opened the output for writing,
    // the text would be gone.
    qvtest::write_text(out, "keep me");
    // Over 120 pictures, 10k leaves about 83 bytes a picture and 40M about 333,000, one beyond
    // each end of the range.
    for (const char* size : {"10k", "40M"}) {
        const qvtest::RunResult r = qvtest::run_engine_encode(with(
            {"-q", "--pass", "2", "--passlog", log, "--target-size", size}, with(SOURCE, {out})));
        // Status 3 is kept for sizes out of reach; the tests below expect 4 for the log and 2 for
        // the options.
        EXPECT_EQ(r.exit_status, 3) << size;
        EXPECT_NE(r.stderr_text.find("out of reach: these pictures take"), std::string::npos)
            << r.stderr_text;
        EXPECT_EQ(qvtest::read_text(out), "keep me");
    }
}

TEST(TwoPass, DamagedOrMismatchedLogsAreRefusedAndNothingIsLost) {
    TempDir dir;
    const std::string log = dir.file("pass.log"), out = dir.file("s.m2v");
    ASSERT_NO_FATAL_FAILURE(first_pass(log, out));
    const std::string good = qvtest::read_text(log);
    qvtest::write_text(out, "keep me");
    std::string edited = good;
    // The edit lands on the first character after the line that holds "pictures". One byte is
    // replaced, so the log keeps its length and its layout.
    edited[edited.find('\n', edited.find("pictures")) + 1] = '3';  // first picture now a B
    struct Case {
        const char* what;
        std::string log_text;
        std::vector<std::string> args;
        int exit_status;
    };
    // The first three cases change the log and keep the command; the last two keep the good log
    // and change the command.
    const Case cases[] = {
        {"edited", edited, SOURCE, 4},
        {"cut short", good.substr(0, good.size() / 2), SOURCE, 4},
        {"not a log", "hello\n", SOURCE, 4},
        {"other settings", good, {"--quality", "3", "--frames", "120", "testpattern"}, 4},
        {"other length", good, {"--frames", "90", "testpattern"}, 4},
    };
    for (const Case& c : cases) {
        // The log is written anew for each case, so no case sees the damage of the one before it.
        qvtest::write_text(log, c.log_text);
        const qvtest::RunResult r = qvtest::run_engine_encode(
            with({"-q", "--pass", "2", "--passlog", log}, with(c.args, {out})));
        EXPECT_EQ(r.exit_status, c.exit_status) << c.what << r.stderr_text;
        EXPECT_NE(r.stderr_text.find("pass log"), std::string::npos) << c.what << r.stderr_text;
        EXPECT_EQ(qvtest::read_text(out), "keep me") << c.what;
    }
    // A log that does not exist gives the same status as a damaged one.
    EXPECT_EQ(qvtest::run_engine_encode(
                  with({"-q", "--pass", "2", "--passlog", dir.file("none")}, with(SOURCE, {out})))
                  .exit_status,
              4);
    // Options that cannot make two passes.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--pass", "1"},
          {"--pass", "1", "--passlog", log, "--rate-control", "cbr"},
          {"--pass", "1", "--passlog", log, "--preset", "vcd"},
          {"--target-size", "1M"},
          {"--pass", "1", "--passlog", out}}) {
        // The last entry names the output itself as the pass log; a run that wrote its log before
        // checking would destroy the marker tested below.
        EXPECT_EQ(
            qvtest::run_engine_encode(with(with({"-q"}, bad), with(SOURCE, {out}))).exit_status, 2)
            << bad.back();
    }
    EXPECT_EQ(qvtest::read_text(out), "keep me");
}

}  // namespace
