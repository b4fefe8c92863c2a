// Checks the picture coder's non-intra reconstruction, which passes uncoded blocks through, against
// dequantising, inverse transforming and adding all six blocks, for every kernel set and syntax.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "engine/coder/picture_coder.h"
#include "engine/common/cpu_features.h"
#include "engine/core/encoder_state.h"
#include "engine/dsp/dct.h"
#include "engine/dsp/kernels.h"
#include "engine/dsp/quantise.h"
#include "engine/frames/frame_store.h"
#include "support/machine_features.h"

using namespace qv;

namespace {

// The slots of the variant set under test.
KernelTable kernels;

constexpr int W = 48, H = 32;  // 3 x 2 macroblocks
constexpr int CW = W / 2, CH = H / 2;
constexpr int BLOCK = 64;
constexpr int MACROBLOCK = 6 * BLOCK;
constexpr int RANDOM_MACROBLOCKS = 3000;

// The three planes of a picture, owned.
struct Picture {
    std::array<uint8_t, W * H> y;
    std::array<uint8_t, CW * CH> cb;
    std::array<uint8_t, CW * CH> cr;
    PlaneSet planes() { return PlaneSet{y.data(), cb.data(), cr.data()}; }
    void fill(std::mt19937& rng) {
        for (auto& s : y) s = static_cast<uint8_t>(rng());
        for (auto& s : cb) s = static_cast<uint8_t>(rng());
        for (auto& s : cr) s = static_cast<uint8_t>(rng());
    }
    bool operator==(const Picture&) const = default;
};

// Top-left sample and stride of block b of the macroblock at (x, y).
uint8_t* block_origin(const PlaneSet& p, int b, int x, int y) {
    if (b < 4) return p.y + (y + 8 * (b / 2)) * W + x + 8 * (b % 2);
    return (b == 4 ? p.cb : p.cr) + (y / 2) * CW + x / 2;
}
int block_stride(int b) {
    return b < 4 ? W : CW;
}

// Every block through the inverse steps, as a decoder rebuilds a macroblock with this CBP.
void reconstruct_all_blocks(const QuantTables* quant, const PlaneSet& pred, const PlaneSet& rec,
                            int x, int y, const int16_t* levels, int16_t* coef, int q, int cbp) {
    kernels.quant.dequantise_non_intra(quant, levels, coef, q, cbp);
    for (int b = 0; b < 6; ++b) {
        kernels.dct.idct_8x8(coef + BLOCK * b);
        kernels.diff.add_pred_8x8(block_origin(pred, b, x, y), block_origin(rec, b, x, y),
                                  block_stride(b), coef + BLOCK * b);
    }
}

// Levels of one block: none, a few small ones, or many up to the level limit; an uncoded block
// gets levels too, which the reconstruction must ignore as a decoder never sees them.
void fill_levels(std::mt19937& rng, int16_t* block, int limit) {
    std::memset(block, 0, BLOCK * sizeof(int16_t));
    switch (rng() % 4) {
        case 0:
            break;
        case 1:
            for (int i = 0; i < 3; ++i)
                block[rng() % BLOCK] = static_cast<int16_t>(int(rng() % 5) - 2);
            break;
        case 2:
            for (int i = 0; i < 12; ++i)
                block[rng() % BLOCK] = static_cast<int16_t>(int(rng() % 41) - 20);
            break;
        default:
            for (int i = 0; i < BLOCK; ++i)
                block[i] = static_cast<int16_t>(int(rng() % (2 * limit + 1)) - limit);
            break;
    }
}

struct Case {
    const char* cpu;
    int mpeg1;
    int qdvd_matrices;
};

class PictureCoderPaths : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        CpuFeatures mask = 0;
        ASSERT_TRUE(cpu_limit_from_name(GetParam().cpu, &mask));
        const CpuFeatures features = machine_features() & mask;
        uint8_t intra[64], non_intra[64];
        int32_t load_intra = 0, load_non_intra = 0;
        choose_quant_matrices(GetParam().qdvd_matrices, intra, non_intra, &load_intra,
                              &load_non_intra);
        ctx = std::make_unique<Encoder>();
        ctx->seq.coded_width = W;
        ctx->seq.coded_height = H;
        ctx->seq.mpeg1_syntax = GetParam().mpeg1;
        build_quant_tables(&ctx->quant, intra, non_intra, GetParam().mpeg1, features);
        kernel_table_init(&kernels, features, GetParam().qdvd_matrices);
    }

    std::unique_ptr<Encoder> ctx;
};

