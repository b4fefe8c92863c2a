// Field motion search on fixtures: fields of the macroblock taken from either reference field,
// a still macroblock, and vectors that would leave the picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/dsp/block_match.h"
#include "engine/motion/field_search.h"
#include "support/machine_features.h"

using namespace qv;

namespace {

constexpr int W = 64, H = 64;
constexpr int X = 16, Y = 16;

struct Reference {
    std::vector<uint8_t> full, half_h;
};

Reference textured_reference() {
    std::mt19937 rng(7u);
    Reference r{std::vector<uint8_t>(W * H), std::vector<uint8_t>(W * H)};
    for (uint8_t& v : r.full) v = static_cast<uint8_t>(rng() % 256);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int right = x + 1 < W ? r.full[y * W + x + 1] : r.full[y * W + x];
            r.half_h[y * W + x] = static_cast<uint8_t>((r.full[y * W + x] + right + 1) >> 1);
        }
    return r;
}

// The current picture's field `parity` of the macroblock copied from reference field `select`,
// moved by dx samples and dy field rows.
void copy_field(const Reference& ref, std::vector<uint8_t>* cur, int parity, int select, int dx,
                int dy) {
    for (int i = 0; i < 8; ++i)
        for (int x = 0; x < 16; ++x) {
            const int src_row = 2 * (Y / 2 + i + dy) + select;
            (*cur)[(Y + 2 * i + parity) * W + X + x] = ref.full[src_row * W + X + x + dx];
        }
}

class FieldSearch : public ::testing::TestWithParam<CpuFeatures> {
  protected:
    void SetUp() override { block_match_init(&k, GetParam()); }
    BlockMatchDsp k;
};

TEST_P(FieldSearch, FindsEachFieldInTheOtherReferenceField) {
    const Reference ref = textured_reference();
    std::vector<uint8_t> cur(ref.full);
    copy_field(ref, &cur, 0, 1, 2, 1);  // top field from the bottom reference field
    copy_field(ref, &cur, 1, 0, 2, 1);  // bottom field from the top one
    const FieldMotion f = search_field_motion(k, ref.full.data(), ref.half_h.data(), cur.data(), W,
                                              H, X, Y, MotionVector{4, 4});
    EXPECT_EQ(f.cost, 0);
    EXPECT_EQ(f.mv[0], (MotionVector{4, 2}));
    EXPECT_EQ(f.select[0], 1);
    EXPECT_EQ(f.mv[1], (MotionVector{4, 2}));
    EXPECT_EQ(f.select[1], 0);
}

TEST_P(FieldSearch, StillMacroblockKeepsItsOwnFields) {
    const Reference ref = textured_reference();
    const FieldMotion f = search_field_motion(k, ref.full.data(), ref.half_h.data(),
                                              ref.full.data(), W, H, X, Y, MotionVector{0, 0});
    EXPECT_EQ(f.cost, 0);
    EXPECT_EQ(f.mv[0], (MotionVector{0, 0}));
    EXPECT_EQ(f.select[0], 0);
    EXPECT_EQ(f.mv[1], (MotionVector{0, 0}));
    EXPECT_EQ(f.select[1], 1);
}

INSTANTIATE_TEST_SUITE_P(KernelSets, FieldSearch,
                         ::testing::Values(CpuFeatures{0}, machine_features()));

TEST(FieldVectors, InsideTheReferenceOnly) {
    FieldMotion f{};
    EXPECT_TRUE(field_vectors_inside(f, W, H, 0, 0));
    f.mv[1] = MotionVector{0, -1};  // half a field row above the top
    EXPECT_FALSE(field_vectors_inside(f, W, H, 0, 0));
    f.mv[1] = MotionVector{0, 1};  // the last field row's half sample below needs one more row
    EXPECT_FALSE(field_vectors_inside(f, W, H, 0, H - 16));
    EXPECT_TRUE(field_vectors_inside(f, W, H, 0, H - 32));
    f.mv[1] = MotionVector{1, 0};  // half a sample right of the last column
    EXPECT_FALSE(field_vectors_inside(f, W, H, W - 16, 0));
}

}  // namespace
