// Global motion: the dominant translation between two pictures, found exactly for pans far
// beyond a diamond search's reach, and refused where a picture cannot hold a search block; the
// coarse search of single macroblocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "engine/common/cpu_features.h"
#include "engine/dsp/block_match.h"
#include "engine/motion/global_motion.h"

using namespace qv;

namespace {

// A blurred random texture larger than the picture, so that every shift has content.
struct Texture {
    int width, height;
    std::vector<uint8_t> samples;

    Texture(int w, int h, uint32_t seed) : width(w), height(h), samples(size_t(w) * h) {
        std::vector<int> noise(samples.size());
        for (int& v : noise) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<int>(seed >> 24);
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int r = x + 1 < w ? x + 1 : x, d = y + 1 < h ? y + 1 : y;
                samples[size_t(y) * w + x] =
                    static_cast<uint8_t>((noise[size_t(y) * w + x] + noise[size_t(y) * w + r] +
                                          noise[size_t(d) * w + x] + noise[size_t(d) * w + r] + 2) /
                                         4);
            }
    }

    // The width x height window whose top-left corner is (x, y).
    std::vector<uint8_t> window(int x, int y, int w, int h) const {
        std::vector<uint8_t> out(size_t(w) * h);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                out[size_t(j) * w + i] = samples[size_t(y + j) * width + x + i];
        return out;
    }
};

class GlobalMotion : public ::testing::TestWithParam<CpuFeatures> {
  protected:
    void SetUp() override { block_match_init(&match, GetParam()); }
    BlockMatchDsp match;
};

TEST_P(GlobalMotion, FindsTheShiftOfAPannedPicture) {
    constexpr int W = 352, H = 240, MARGIN = 40;
    const Texture t(W + 2 * MARGIN, H + 2 * MARGIN, 7);
    GlobalMotionBuffers g;
    ASSERT_EQ(global_motion_open(&g, W, H), 0);
    struct Shift {
        int dx, dy;
    } shifts[] = {{0, 0}, {1, 0}, {-3, 2}, {13, -7}, {-30, 22}, {5, 31}, {-31, -31}, {27, 12}};
    const std::vector<uint8_t> cur = t.window(MARGIN, MARGIN, W, H);
    for (const Shift& s : shifts) {
        // The reference shows at (x + dx, y + dy) what the current picture shows at (x, y).
        const std::vector<uint8_t> ref = t.window(MARGIN - s.dx, MARGIN - s.dy, W, H);
        const GlobalVector v =
            estimate_global_motion(&g, 0, match, cur.data(), ref.data(), W, H, 32);
        EXPECT_EQ(v.valid, 1);
        EXPECT_EQ(v.dx, s.dx) << s.dx << "," << s.dy;
        EXPECT_EQ(v.dy, s.dy) << s.dx << "," << s.dy;
    }
    global_motion_close(&g);
    EXPECT_EQ(g.current, nullptr);
}

// Searching near an expected vector finds the shift when it lies within reach of the expected
// one (an expected vector beyond the range counts from the range's edge), and only then.
TEST_P(GlobalMotion, SearchesNearTheExpectedVector) {
    constexpr int W = 352, H = 240, MARGIN = 40, DX = -30, DY = 22;
    const Texture t(W + 2 * MARGIN, H + 2 * MARGIN, 11);
    GlobalMotionBuffers g;
    ASSERT_EQ(global_motion_open(&g, W, H), 0);
    const std::vector<uint8_t> cur = t.window(MARGIN, MARGIN, W, H);
    const std::vector<uint8_t> ref = t.window(MARGIN - DX, MARGIN - DY, W, H);
    global_motion_take_current(g, match, cur.data(), W);
    global_motion_take_reference(&g, match, 0, ref.data(), W);
    struct Case {
        int expected_dx, expected_dy;
        bool finds;
    } cases[] = {{DX, DY, true}, {-24, 16, true},  {-36, 28, true}, {-60, 60, true},
                 {0, 0, false},  {-10, 22, false}, {DX, 0, false},  {30, -22, false}};
    for (const Case& c : cases) {
        GlobalVector expected;
        expected.valid = 1;
        expected.dx = c.expected_dx;
        expected.dy = c.expected_dy;
        const GlobalVector v =
            estimate_global_motion_near(g, 0, match, cur.data(), ref.data(), W, H, 32, expected);
        EXPECT_EQ(v.valid, 1);
        EXPECT_EQ(v.dx == DX && v.dy == DY, c.finds) << c.expected_dx << "," << c.expected_dy;
    }
    global_motion_close(&g);
}

