// Tests of the block difference and reconstruction kernels.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/dsp/block_diff.h"

using namespace qv;

namespace {

// Blocks sit inside a wider plane so that a wrong stride or a write past the block shows.
constexpr int STRIDE = 24;
constexpr int PLANE_ROWS = 12;
// Index 53 leaves two guard rows above and below the block, 5 guard samples to its left and 24 - 5
// - 8 = 11 to its right.
constexpr int ORIGIN = 2 * STRIDE + 5;
constexpr uint8_t GUARD = 0xA5;

using Plane = std::vector<uint8_t>;
using Block = std::array<int16_t, 64>;

Plane plane_of(uint8_t fill) {
    return Plane(STRIDE * PLANE_ROWS, fill);
}

// Coordinates are relative to the block's top-left sample. It returns a reference so that the
// address of at(p, 0, 0) can be handed to a kernel, which then steps by STRIDE.
uint8_t& at(Plane& p, int x, int y) {
    return p[ORIGIN + y * STRIDE + x];
}

// Every sample outside the 8x8 block still holds the guard value.
void expect_outside_untouched(const Plane& p) {
    for (int i = 0; i < static_cast<int>(p.size()); ++i) {
        const int rel = i - ORIGIN;
        // The remainder of a negative number is negative in C++, so STRIDE is added to bring x
        // into 0..23. For i = 0, rel is -53, x becomes 19 and y is (-53 - 19) / 24 = -3. Samples
        // left of the block thus count as columns 19..23 of the row before, and x < 8 rejects
        // them.
        const int x = ((rel % STRIDE) + STRIDE) % STRIDE, y = (rel - x) / STRIDE;
        const bool inside = rel >= 0 && y < 8 && x < 8;
        if (!inside) {
            ASSERT_EQ(p[i], GUARD) << "sample " << i;
        }
    }
}

// One flat block pair and its two expected differences. For {200, 13} they are 200 - 128 = 72 and
// 200 - 13 = 187. Results span -255..255, which is why the kernels write 16-bit values.
struct SubCase {
    int cur, pred, intra, inter;  // intra = cur - 128, inter = cur - pred
};

TEST(BlockDiff, Differences) {
    const SubCase cases[] = {
        {0, 0, -128, 0},  {255, 0, 127, 255}, {0, 255, -128, -255},
        {128, 128, 0, 0}, {1, 2, -127, -1},   {200, 13, 72, 187},
    };
    for (const SubCase& c : cases) {
        Plane cur = plane_of(GUARD), pred = plane_of(GUARD);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                at(cur, x, y) = static_cast<uint8_t>(c.cur);
                at(pred, x, y) = static_cast<uint8_t>(c.pred);
            }
        Block intra{}, inter{};
        // The intra form gets a null prediction because it subtracts the constant 128 instead.
        sub_intra_8x8_c(nullptr, &at(cur, 0, 0), STRIDE, intra.data());
        sub_pred_8x8_c(&at(pred, 0, 0), &at(cur, 0, 0), STRIDE, inter.data());
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(intra[i], c.intra) << "cur " << c.cur;
            EXPECT_EQ(inter[i], c.inter) << "cur " << c.cur << ", pred " << c.pred;
        }
    }
}

// One flat residual with its two expected results. For {250, 10} the intra result is 10 + 128 =
// 138, while 250 + 10 = 260 is clamped to 255.
struct AddCase {
    int pred, value, intra, inter;  // intra = clamp(value + 128), inter = clamp(pred + value)
};