TEST_P(PictureCoderPaths, PassThroughOfUncodedBlocksMatchesTheFullInverse) {
    std::mt19937 rng(20240611u + GetParam().mpeg1);
    const int limit = GetParam().mpeg1 ? MPEG1_LEVEL_LIMIT : MPEG2_LEVEL_LIMIT;
    Picture pred, shortcut, full;
    alignas(32) int16_t levels[MACROBLOCK];
    alignas(32) int16_t coef[MACROBLOCK];
    alignas(32) int16_t coef_full[MACROBLOCK];
    alignas(32) int16_t dequantised[MACROBLOCK];
    int changed_by_all_zero_coded_block = 0;
    for (int i = 0; i < RANDOM_MACROBLOCKS; ++i) {
        pred.fill(rng);
        shortcut.fill(rng);
        full = shortcut;
        for (int b = 0; b < 6; ++b) fill_levels(rng, levels + BLOCK * b, limit);
        // The CBP is drawn on its own: coded blocks whose levels are all zero still take mismatch
        // control in MPEG-2, and every pattern 0..63 comes up.
        const int cbp = i < 64 ? i : static_cast<int>(rng() % 64);
        const int q = 2 + 2 * static_cast<int>(rng() % 31);
        const int x = 16 * static_cast<int>(rng() % (W / 16));
        const int y = 16 * static_cast<int>(rng() % (H / 16));
        reconstruct_non_intra_macroblock(kernels, &ctx->quant, W, pred.planes(), shortcut.planes(),
                                         x, y, levels, coef, q, cbp);
        reconstruct_all_blocks(&ctx->quant, pred.planes(), full.planes(), x, y, levels, coef_full,
                               q, cbp);
        ASSERT_TRUE(shortcut == full) << "macroblock " << i << " cbp " << cbp << " q " << q;
        kernels.quant.dequantise_non_intra(&ctx->quant, levels, dequantised, q, cbp);
        for (int b = 0; b < 6; ++b) {
            bool zero = true;
            for (int j = 0; j < BLOCK; ++j) zero = zero && levels[BLOCK * b + j] == 0;
            if (zero && (cbp >> (5 - b) & 1) && dequantised[BLOCK * b + 63] != 0)
                ++changed_by_all_zero_coded_block;
        }
    }
    // MPEG-2 mismatch control turns coded all-zero blocks non-zero; MPEG-1 leaves them zero.
    if (GetParam().mpeg1)
        EXPECT_EQ(changed_by_all_zero_coded_block, 0);
    else
        EXPECT_GT(changed_by_all_zero_coded_block, 0);
}

// Only the macroblock's own samples change, and each uncoded block is its prediction.
TEST_P(PictureCoderPaths, UncodedBlocksTakeThePredictionAndNothingElseChanges) {
    std::mt19937 rng(7);
    Picture pred, before;
    pred.fill(rng);
    before.fill(rng);
    alignas(32) int16_t levels[MACROBLOCK] = {};
    alignas(32) int16_t coef[MACROBLOCK];
    for (int b = 0; b < 6; ++b) levels[BLOCK * b] = 3;
    constexpr int MB_X = 16, MB_Y = 16;
    for (int cbp : {0, 0x21, 0x1E, 63}) {
        Picture rec = before;
        reconstruct_non_intra_macroblock(kernels, &ctx->quant, W, pred.planes(), rec.planes(), MB_X,
                                         MB_Y, levels, coef, 8, cbp);
        for (int i = 0; i < W * H; ++i) {
            const int xx = i % W, yy = i / W;
            if (xx < MB_X || xx >= MB_X + 16 || yy < MB_Y) {
                ASSERT_EQ(rec.y[i], before.y[i]) << "cbp " << cbp << " at " << xx << "," << yy;
            }
        }
        for (int i = 0; i < CW * CH; ++i) {
            const int xx = i % CW, yy = i / CW;
            if (xx < MB_X / 2 || xx >= MB_X / 2 + 8 || yy < MB_Y / 2) {
                ASSERT_EQ(rec.cb[i], before.cb[i]) << "cbp " << cbp;
                ASSERT_EQ(rec.cr[i], before.cr[i]) << "cbp " << cbp;
            }
        }
        const PlaneSet r = rec.planes(), p = pred.planes();
        for (int b = 0; b < 6; ++b) {
            const uint8_t* got = block_origin(r, b, MB_X, MB_Y);
            const uint8_t* want = block_origin(p, b, MB_X, MB_Y);
            int differences = 0;
            for (int row = 0; row < 8; ++row)
                differences +=
                    std::memcmp(got + row * block_stride(b), want + row * block_stride(b), 8) != 0;
            // A DC level of 3 moves every sample of a coded block.
            if (cbp >> (5 - b) & 1)
                EXPECT_EQ(differences, 8) << "cbp " << cbp << " block " << b;
            else
                EXPECT_EQ(differences, 0) << "cbp " << cbp << " block " << b;
        }
    }
}

const Case CASES[] = {
    {"plain", 0, 0}, {"plain", 1, 0}, {"plain", 0, 1}, {"mmx", 0, 0},
    {"mmx", 1, 0},   {"sse", 0, 0},   {"sse", 1, 0},   {"sse2", 0, 0},
    {"sse2", 1, 0},  {"sse2", 0, 1},  {"auto", 0, 0},  {"auto", 1, 0},
};

INSTANTIATE_TEST_SUITE_P(KernelSets, PictureCoderPaths, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.cpu) +
                                    (info.param.mpeg1 ? "_mpeg1" : "_mpeg2") +
                                    (info.param.qdvd_matrices ? "_qdvd" : "");
                         });

}  // namespace