// The refinement alone reaches the shift from an expected vector a few samples off, not from
// further, and gives nothing without an expected vector.
TEST_P(GlobalMotion, RefinementAloneReachesAShiftNearTheExpectedVector) {
    constexpr int W = 352, H = 240, MARGIN = 40, DX = -13, DY = 9;
    const Texture t(W + 2 * MARGIN, H + 2 * MARGIN, 5);
    const std::vector<uint8_t> cur = t.window(MARGIN, MARGIN, W, H);
    const std::vector<uint8_t> ref = t.window(MARGIN - DX, MARGIN - DY, W, H);
    struct Case {
        int expected_dx, expected_dy;
        bool finds;
    } cases[] = {{DX, DY, true},
                 {DX + 2, DY - 2, true},
                 {DX - 2, DY, true},
                 {DX + 6, DY, false},
                 {0, 0, false}};
    for (const Case& c : cases) {
        const GlobalVector v = estimate_global_motion_refined(
            match, cur.data(), ref.data(), W, H, 32, GlobalVector{1, c.expected_dx, c.expected_dy});
        EXPECT_EQ(v.valid, 1);
        EXPECT_EQ(v.dx == DX && v.dy == DY, c.finds) << c.expected_dx << "," << c.expected_dy;
    }
    EXPECT_EQ(
        estimate_global_motion_refined(match, cur.data(), ref.data(), W, H, 32, GlobalVector{})
            .valid,
        0);
}

// Quarter-size copies of the references are taken once and serve while their pictures stay
// references: a copy moves to the other direction's slot, and a reconstruction replaced in the
// same buffer is shrunk again.
TEST_P(GlobalMotion, ReferenceCopiesServeUntilTheirPictureIsReplaced) {
    constexpr int W = 352, H = 240, MARGIN = 40;
    const Texture t(W + 2 * MARGIN, H + 2 * MARGIN, 5);
    GlobalMotionBuffers g;
    ASSERT_EQ(global_motion_open(&g, W, H), 0);
    const std::vector<uint8_t> cur = t.window(MARGIN, MARGIN, W, H);
    std::vector<uint8_t> first = t.window(MARGIN - 9, MARGIN + 5, W, H);   // shift (9, -5)
    std::vector<uint8_t> second = t.window(MARGIN + 6, MARGIN - 2, W, H);  // shift (-6, 2)
    auto estimate = [&](int slot, const std::vector<uint8_t>& ref) {
        global_motion_take_reference(&g, match, slot, ref.data(), W);
        const GlobalVector v =
            estimate_global_motion_taken(g, slot, match, cur.data(), ref.data(), W, H, 32);
        return std::pair{v.dx, v.dy};
    };
    global_motion_take_current(g, match, cur.data(), W);
    EXPECT_EQ(estimate(1, first), std::pair(9, -5));
    EXPECT_EQ(estimate(0, second), std::pair(-6, 2));
    // The future reference becomes the past one: its copy moves over, the other one with it.
    EXPECT_EQ(estimate(0, first), std::pair(9, -5));
    EXPECT_EQ(estimate(1, second), std::pair(-6, 2));
    // The buffer of `second` receives a new picture; `first` stays a reference.
    global_motion_reference_replaced(&g, first.data());
    const std::vector<uint8_t> third = t.window(MARGIN - 3, MARGIN - 11, W, H);  // (3, 11)
    std::copy(third.begin(), third.end(), second.begin());
    EXPECT_EQ(estimate(1, second), std::pair(3, 11));
    EXPECT_EQ(estimate(0, first), std::pair(9, -5));
    // Both replaced: each is shrunk anew.
    global_motion_reference_replaced(&g, nullptr);
    const std::vector<uint8_t> fourth = t.window(MARGIN + 14, MARGIN + 1, W, H);  // (-14, -1)
    std::copy(fourth.begin(), fourth.end(), first.begin());
    EXPECT_EQ(estimate(0, first), std::pair(-14, -1));
    global_motion_close(&g);
    EXPECT_EQ(g.taken_from[0], nullptr);
    EXPECT_EQ(g.taken_from[1], nullptr);
}

