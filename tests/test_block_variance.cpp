// Block variance kernels: the plain forms against their formula, the SSE2 forms against the plain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/common/cpu_features.h"
#include "engine/dsp/block_variance.h"
#include "engine/ratecontrol/rate_control.h"
#if QV_HAVE_X86
#include "engine/dsp/x86/block_variance_x86.h"
#endif
#include "support/machine_features.h"

using namespace qv;

namespace {

constexpr int STRIDE = 40;  // wider than a macroblock, not a multiple of 16
constexpr int OFFSET = 3;   // the block's top-left sample is not aligned
constexpr int RANDOM_ITERATIONS = 3000;

// A 16x16 area inside a larger plane, with samples around it that no kernel may read into.
struct Area {
    std::vector<uint8_t> plane = std::vector<uint8_t>(STRIDE * 20, 0x5A);
    uint8_t* at(int x, int y) { return plane.data() + (y + 2) * STRIDE + OFFSET + x; }
    void fill(const std::function<int(int, int)>& sample) {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) *at(x, y) = static_cast<uint8_t>(sample(x, y));
    }
};

// Variance straight from the definition, over samples at (x0, y0) of the area.
[[maybe_unused]] int64_t reference_variance(Area& a, int x0, int y0) {
    int64_t sum = 0, squares = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int64_t v = *a.at(x0 + x, y0 + y);
            sum += v;
            squares += v * v;
        }
    return 64 * squares - sum * sum;
}

struct Pattern {
    std::string name;
    std::function<int(int, int)> sample;
};

// The extremes of the value range: flat blocks, the largest variance (half 0, half 255 in every
// block) and the largest sums with a single outlier.
[[maybe_unused]] const std::vector<Pattern>& extreme_patterns() {
    static const std::vector<Pattern> patterns = {
        {"all_zero", [](int, int) { return 0; }},
        {"all_255", [](int, int) { return 255; }},
        {"checkerboard", [](int x, int y) { return ((x + y) & 1) ? 255 : 0; }},
        {"columns", [](int x, int) { return (x & 1) ? 0 : 255; }},
        {"rows", [](int, int y) { return (y & 1) ? 255 : 0; }},
        {"halves", [](int x, int) { return (x & 7) < 4 ? 255 : 0; }},
        {"one_dark_sample", [](int x, int y) { return (x % 8 == 5 && y % 8 == 2) ? 0 : 255; }},
        {"one_bright_sample", [](int x, int y) { return (x % 8 == 0 && y % 8 == 7) ? 255 : 0; }},
        {"ramp", [](int x, int y) { return x * 16 + y; }},
        {"blocks_differ", [](int x, int y) { return (x < 8 ? 0 : 255) ^ (y < 8 ? 0 : 0x0F); }},
    };
    return patterns;
}

TEST(BlockVariance, PlainMatchesTheDefinitionOnKnownBlocks) {
    Area a;
    a.fill([](int x, int y) { return ((x + y) & 1) ? 255 : 0; });
    // 32 samples of 255 and 32 of 0: 64 * 32 * 255^2 - (32 * 255)^2 = 32 * 32 * 255^2.
    EXPECT_EQ(block_variance_8x8_c(a.at(0, 0), STRIDE), 32 * 32 * 255 * 255);
    a.fill([](int, int) { return 200; });
    EXPECT_EQ(block_variance_8x8_c(a.at(8, 8), STRIDE), 0);
    *a.at(9, 12) = 0;  // one sample off 200: 64 * 63 * 200^2 - (63 * 200)^2 = 63 * 200^2
    EXPECT_EQ(block_variance_8x8_c(a.at(8, 8), STRIDE), 63 * 200 * 200);
}

