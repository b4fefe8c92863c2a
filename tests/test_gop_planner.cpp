// Enhanced coding's GOP plan: a closed GOP at every scene cut and every frame the host marks,
// starting exactly there, the disc presets' GOP choices within their limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/gop_planner.h"
#include "support/decoders.h"
#include "support/stream_checker.h"
#include "support/tool_run.h"

namespace {

using qvtest::TempDir;

// One GOP as shown: the display index of its first picture and of its I picture, its length.
struct ShownGop {
    int first = 0, intra = 0, length = 0;
    bool closed = false, sequence_header = false;
};

std::vector<ShownGop> shown_gops(const qvtest::ParsedStream& s) {
    const std::vector<int> ranks = qvtest::display_ranks(s);
    std::vector<ShownGop> gops;
    for (size_t g = 0; g < s.gops.size(); ++g) {
        const int begin = s.gops[g].first_picture;
        // A GOP ends where the next one begins; the last has no successor and runs to the end of
        // the picture list.
        const int end = g + 1 < s.gops.size() ? s.gops[g + 1].first_picture
                                              : static_cast<int>(s.pictures.size());
        ShownGop shown;
        shown.first = ranks[begin];
        shown.intra = ranks[begin];
        shown.length = end - begin;
        for (int i = begin; i < end; ++i) shown.first = std::min(shown.first, ranks[i]);
        shown.closed = s.gops[g].closed_gop;
        shown.sequence_header = s.gops[g].after_sequence_header;
        gops.push_back(shown);
    }
    return gops;
}

// The result points into `gops`, so that vector must outlive it and stay unchanged. It is null
// when no GOP is shown from exactly `display`, so callers assert on it before reading a field.
const ShownGop* gop_starting_at(const std::vector<ShownGop>& gops, int display) {
    for (const ShownGop& g : gops)
        if (g.first == display) return &g;
    return nullptr;
}

// Every picture shown exactly once, each GOP at most `longest` pictures.
void expect_sound_gops(const qvtest::ParsedStream& s, int longest) {
    std::vector<int> ranks = qvtest::display_ranks(s);
    std::sort(ranks.begin(), ranks.end());
    // Sorted ranks must equal their own indices: 0, 1, 1, 3 fails at index 2 for the duplicate,
    // and 0, 1, 3 fails there for the gap. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    for (size_t i = 0; i < ranks.size(); ++i) ASSERT_EQ(ranks[i], static_cast<int>(i));
    for (const ShownGop& g : shown_gops(s)) EXPECT_LE(g.length, longest) << "GOP at " << g.first;
}

// The forced frames include the neighbours 7 and 8, which leave a GOP of one picture, and 79, the
// last of the 80.
TEST(GopPlanner, ForcedFramesAndTheCutOpenClosedGopsShownFirst) {
    TempDir dir;
    const std::string out = dir.file("k.m2v"), chapters = dir.file("chapters.txt");
    // 29.97 pictures/s: 1.5 s is picture 45, 0:02 picture 60; the pattern's cut is at 40.
    std::ofstream(chapters) << "1.5\n\n0:02\n";
    const qvtest::RunResult r =
        qvtest::run_engine_encode({"-q", "--frames", "80", "--keyframes", "7,8,23,79", "--chapters",
                                   chapters, "testpattern", out});
    ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
    const qvtest::ParsedStream s = qvtest::parse_stream_file(out);
    expect_sound_gops(s, 15);
    const std::vector<ShownGop> gops = shown_gops(s);
    for (int forced : {7, 8, 23, 45, 60, 79}) {
        const ShownGop* g = gop_starting_at(gops, forced);
        ASSERT_NE(g, nullptr) << "no GOP starts at " << forced;
        EXPECT_EQ(g->intra, forced);
        EXPECT_TRUE(g->closed) << forced;
        EXPECT_TRUE(g->sequence_header) << forced;
    }
    // Full GOPs of 15 counted from the forced frame 23 would start at 38 and 53, so a start at 40
    // comes from the cut and not from the length limit.
    const ShownGop* cut = gop_starting_at(gops, 40);
    ASSERT_NE(cut, nullptr) << "no GOP at the scene cut";
    EXPECT_EQ(cut->intra, 40);
    EXPECT_TRUE(cut->closed);
    // Placed after the structure checks, which need no external decoder.
    QV_REQUIRE_PROGRAM("ffmpeg");
    const qvtest::DecodeResult d = qvtest::decode_with_ffmpeg(out, dir);
    ASSERT_TRUE(d.ok()) << d.log << d.error;
    EXPECT_EQ(d.frames.size(), 80u);
}

TEST(GopPlanner, WithoutCutsTheOpenPresetKeepsItsPatternAndIgnoresTheCut) {
    TempDir dir;
    const std::string out = dir.file("p.m2v");
    ASSERT_EQ(qvtest::run_engine_encode({"-q", "--preset", "mpeg2", "--no-scene-cuts", "--frames",
                                         "60", "testpattern", out})
                  .exit_status,
              0);
    // Parsed before the second run, which writes to the same path.
    EXPECT_EQ(qvtest::check_gop_structure(qvtest::parse_stream_file(out), 18, 3, false), "");
    ASSERT_EQ(
        qvtest::run_engine_encode({"-q", "--preset", "mpeg2", "--frames", "60", "testpattern", out})
            .exit_status,
        0);
    // This run leaves scene cuts on. The GOP is expected at 30 of 60 frames, as it was at 40 of 80
    // above: half the frame count both times.
    const std::vector<ShownGop> gops = shown_gops(qvtest::parse_stream_file(out));
    ASSERT_NE(gop_starting_at(gops, 30), nullptr);
}

TEST(GopPlanner, DiscPresetsTakeGopChoicesWithinTheirLimits) {
    TempDir dir;
    const std::string out = dir.file("d.m2v");
    struct Case {
        std::vector<std::string> args;
        // `n` is the expected GOP length and `m` the B picture count plus one, so `--bframes 2`
        // gives 3 and `--bframes 0` gives 1. Both stay 0 in refused cases, which never reach the
        // structure check.
        int exit_status, n, m;
    };
    // Options left out show the defaults: length 15 without `--gop`, spacing 3 without
    // `--bframes`. Length 18 passes except with `--tv pal`, where 15 does. The 16 with three B
    // pictures is below 18 and a multiple of 4, yet refused.
    const Case cases[] = {
        {{"--gop", "18", "--bframes", "2"}, 0, 18, 3},
        {{"--gop", "12", "--bframes", "1"}, 0, 12, 2},
        {{"--bframes", "0"}, 0, 15, 1},
        {{"--gop", "21"}, 3, 0, 0},
        {{"--gop", "18", "--tv", "pal"}, 3, 0, 0},
        {{"--gop", "15", "--tv", "pal"}, 0, 15, 3},
        {{"--bframes", "3", "--gop", "16"}, 3, 0, 0},
        {{"--preset", "svcd", "--gop", "18"}, 0, 18, 3},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Scene cuts are off because a GOP opened at the cut would break the regular pattern
        // checked below.
        args.insert(args.end(), {"-q", "--no-scene-cuts", "--frames", "40", "testpattern", out});
        const qvtest::RunResult r = qvtest::run_engine_encode(args);
        ASSERT_EQ(r.exit_status, c.exit_status) << c.args[1] << r.stderr_text;
        if (c.exit_status != 0) {
            EXPECT_NE(r.stderr_text.find("disc players take at most"), std::string::npos)
                << r.stderr_text;
            // All cases share `out`, so parsing after a refusal could read the stream of an
            // earlier case.
            continue;
        }
        // `args[1]` is the value of the first option, so it equals "svcd" only in the last case;
        // each case needs at least two arguments.
        EXPECT_EQ(qvtest::check_gop_structure(qvtest::parse_stream_file(out), c.n, c.m,
                                              c.args[1] != "svcd"),
                  "")
            << c.args[1];
    }
}

TEST(GopPlanner, KeyframesAreRefusedInCompatibleCodingAndWhenMalformed) {
    TempDir dir;
    const std::string out = dir.file("c.m2v");
    // The first element spells out its type because the bare braces after it give the loop nothing
    // to deduce one from.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--mode", "compatible", "--keyframes", "5"},
          {"--keyframes", "5,x"},
          {"--keyframes", "1:2:3:4"},
          {"--keyframes", "-3"},
          {"--chapters", dir.file("missing.txt")}}) {
        std::vector<std::string> args = bad;
        args.insert(args.end(), {"-q", "--frames", "5", "testpattern", out});
        const qvtest::RunResult r = qvtest::run_engine_encode(args);
        // Any non-zero status will do here, unlike the exact 3 expected of the disc limits, but
        // some message must be printed.
        EXPECT_NE(r.exit_status, 0) << bad.back();
        EXPECT_NE(r.stderr_text, "") << bad.back();
    }
}

TEST(GopPlanner, CutTestWeighsTheChangeAgainstTheRecentMotion) {
    struct Case {
        double block_change, average, histogram;
        bool cut;
    };
    // The first two rows differ only in the average: a change of 40 is 20 times an average of 2
    // but only twice 20. The fourth is 10 times its average and still no cut, so the ratio alone
    // does not decide. In the last, change and average are equal, and the histogram carries the
    // decision.
    const Case cases[] = {
        {40, 2, 0.4, true},    // a hard cut
        {40, 20, 0.4, false},  // fast motion all along
        {40, 2, 0.05, false},  // a pan: blocks change, the histogram does not
        {5, 0.5, 0.3, false},  // too small a change to be worth an I picture
        {3, 3, 0.6, true},     // a histogram that changed most of its samples
    };
    for (const Case& c : cases)
        EXPECT_EQ(qv::is_scene_cut(c.block_change, c.average, c.histogram), c.cut)
            << c.block_change << " " << c.average << " " << c.histogram;
}

}  // namespace
