// Blocks the coder skips as certainly zero: every transform and quantiser variant gives them zero
// levels, at every quantiser, matrix and syntax, for residuals built to reach the SAD limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "engine/coder/zero_blocks.h"
#include "engine/common/cpu_features.h"
#include "engine/dsp/kernels.h"
#include "engine/dsp/quantise.h"
#include "support/machine_features.h"

using namespace qv;

namespace {

constexpr int BLOCKS = 6;
constexpr int LUMA = 16;
constexpr int CHROMA = 8;
constexpr double PI = 3.14159265358979323846;

constexpr CpuFeatures SSE_LEVEL = CPU_MMX | CPU_AMD_EXT | CPU_SSE;
constexpr CpuFeatures LEVELS[] = {0, CPU_MMX, SSE_LEVEL, SSE_LEVEL | CPU_SSE2,
                                  SSE_LEVEL | CPU_SSE2 | CPU_SSE41 | CPU_AVX2};

struct Macroblock {
    alignas(32) uint8_t cur_y[LUMA * LUMA], pred_y[LUMA * LUMA];
    alignas(32) uint8_t cur_cb[CHROMA * CHROMA], pred_cb[CHROMA * CHROMA];
    alignas(32) uint8_t cur_cr[CHROMA * CHROMA], pred_cr[CHROMA * CHROMA];
    alignas(32) int16_t coef[BLOCKS * 64];
    alignas(32) int16_t levels[BLOCKS * 64];
};

struct BlockView {
    uint8_t* cur;
    uint8_t* pred;
    int stride;
};

BlockView block_of(Macroblock& m, int b) {
    if (b < 4) {
        const int offset = (b / 2) * 8 * LUMA + (b % 2) * 8;
        return {m.cur_y + offset, m.pred_y + offset, LUMA};
    }
    return b == 4 ? BlockView{m.cur_cb, m.pred_cb, CHROMA} : BlockView{m.cur_cr, m.pred_cr, CHROMA};
}

// A residual of total magnitude `sad` shaped like one DCT basis function (the worst case for a
// single coefficient) or, for `basis` < 0, spread at random; the prediction leaves room for it.
void fill_block(BlockView v, int sad, int basis, std::mt19937& rng) {
    int magnitude[64];
    std::fill(std::begin(magnitude), std::end(magnitude), sad / 64);
    for (int i = 0; i < sad % 64; ++i) ++magnitude[i];
    if (basis < 0) std::shuffle(std::begin(magnitude), std::end(magnitude), rng);
    const int u = basis < 0 ? 0 : basis % 8, w = basis < 0 ? 0 : basis / 8;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const int m = magnitude[8 * y + x];
            const double shape =
                std::cos((2 * x + 1) * u * PI / 16) * std::cos((2 * y + 1) * w * PI / 16);
            const bool negative = basis < 0 ? (rng() & 1) != 0 : shape < 0;
            const int p = std::uniform_int_distribution<int>(m, 255 - m)(rng);
            v.pred[y * v.stride + x] = static_cast<uint8_t>(p);
            v.cur[y * v.stride + x] = static_cast<uint8_t>(negative ? p - m : p + m);
        }
    }
}

struct Case {
    int mpeg1;
    int qdvd_matrices;
};

class ZeroBlocks : public ::testing::TestWithParam<Case> {};

TEST_P(ZeroBlocks, EveryVariantQuantisesThemToZero) {
    const Case c = GetParam();
    uint8_t intra[64], non_intra[64];
    int32_t load_intra = 0, load_non_intra = 0;
    choose_quant_matrices(c.qdvd_matrices, intra, non_intra, &load_intra, &load_non_intra);
    const int least = *std::min_element(std::begin(non_intra), std::end(non_intra));
    std::mt19937 rng(1224u + c.mpeg1 + 2u * c.qdvd_matrices);
    auto m = std::make_unique<Macroblock>();
    const PlaneSet cur{m->cur_y, m->cur_cb, m->cur_cr}, pred{m->pred_y, m->pred_cb, m->pred_cr};
    const MacroblockBlocks at{0, 0, LUMA, CHROMA};
    int skipped = 0;
    for (CpuFeatures level : LEVELS) {
        const CpuFeatures f = level & machine_features();
        KernelTable k;
        kernel_table_init(&k, f, 0);
        auto tables = std::make_unique<QuantTables>();
        build_quant_tables(tables.get(), intra, non_intra, c.mpeg1, f);
        for (int q = c.mpeg1 ? 2 : 1; q <= (c.mpeg1 ? 62 : 112); q += c.mpeg1 ? 2 : 1) {
            // At the finest quantisers only blocks without residual (a SAD of 0) qualify.
            const int limit = zero_block_limit(least, q);
            for (int trial = 0; trial < 4; ++trial) {
                // Just below the limit: the largest SAD the pattern may call zero.
                const int sad = (limit - 1) / 16;
                for (int b = 0; b < BLOCKS; ++b)
                    fill_block(block_of(*m, b), sad, trial == 0 ? -1 : static_cast<int>(rng() % 64),
                               rng);
                ASSERT_EQ(zero_block_pattern(k.match, cur, pred, at, limit), 63) << q;
                for (int b = 0; b < BLOCKS; ++b) {
                    const BlockView v = block_of(*m, b);
                    k.diff.sub_pred_8x8(v.pred, v.cur, v.stride, m->coef + 64 * b);
                    k.dct.fdct_8x8(m->coef + 64 * b);
                }
                int quantiser = q;
                ASSERT_EQ(k.quant.quantise_non_intra(tables.get(), m->coef, m->levels, &quantiser),
                          0)
                    << "features " << f << " q " << q << " trial " << trial;
                ++skipped;
            }
        }
    }
    EXPECT_GT(skipped, 0);
}

INSTANTIATE_TEST_SUITE_P(SyntaxAndMatrices, ZeroBlocks,
                         ::testing::Values(Case{0, 0}, Case{1, 0}, Case{0, 1}, Case{1, 1}));

// One step over the limit no longer counts as certainly zero, and a block far over it is coded.
TEST(ZeroBlocks, PatternFollowsTheLimitPerBlock) {
    std::mt19937 rng(7u);
    auto m = std::make_unique<Macroblock>();
    KernelTable k;
    kernel_table_init(&k, machine_features(), 0);
    const int limit = zero_block_limit(16, 40);
    const int below = (limit - 1) / 16, at_limit = (limit + 15) / 16;
    const int sads[BLOCKS] = {below, at_limit, 0, 4 * at_limit, below, at_limit};
    for (int b = 0; b < BLOCKS; ++b) fill_block(block_of(*m, b), sads[b], -1, rng);
    const PlaneSet cur{m->cur_y, m->cur_cb, m->cur_cr}, pred{m->pred_y, m->pred_cb, m->pred_cr};
    EXPECT_EQ(zero_block_pattern(k.match, cur, pred, MacroblockBlocks{0, 0, LUMA, CHROMA}, limit),
              32 | 8 | 2);
    // At the finest quantiser only the block without residual qualifies.
    ASSERT_EQ(zero_block_limit(16, 1), EXACT_ZERO_LIMIT);
    EXPECT_EQ(zero_block_pattern(k.match, cur, pred, MacroblockBlocks{0, 0, LUMA, CHROMA},
                                 EXACT_ZERO_LIMIT),
              8);
}

}  // namespace