TEST(BlockDiff, Reconstruction) {
    // The cases sit on and just past both limits: -128 gives 0 and -129 would give -1, while 127
    // gives 255 and 128 would give 256. The large values catch a plain cast to a byte, which would
    // turn 2047 + 128 = 2175 into 127.
    const AddCase cases[] = {
        {0, -129, 0, 0},     {0, -128, 0, 0},     {0, 127, 255, 127}, {0, 128, 255, 128},
        {2, -5, 123, 0},     {250, 10, 138, 255}, {100, -300, 0, 0},  {255, 0, 128, 255},
        {0, 2047, 255, 255}, {255, -2048, 0, 0},  {17, 3, 131, 20},   {200, -1, 127, 199},
    };
    for (const AddCase& c : cases) {
        Plane pred = plane_of(GUARD), intra = plane_of(GUARD), inter = plane_of(GUARD);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) at(pred, x, y) = static_cast<uint8_t>(c.pred);
        Block block;
        block.fill(static_cast<int16_t>(c.value));
        add_intra_8x8_c(nullptr, &at(intra, 0, 0), STRIDE, block.data());
        // The result goes to its own plane, so the guard check covers only what the kernel wrote.
        add_pred_8x8_c(&at(pred, 0, 0), &at(inter, 0, 0), STRIDE, block.data());
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                EXPECT_EQ(at(intra, x, y), c.intra) << "value " << c.value;
                EXPECT_EQ(at(inter, x, y), c.inter) << "pred " << c.pred << ", value " << c.value;
            }
        expect_outside_untouched(intra);
        expect_outside_untouched(inter);
    }
}

TEST(BlockDiff, PositionsFollowRasterOrderAndStride) {
    Plane cur = plane_of(GUARD), pred = plane_of(GUARD);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Values differ at every position and grow unequally along x and y, so swapped axes or
            // a wrong stride show. The largest is 70 + 7 + 100 = 177, which still fits a byte.
            at(cur, x, y) = static_cast<uint8_t>(10 * y + x + 100);
            at(pred, x, y) = static_cast<uint8_t>(3 * x + y);
        }
    Block intra{}, inter{};
    sub_intra_8x8_c(nullptr, &at(cur, 0, 0), STRIDE, intra.data());
    sub_pred_8x8_c(&at(pred, 0, 0), &at(cur, 0, 0), STRIDE, inter.data());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(intra[8 * y + x], 10 * y + x + 100 - 128);
            EXPECT_EQ(inter[8 * y + x], 10 * y + x + 100 - (3 * x + y));
        }

    Plane rec = plane_of(GUARD);
    Block ramp;
    // The ramp runs from -32 to 31, so adding 128 gives 96..159. No sample is clamped, and each
    // position keeps its own value.
    for (int i = 0; i < 64; ++i) ramp[i] = static_cast<int16_t>(i - 32);
    add_intra_8x8_c(nullptr, &at(rec, 0, 0), STRIDE, ramp.data());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(at(rec, x, y), 8 * y + x - 32 + 128);
    expect_outside_untouched(rec);
}

TEST(BlockDiff, DifferenceThenReconstructionRestoresTheBlock) {
    std::mt19937 rng(55);
    std::uniform_int_distribution<int> sample(0, 255);
    for (int n = 0; n < 200; ++n) {
        Plane cur = plane_of(GUARD), pred = plane_of(GUARD);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                at(cur, x, y) = static_cast<uint8_t>(sample(rng));
                at(pred, x, y) = static_cast<uint8_t>(sample(rng));
            }
        Block block{};
        Plane rec = plane_of(GUARD);
        // The round trip is exact: pred + (cur - pred) is cur, already within 0..255, so clamping
        // never alters it.
        sub_pred_8x8_c(&at(pred, 0, 0), &at(cur, 0, 0), STRIDE, block.data());
        add_pred_8x8_c(&at(pred, 0, 0), &at(rec, 0, 0), STRIDE, block.data());
        Plane rec_intra = plane_of(GUARD);
        // The same block is reused, so the inter reconstruction must have read it before the intra
        // difference overwrites it.
        sub_intra_8x8_c(nullptr, &at(cur, 0, 0), STRIDE, block.data());
        add_intra_8x8_c(nullptr, &at(rec_intra, 0, 0), STRIDE, block.data());
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(at(rec, x, y), at(cur, x, y));
                ASSERT_EQ(at(rec_intra, x, y), at(cur, x, y));
            }
        expect_outside_untouched(rec);
        expect_outside_untouched(rec_intra);
    }
}

}  // namespace