TEST(BlockVariance, PlainMinimumIsTheFlattestBlock) {
    // Each block in turn is the only flat one; a lane mix-up would pick a striped block.
    for (int flat = 0; flat < 4; ++flat) {
        Area a;
        a.fill([flat](int x, int y) {
            const int block = (y / 8) * 2 + x / 8;
            return block == flat ? 90 : (x & 1) * 255;
        });
        SCOPED_TRACE(flat);
        EXPECT_EQ(min_variance_16x16_c(a.at(0, 0), STRIDE), 0);
        *a.at((flat % 2) * 8 + 3, (flat / 2) * 8 + 4) = 91;
        EXPECT_EQ(min_variance_16x16_c(a.at(0, 0), STRIDE), 63);
    }
}

VarianceDsp variance_for(CpuFeatures features) {
    VarianceDsp d;
    variance_init(&d, features);
    return d;
}

TEST(BlockVariance, SelectionFollowsTheFeatures) {
    EXPECT_EQ(variance_for(0).block_variance_8x8, &block_variance_8x8_c);
    EXPECT_EQ(variance_for(0).min_variance_16x16, &min_variance_16x16_c);
    EXPECT_EQ(variance_for(CPU_MMX | CPU_SSE).min_variance_16x16, &min_variance_16x16_c);
#if QV_HAVE_X86
    EXPECT_EQ(variance_for(CPU_MMX | CPU_SSE | CPU_SSE2).block_variance_8x8,
              &block_variance_8x8_sse2);
    EXPECT_EQ(variance_for(CPU_MMX | CPU_SSE | CPU_SSE2).min_variance_16x16,
              &min_variance_16x16_sse2);
#endif
}

#if QV_HAVE_X86

class BlockVarianceSse2 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!(machine_features() & CPU_SSE2)) GTEST_SKIP() << "no SSE2";
    }

    // Both SSE2 kernels against the plain ones and the definition, on the area as filled.
    static void expect_same(Area& a) {
        int64_t smallest = INT64_MAX;
        for (int by = 0; by < 16; by += 8)
            for (int bx = 0; bx < 16; bx += 8) {
                const int64_t expected = reference_variance(a, bx, by);
                EXPECT_EQ(block_variance_8x8_c(a.at(bx, by), STRIDE), expected);
                EXPECT_EQ(block_variance_8x8_sse2(a.at(bx, by), STRIDE), expected);
                smallest = std::min(smallest, expected);
            }
        EXPECT_EQ(min_variance_16x16_c(a.at(0, 0), STRIDE), smallest);
        EXPECT_EQ(min_variance_16x16_sse2(a.at(0, 0), STRIDE), smallest);
    }
};

TEST_F(BlockVarianceSse2, MatchesPlainOnExtremeBlocks) {
    for (const Pattern& p : extreme_patterns()) {
        SCOPED_TRACE(p.name);
        Area a;
        a.fill(p.sample);
        expect_same(a);
    }
}

TEST_F(BlockVarianceSse2, MatchesPlainOnRandomBlocks) {
    std::mt19937 rng(20240607);
    for (int i = 0; i < RANDOM_ITERATIONS; ++i) {
        // Full-range noise, narrow noise around a random level, and sparse outliers.
        const int kind = i % 3;
        const int level = static_cast<int>(rng() % 256);
        Area a;
        a.fill([&](int, int) {
            const uint32_t r = rng();
            if (kind == 0) return static_cast<int>(r & 0xFF);
            if (kind == 1) return std::clamp(level + static_cast<int>(r % 9) - 4, 0, 255);
            return (r % 31 == 0) ? static_cast<int>(r >> 24) : level;
        });
        expect_same(a);
        if (HasFailure()) {
            ADD_FAILURE() << "iteration " << i;
            return;
        }
    }
}

TEST_F(BlockVarianceSse2, EachBlockCanBeTheMinimum) {
    std::mt19937 rng(7);
    for (int flat = 0; flat < 4; ++flat) {
        SCOPED_TRACE(flat);
        Area a;
        a.fill([&](int x, int y) {
            const int block = (y / 8) * 2 + x / 8;
            return block == flat ? 128 + static_cast<int>(rng() % 3)
                                 : static_cast<int>(rng() & 0xFF);
        });
        expect_same(a);
    }
}

#endif

}  // namespace
