// Tests of the plain block-matching kernels.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/dsp/block_match.h"

using namespace qv;

namespace {

constexpr int STRIDE = 48;  // wider than a block, so samples beside it must be ignored
constexpr int ROWS = 16;

// A block inside a larger plane; the samples outside the 16x16 area are set to `outside`.
struct Block {
    std::vector<uint8_t> plane = std::vector<uint8_t>(STRIDE * ROWS);
    uint8_t* at() { return plane.data() + 8; }

    Block(int inside, int outside) {
        for (int r = 0; r < ROWS; ++r)
            for (int k = 0; k < STRIDE; ++k)
                plane[r * STRIDE + k] = uint8_t(k >= 8 && k < 24 ? inside : outside);
    }
    void set(int r, int k, int v) { plane[r * STRIDE + 8 + k] = uint8_t(v); }
};

struct SadCase {
    int ref, cur, expected;
};

TEST(BlockMatch, SadOfFlatBlocks) {
    const SadCase cases[] = {
        {0, 0, 0}, {255, 0, 65280}, {0, 255, 65280}, {10, 13, 768}, {200, 199, 256}};
    for (const SadCase& c : cases) {
        Block ref(c.ref, 255 - c.ref), cur(c.cur, c.cur);
        EXPECT_EQ(sad_16x16_c(ref.at(), cur.at(), STRIDE), c.expected)
            << "ref " << c.ref << " cur " << c.cur;
    }
}

TEST(BlockMatch, SadCountsEverySampleOnce) {
    // One differing sample at each corner and in the middle: position-independent weight.
    const int spots[][2] = {{0, 0}, {0, 15}, {15, 0}, {15, 15}, {7, 9}};
    for (const auto& s : spots) {
        Block ref(100, 0), cur(100, 255);
        cur.set(s[0], s[1], 40);
        EXPECT_EQ(sad_16x16_c(ref.at(), cur.at(), STRIDE), 60) << s[0] << "," << s[1];
    }
    Block ref(100, 0), cur(100, 255);
    for (const auto& s : spots) cur.set(s[0], s[1], 103);
    EXPECT_EQ(sad_16x16_c(ref.at(), cur.at(), STRIDE), 15);
}

struct BidirCase {
    int a, b, cur, expected;
};

TEST(BlockMatch, BidirAveragesWithRoundingUp) {
    const BidirCase cases[] = {
        {1, 2, 2, 0},                                                  // (1 + 2 + 1) >> 1 = 2
        {1, 2, 1, 256},                                                // average 2 against 1
        {0, 1, 0, 256},                                                // a half rounds up
        {0, 0, 0, 0},         {255, 255, 0, 65280}, {255, 0, 128, 0},  // (255 + 0 + 1) >> 1 = 128
        {254, 255, 0, 65280},
    };
    for (const BidirCase& c : cases) {
        Block a(c.a, 0), b(c.b, 255), cur(c.cur, 77);
        EXPECT_EQ(sad_16x16_bidir_c(a.at(), b.at(), cur.at(), STRIDE), c.expected)
            << c.a << " " << c.b << " " << c.cur;
    }
}

TEST(BlockMatch, BidirIsPerSample) {
    // Averages that cancel in a sum must not cancel per sample.
    Block a(0, 0), b(0, 0), cur(0, 0);
    a.set(3, 4, 200);  // average 100 at one sample
    b.set(5, 6, 100);  // average 50 at another
    EXPECT_EQ(sad_16x16_bidir_c(a.at(), b.at(), cur.at(), STRIDE), 150);
}

TEST(BlockMatch, MeanAbsDeviation) {
    EXPECT_EQ(mean_abs_deviation_16x16_c(Block(0, 9).at(), STRIDE), 0);
    EXPECT_EQ(mean_abs_deviation_16x16_c(Block(173, 9).at(), STRIDE), 0);

    Block one_odd(1, 200);  // S = 257, m = 1
    one_odd.set(9, 3, 2);
    EXPECT_EQ(mean_abs_deviation_16x16_c(one_odd.at(), STRIDE), 1);

    Block halves(0, 3);  // S = 32640, m = 127
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 16; ++k) halves.set(r, k, 255);
    EXPECT_EQ(mean_abs_deviation_16x16_c(halves.at(), STRIDE), 128 * 127 + 128 * 128);

    // The mean is rounded down: 255 samples of 0 and one of 255 give m = 0.
    Block spike(0, 100);
    spike.set(15, 15, 255);
    EXPECT_EQ(mean_abs_deviation_16x16_c(spike.at(), STRIDE), 255);
}

}  // namespace