TEST_P(GlobalMotion, PicturesTooSmallForTheRangeGiveNoVector) {
    struct Case {
        int width, height, range;
        bool valid;
    } cases[] = {
        {32, 32, 32, false},   // no quarter-size block clear of an 8-sample border
        {64, 48, 8, false},    // 16 x 12 quarter-size samples: no row of blocks
        {176, 144, 32, true},  // the smallest size with room
        {176, 144, 0, false},  // no range, no search
    };
    for (const Case& c : cases) {
        const Texture t(c.width, c.height, 3);
        GlobalMotionBuffers g;
        ASSERT_EQ(global_motion_open(&g, c.width, c.height), 0);
        const GlobalVector v = estimate_global_motion(&g, 0, match, t.samples.data(),
                                                      t.samples.data(), c.width, c.height, c.range);
        EXPECT_EQ(v.valid, c.valid ? 1 : 0) << c.width << "x" << c.height << " range " << c.range;
        if (v.valid) {
            EXPECT_EQ(v.dx, 0);
            EXPECT_EQ(v.dy, 0);
        }
        global_motion_close(&g);
    }
}

// An object moving against a still picture: the global motion stays zero, and the macroblock's
// own coarse search finds the object's displacement from the quarter-size pictures the estimate
// left.
// The texture averaged again over 2x2 samples `passes` times: detail of a few samples, which the
// coarse search's grid of every second quarter-size position still meets.
Texture smoothed(Texture t, int passes) {
    for (int p = 0; p < passes; ++p)
        for (int y = 0; y + 1 < t.height; ++y)
            for (int x = 0; x + 1 < t.width; ++x) {
                const size_t i = size_t(y) * t.width + x;
                t.samples[i] =
                    static_cast<uint8_t>((t.samples[i] + t.samples[i + 1] + t.samples[i + t.width] +
                                          t.samples[i + t.width + 1] + 2) /
                                         4);
            }
    return t;
}

TEST_P(GlobalMotion, CoarseSearchFindsAnObjectMovingAgainstTheBackground) {
    constexpr int W = 352, H = 240, X = 160, Y = 96, SIDE = 32;
    const Texture t = smoothed(Texture(W, H, 11), 6);
    std::vector<uint8_t> cur = t.samples;
    constexpr int DX = 24, DY = -12;  // where the reference shows what the object shows now
    for (int y = 0; y < SIDE; ++y)
        for (int x = 0; x < SIDE; ++x)
            cur[size_t(Y + y) * W + X + x] = t.samples[size_t(Y + y + DY) * W + X + x + DX];
    GlobalMotionBuffers g;
    ASSERT_EQ(global_motion_open(&g, W, H), 0);
    for (int slot : {0, 1}) {
        const GlobalVector v =
            estimate_global_motion(&g, slot, match, cur.data(), t.samples.data(), W, H, 32);
        ASSERT_EQ(v.valid, 1);
        EXPECT_EQ(v.dx, 0);
        EXPECT_EQ(v.dy, 0);
        const CoarseVector c = coarse_macroblock_search(g, match, slot, X, Y, 32);
        EXPECT_EQ(c.dx, DX) << "slot " << slot;
        EXPECT_EQ(c.dy, DY) << "slot " << slot;
        // A background macroblock stays where it is.
        const CoarseVector still = coarse_macroblock_search(g, match, slot, 32, 32, 32);
        EXPECT_EQ(still.dx, 0);
        EXPECT_EQ(still.dy, 0);
    }
    // Beyond the range the object is not found.
    const CoarseVector near = coarse_macroblock_search(g, match, 0, X, Y, 8);
    EXPECT_LE(std::abs(near.dx), 8);
    EXPECT_LE(std::abs(near.dy), 8);
    global_motion_close(&g);
}

INSTANTIATE_TEST_SUITE_P(Kernels, GlobalMotion,
                         ::testing::Values(CpuFeatures{0}, detect_cpu_features()),
                         [](const auto& info) {
                             return std::string(info.param == 0 ? "Plain" : "Detected");
                         });

}  // namespace
