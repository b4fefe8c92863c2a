// Tests of the quantiser matrices, derived tables, reference (de)quantisers and pruning.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "engine/coder/prune.h"
#include "engine/common/quantiser_scale.h"
#include "engine/common/scan.h"
#include "engine/common/sequence.h"
#include "engine/dsp/quantise.h"
#if QV_HAVE_X86
#include "engine/dsp/x86/quantise_x86.h"
#endif

using namespace qv;

namespace {

using Macroblock = std::array<int16_t, 6 * 64>;

// Wraps the tables so that a heap allocation carries the alignment. Since C++17, make_unique
// honours alignas on the member, so each test gets a 32-byte aligned QuantTables without an
// aligned allocator of its own.
struct Tables {
    alignas(32) QuantTables t;
};

// Tables for one syntax with the matrices a preset would choose.
std::unique_ptr<Tables> make_tables(int mpeg1, int qdvd = 0, CpuFeatures features = 0) {
    auto tables = std::make_unique<Tables>();
    uint8_t intra[64], non_intra[64];
    // The load flags are needed only as outputs here and are then dropped; the ChoiceAndLoadFlags
    // test checks their values.
    int32_t load_intra = -1, load_non_intra = -1;
    choose_quant_matrices(qdvd, intra, non_intra, &load_intra, &load_non_intra);
    build_quant_tables(&tables->t, intra, non_intra, mpeg1, features);
    return tables;
}

// Tables with every weight of both matrices equal to w.
std::unique_ptr<Tables> make_flat_tables(int mpeg1, uint8_t w) {
    // One matrix serves as both intra and non-intra. With w = 16 the weighting step (32 * |x| + w
    // / 2) div w comes to exactly 2 * |x|, for example 3208 div 16 = 200 for x = 100, which keeps
    // the worked numbers in the tests short.
    auto tables = std::make_unique<Tables>();
    uint8_t m[64];
    std::memset(m, w, 64);
    build_quant_tables(&tables->t, m, m, mpeg1, 0);
    return tables;
}

// ---------------------------------------------------------------------------------------------
// Matrices

TEST(QuantMatrices, DefaultIntraMatrixIsTheStandardOneInRasterOrder) {
    // The default matrix as the standards list it in zig-zag transmission order.
    const int zigzag_order[64] = {8,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27,
                                  27, 27, 26, 26, 26, 26, 27, 27, 27, 29, 29, 29, 34, 34, 34, 29,
                                  29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38, 37, 35, 35, 34,
                                  35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};
    // ZIGZAG_SCAN maps a scan position to a raster index, so the loop checks the raster table and
    // the scan table against each other; an error in either one shows as a mismatch.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(DEFAULT_INTRA_MATRIX[ZIGZAG_SCAN[i]], zigzag_order[i]) << "scan position " << i;
    // These two mirrored corners have different weights, so they would catch a transposed matrix
    // even if the scan table were transposed in the same way.
    EXPECT_EQ(DEFAULT_INTRA_MATRIX[7], 34);   // row 0, column 7
    EXPECT_EQ(DEFAULT_INTRA_MATRIX[56], 27);  // row 7, column 0
}

// Spot checks index as 8 * row + column. The pair at row 4, column 5 and row 5, column 4 holds the
// same weight, 38, so it says nothing about orientation.
TEST(QuantMatrices, QdvdMatricesSpotValues) {
    EXPECT_EQ(QDVD_INTRA_MATRIX[0], 8);
    EXPECT_EQ(QDVD_INTRA_MATRIX[3], 22);
    EXPECT_EQ(QDVD_INTRA_MATRIX[8 * 4 + 5], 38);
    EXPECT_EQ(QDVD_INTRA_MATRIX[8 * 5 + 4], 38);
    EXPECT_EQ(QDVD_INTRA_MATRIX[63], 79);
    EXPECT_EQ(QDVD_NON_INTRA_MATRIX[0], 16);
    EXPECT_EQ(QDVD_NON_INTRA_MATRIX[8 * 3 + 3], 30);
    EXPECT_EQ(QDVD_NON_INTRA_MATRIX[8 * 6 + 6], 42);
    EXPECT_EQ(QDVD_NON_INTRA_MATRIX[8 * 6 + 7], 42);
    EXPECT_EQ(QDVD_NON_INTRA_MATRIX[63], 44);
}

// The flags start at -1, a value neither choice yields, so the first call must write both. The
// second call starts from the zeros left by the first and must overwrite them with ones.
TEST(QuantMatrices, ChoiceAndLoadFlags) {
    uint8_t intra[64], non_intra[64];
    int32_t li = -1, ln = -1;
    choose_quant_matrices(0, intra, non_intra, &li, &ln);
    EXPECT_EQ(0, std::memcmp(intra, DEFAULT_INTRA_MATRIX, 64));
    // The default non-intra matrix is flat 16, which is why later non-intra tests that use
    // make_tables without the QDVD matrices can reason with a weight of 16 everywhere.
    for (int j = 0; j < 64; ++j) EXPECT_EQ(non_intra[j], 16);
    EXPECT_EQ(li, 0);
    EXPECT_EQ(ln, 0);

    choose_quant_matrices(1, intra, non_intra, &li, &ln);
    EXPECT_EQ(0, std::memcmp(intra, QDVD_INTRA_MATRIX, 64));
    EXPECT_EQ(0, std::memcmp(non_intra, QDVD_NON_INTRA_MATRIX, 64));
    EXPECT_EQ(li, 1);
    EXPECT_EQ(ln, 1);
}

// ---------------------------------------------------------------------------------------------
// Derived tables

TEST(QuantTables, SyntaxLimitsAndMatricesAreFilledIn) {
    // MPEG-1 is paired with the QDVD matrices and MPEG-2 with the defaults, so the limits are seen
    // to follow the syntax argument and the copied matrices the arguments of the build.
    auto m1 = make_tables(1, 1);
    EXPECT_EQ(m1->t.mpeg1_syntax, 1);
    EXPECT_EQ(m1->t.level_limit, 255);
    EXPECT_EQ(0, std::memcmp(m1->t.intra_matrix, QDVD_INTRA_MATRIX, 64));
    EXPECT_EQ(0, std::memcmp(m1->t.non_intra_matrix, QDVD_NON_INTRA_MATRIX, 64));
    auto m2 = make_tables(0);
    EXPECT_EQ(m2->t.mpeg1_syntax, 0);
    EXPECT_EQ(m2->t.level_limit, 2047);
    for (int lane = 0; lane < 8; ++lane) {
        EXPECT_EQ(m1->t.max_level[lane], 255);
        // The constant is 65535 minus the level limit. Adding it with unsigned 16-bit saturation
        // and subtracting it again clamps a value: 300 + 65280 sticks at 65535, and taking 65280
        // away leaves 255. The limit and the constant therefore have to change together.
        EXPECT_EQ(m1->t.saturation_constant[lane], 65280);
        EXPECT_EQ(m2->t.max_level[lane], 2047);
        EXPECT_EQ(m2->t.saturation_constant[lane], 63488);
    }
}

// The MMX form is chosen only when MMX is present and both SSE and SSE2 are absent; the AMD
// extension bit makes no difference. The form changes the table contents as well as the flag, so
// code that reads the tables must match the form they were built for.
TEST(QuantTables, FormFollowsProcessorFeatures) {
    struct Case {
        CpuFeatures features;
        int mmx_form;
    };
    const Case cases[] = {
        {0, 0},
        {CPU_MMX, 1},
        {CPU_MMX | CPU_AMD_EXT, 1},
        {CPU_MMX | CPU_SSE, 0},
        {CPU_MMX | CPU_SSE2, 0},
        {CPU_MMX | CPU_SSE | CPU_SSE2, 0},
        {CPU_SSE, 0},
    };
    for (const Case& c : cases) {
        auto tables = make_tables(0, 0, c.features);
        EXPECT_EQ(tables->t.mmx_form, c.mmx_form) << "features " << c.features;
        // q = 8: plain 8192, MMX form 8191.
        EXPECT_EQ(tables->t.quant_reciprocal_table[8][0], c.mmx_form ? 8191 : 8192);
    }
}

// The expected plain reciprocals fit (65536 + q / 2) div q, held to 16 bits, and the MMX ones are
// one less except at q = 1. The offset fits (3q + 2) div 4, so q = 10 gives 32 div 4 = 8. The
// reciprocal of 2q is scaled by 65536 in the plain form and by 32768 in the MMX form: for q = 6,
// 65542 div 12 = 5461 and 32774 div 12 = 2731.
TEST(QuantTables, QuantiserIndexedEntriesInBothForms) {
    struct Case {
        int q;
        uint16_t reciprocal_plain, reciprocal_mmx, offset, reciprocal_2q_plain, reciprocal_2q_mmx;
    };
    // Worked by hand from the table definitions; q = 1 saturates at 65535 in 16 bits.
    const Case cases[] = {
        {1, 65535, 65535, 1, 32768, 16384}, {2, 32768, 32767, 2, 16384, 8192},
        {6, 10923, 10922, 5, 5461, 2731},   {8, 8192, 8191, 6, 4096, 2048},
        {10, 6554, 6553, 8, 3277, 1638},    {62, 1057, 1056, 47, 529, 264},
        {127, 516, 515, 95, 258, 129},
    };
    // SSE2 beside MMX still selects the plain form, so these two feature sets differ in one bit
    // yet produce the two different layouts.
    auto plain = make_tables(0, 0, CPU_MMX | CPU_SSE2);
    auto mmx = make_tables(0, 0, CPU_MMX);
    for (const Case& c : cases) {
        // Every lane of a row repeats the same value, so a whole row can be applied to eight
        // 16-bit coefficients at once.
        for (int lane = 0; lane < 8; ++lane) {
            EXPECT_EQ(plain->t.quant_reciprocal_table[c.q][lane], c.reciprocal_plain) << c.q;
            EXPECT_EQ(mmx->t.quant_reciprocal_table[c.q][lane], c.reciprocal_mmx) << c.q;
            EXPECT_EQ(plain->t.intra_offset_table[c.q][lane], c.offset) << c.q;
            EXPECT_EQ(mmx->t.intra_offset_table[c.q][lane], c.offset) << c.q;
            EXPECT_EQ(plain->t.intra_reciprocal_2q_table[c.q][lane], c.reciprocal_2q_plain) << c.q;
            EXPECT_EQ(mmx->t.intra_reciprocal_2q_table[c.q][lane], c.reciprocal_2q_mmx) << c.q;
        }
    }
}

// Weight reciprocals are rounded quotients scaled by 65536 in the plain form and by 16384 in the
// MMX form. For W = 19 that is (65536 + 9) div 19 = 3449 against (16384 + 9) div 19 = 862.
TEST(QuantTables, WeightEntriesInBothForms) {
    auto plain = make_tables(0, 0, 0);
    auto mmx = make_tables(0, 0, CPU_MMX);
    struct Case {
        int position;  // raster, default intra matrix
        uint16_t plain, mmx;
    };
    const Case cases[] = {
        {0, 8192, 2048},  // W 8
        {1, 4096, 1024},  // W 16
        {2, 3449, 862},   // W 19
        {63, 790, 197},   // W 83
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plain->t.intra_weight_reciprocal_table[c.position], c.plain) << c.position;
        EXPECT_EQ(mmx->t.intra_weight_reciprocal_table[c.position], c.mmx) << c.position;
    }
    // The product table is q times the weight, indexed by quantiser first and raster position
    // second, and does not depend on the form. Row 0 exists and is zero, and rows above 62 are
    // filled for the non-linear scale, whose quantisers go up to 112.
    for (const auto* t : {&plain->t, &mmx->t}) {
        EXPECT_EQ(t->intra_weight_product_table[0][63], 0);
        EXPECT_EQ(t->intra_weight_product_table[8][1], 128);
        EXPECT_EQ(t->intra_weight_product_table[62][63], 62 * 83);
        EXPECT_EQ(t->intra_weight_product_table[111][63], 111 * 83);
    }
    auto qdvd = make_tables(0, 1, 0);
    EXPECT_EQ(qdvd->t.intra_weight_product_table[10][63], 790);  // W 79
    EXPECT_EQ(qdvd->t.intra_weight_reciprocal_table[1], 7282);   // (65536 + 4) / 9
}

// ---------------------------------------------------------------------------------------------
// Reference intra quantiser

TEST(QuantiseIntra, WorkedExampleAndDcRounding) {
    // With the flat matrix an AC level is (t + o) div 2q, where t is twice the magnitude and o the
    // offset for q; the sign is put back afterwards. DC skips the matrix and the quantiser and is
    // rounded to the nearest multiple of its step.
    auto tables = make_flat_tables(0, 16);
    alignas(32) Macroblock coef{}, level{};
    coef[1] = 100;    // t = 200, o = 6, (206) div 16 = 12
    coef[2] = -100;   // the sign of x
    coef[64] = -100;  // DC of Y1: (100 + 4) div 8 = 13
    coef[128] = 4;    // DC half rounds away from zero
    coef[192] = 3;
    coef[256] = -4;
    // The quantiser goes in and out through the pointer. It comes back as 8 because no level here
    // is over the limit.
    int q = 8;
    quantise_intra_c(&tables->t, coef.data(), level.data(), 0, &q);
    EXPECT_EQ(q, 8);
    EXPECT_EQ(level[1], 12);
    EXPECT_EQ(level[2], -12);
    EXPECT_EQ(level[64], -13);
    EXPECT_EQ(level[128], 1);
    EXPECT_EQ(level[192], 0);
    EXPECT_EQ(level[256], -1);
}

// The precision halves the DC step each time, and half a step is added to the magnitude before
// dividing: 103 div 8 = 12, 101 div 4 = 25, 100 div 2 = 50 and 99 div 1 = 99.
TEST(QuantiseIntra, DcStepFollowsPrecision) {
    auto tables = make_tables(0);
    const int expected[4] = {-12, -25, -50, -99};  // -99 with steps 8, 4, 2, 1
    for (int p = 0; p < 4; ++p) {
        alignas(32) Macroblock coef{}, level{};
        coef[0] = -99;
        int q = 8;
        quantise_intra_c(&tables->t, coef.data(), level.data(), p, &q);
        EXPECT_EQ(level[0], expected[p]) << "precision " << p;
    }
}

TEST(QuantiseIntra, DefaultMatrixWeightsThePositions) {
    auto tables = make_tables(0);
    alignas(32) Macroblock coef{}, level{};
    coef[63] = 1000;  // W 83: t = (32000 + 41) div 83 = 386; q 4: o 3, 389 div 8 = 48
    int q = 4;
    quantise_intra_c(&tables->t, coef.data(), level.data(), 0, &q);
    EXPECT_EQ(level[63], 48);
}

// A macroblock has a single quantiser, so one level over the limit raises it for all six blocks.
// It climbs in steps of 2 until every AC level fits: at q 8 the level is 256, still one over the
// MPEG-1 limit of 255, so 10 is the first that passes.
TEST(QuantiseIntra, RaisesQuantiserForTheWholeMacroblock) {
    auto tables = make_flat_tables(1, 16);
    alignas(32) Macroblock coef{}, level{};
    coef[64 + 5] = 2047;      // levels 512, 341, 256 at q 4, 6, 8; 205 at q 10
    coef[5 * 64 + 9] = -500;  // requantised at q 10 too: (1000 + 8) div 20 = 50
    coef[0] = 800;            // DC never limited and independent of q
    int q = 4;
    quantise_intra_c(&tables->t, coef.data(), level.data(), 0, &q);
    EXPECT_EQ(q, 10);
    EXPECT_EQ(level[64 + 5], 205);
    EXPECT_EQ(level[5 * 64 + 9], -50);
    EXPECT_EQ(level[0], 100);
}

// Raising stops at 62. Beyond that, or when the incoming quantiser is already 62 or more, the
// level is clipped to the limit of the syntax instead. The limit alone decides whether 2047 at q 4
// is raised, since the first two cases differ only in syntax.
TEST(QuantiseIntra, LevelLimitDependsOnSyntax) {
    struct Case {
        int mpeg1;
        int q_in;
        int16_t x;
        int q_out;
        int16_t level;
    };
    const Case cases[] = {
        {1, 4, 2047, 10, 205},      // MPEG-1: 512 > 255
        {0, 4, 2047, 4, 512},       // MPEG-2: 512 fits
        {0, 2, 32767, 18, 1820},    // MPEG-2: 2048 at q 16 still exceeds 2047
        {1, 60, 32767, 62, 255},    // no higher q: clipped to L
        {1, 62, -32768, 62, -255},  // already at 62
        {0, 62, 255, 62, 4},        // nothing to raise
        {1, 112, 32767, 112, 255},  // above 62: clipped, never lowered
    };
    for (const Case& c : cases) {
        auto tables = make_flat_tables(c.mpeg1, 16);
        alignas(32) Macroblock coef{}, level{};
        // For x = -32768 the magnitude 32768 does not fit in int16_t, so the quantiser has to take
        // the absolute value in a wider type before weighting it.
        coef[3 * 64 + 20] = c.x;
        int q = c.q_in;
        quantise_intra_c(&tables->t, coef.data(), level.data(), 0, &q);
        EXPECT_EQ(q, c.q_out) << "x " << c.x << " q " << c.q_in;
        EXPECT_EQ(level[3 * 64 + 20], c.level) << "x " << c.x << " q " << c.q_in;
    }
}

// Clipping must not leave other blocks with levels from an earlier pass. At the starting q of 50
// the third coefficient would give (2000 + 38) div 100 = 20, so the expected 16 proves that it was
// quantised again at 62.
TEST(QuantiseIntra, ClippedMacroblockStillQuantisesOthersAtFinalQ) {
    auto tables = make_flat_tables(1, 16);
    alignas(32) Macroblock coef{}, level{};
    coef[1] = 32767;
    coef[2] = 32767;
    coef[4 * 64 + 7] = 1000;  // q 62: t 2000, o 47, 2047 div 124 = 16
    int q = 50;
    quantise_intra_c(&tables->t, coef.data(), level.data(), 0, &q);
    EXPECT_EQ(q, 62);
    EXPECT_EQ(level[1], 255);
    EXPECT_EQ(level[2], 255);
    EXPECT_EQ(level[4 * 64 + 7], 16);
}

// ---------------------------------------------------------------------------------------------
// Reference non-intra quantiser

TEST(QuantiseNonIntra, DeadZoneAndLimits) {
    // With a flat weight of 16 the level is |x| div q with no rounding offset, so magnitudes below
    // q fall to zero: 3 at q 4 gives 0 while 4 gives 1.
    struct Case {
        int mpeg1;
        int q;
        int16_t x;
        int16_t level;
    };
    const Case cases[] = {
        {0, 4, -15, -3},     {0, 4, 15, 3},         {0, 4, 3, 0},         {0, 4, -3, 0},
        {0, 4, 4, 1},        {0, 62, 123, 1},       {1, 2, 1000, 255},    {0, 2, 1000, 500},
        {0, 2, 32767, 2047}, {0, 2, -32768, -2047}, {1, 2, -32768, -255},
    };
    for (const Case& c : cases) {
        auto tables = make_tables(c.mpeg1);
        alignas(32) Macroblock coef{}, level{};
        coef[2 * 64 + 10] = c.x;
        int q = c.q;
        quantise_non_intra_c(&tables->t, coef.data(), level.data(), &q);
        // Unlike the intra quantiser, this one leaves q alone even when a level is over the limit,
        // and clips instead: 1000 at q 2 is 500, which becomes 255 in MPEG-1 and stays 500 in
        // MPEG-2.
        EXPECT_EQ(q, c.q);
        EXPECT_EQ(level[2 * 64 + 10], c.level) << "x " << c.x << " q " << c.q;
    }
}

// Non-intra blocks have no special DC path, so position 0 goes through its matrix weight and the
// quantiser like the others.
TEST(QuantiseNonIntra, UsesTheNonIntraMatrixIncludingDc) {
    auto tables = make_tables(0, 1);
    alignas(32) Macroblock coef{}, level{};
    coef[63] = 100;  // W 44, q 4: (3200 + 22) div 352 = 9
    coef[0] = -100;  // W 16: (3200 + 8) div 128 = 25
    int q = 4;
    quantise_non_intra_c(&tables->t, coef.data(), level.data(), &q);
    EXPECT_EQ(level[63], 9);
    EXPECT_EQ(level[0], -25);
}

// Block b sets bit 5 - b, so block 0 is 0x20 and block 5 is 0x01; blocks 1 and 4 together give
// 0x10 + 0x02 = 0x12. The pattern is built from the quantised levels, not from the coefficients.
TEST(QuantiseNonIntra, CodedBlockPattern) {
    struct Case {
        std::array<int, 6> nonzero;
        int cbp;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0}, 0},  {{1, 0, 0, 0, 0, 1}, 0x21}, {{0, 0, 1, 0, 0, 0}, 0x08},
        {{1, 1, 1, 1, 1, 1}, 63}, {{0, 1, 0, 0, 1, 0}, 0x12},
    };
    auto tables = make_tables(0);
    for (const Case& c : cases) {
        alignas(32) Macroblock coef{}, level{};
        for (int b = 0; b < 6; ++b) {
            coef[b * 64 + 33] = 3;  // below q: quantised to zero, never counts
            // At q 8 this gives level -5, so a block whose only level is negative must count as
            // coded too.
            if (c.nonzero[b]) coef[b * 64 + 17] = -40;
        }
        int q = 8;
        EXPECT_EQ(quantise_non_intra_c(&tables->t, coef.data(), level.data(), &q), c.cbp);
    }
}

// ---------------------------------------------------------------------------------------------
// Inverse quantisers against the decoding rules of the standards, written out independently.

int sign(int v) {
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// ISO/IEC 11172-2 2.4.4.1 and 2.4.4.2, with quantizer_scale = q / 2.
void mpeg1_decode_block(const int16_t* qf, int16_t* out, bool intra, int quantizer_scale,
                        const uint8_t* w) {
    for (int i = 0; i < 64; ++i) {
        int rec;
        // DC leaves the loop early, so it is neither made odd nor saturated: a level of 37 stays
        // at the even value 296.
        if (intra && i == 0) {
            out[0] = static_cast<int16_t>(qf[0] * 8);
            continue;
        }
        if (intra)
            rec = (2 * qf[i] * quantizer_scale * w[i]) / 16;
        else
            rec = ((2 * qf[i] + sign(qf[i])) * quantizer_scale * w[i]) / 16;
        // An even value moves one step towards zero, 12 to 11 and -20 to -19, and sign(0) = 0
        // keeps zero at zero. This must come before saturation: done afterwards it would turn
        // -2048 into -2047.
        if ((rec & 1) == 0) rec = rec - sign(rec);
        if (rec > 2047) rec = 2047;
        if (rec < -2048) rec = -2048;
        if (qf[i] == 0) rec = 0;
        out[i] = static_cast<int16_t>(rec);
    }
}

// ISO/IEC 13818-2 7.4.2 to 7.4.4, with quantiser_scale = q (linear scale).
void mpeg2_decode_block(const int16_t* qf, int16_t* out, bool intra, int quantiser_scale,
                        const uint8_t* w, int intra_dc_precision) {
    // Precisions 0 to 3 give multipliers 8, 4, 2 and 1, the same steps the intra quantiser divides
    // DC by.
    const int intra_dc_mult = 8 >> intra_dc_precision;
    int f[64];
    for (int i = 0; i < 64; ++i) {
        if (intra && i == 0) {
            f[0] = intra_dc_mult * qf[0];
        } else {
            // Only non-intra levels get the extra half step. Integer division truncates towards
            // zero, so -3 * 16 * 7 / 32 = -10.5 becomes -10.
            const int k = intra ? 0 : sign(qf[i]);
            f[i] = ((2 * qf[i] + k) * w[i] * quantiser_scale) / 32;
        }
    }
    int sum = 0;
    for (int i = 0; i < 64; ++i) {
        // Saturation has to happen before the sum is taken, because the parity that counts is that
        // of the saturated values. An odd value above the range and an even one both become 2047.
        if (f[i] > 2047) f[i] = 2047;
        if (f[i] < -2048) f[i] = -2048;
        sum += f[i];
    }
    // If the sum of the block is even, the last coefficient has its lowest bit flipped: 3 becomes
    // 2, -3 becomes -4 and 0 becomes 1. The result cannot leave the range, since 2047 goes down to
    // 2046 and -2048 goes up to -2047. An all-zero coded block therefore ends with a 1 at position
    // 63.
    if ((sum & 1) == 0) {
        if ((f[63] & 1) != 0)
            f[63] = f[63] - 1;
        else
            f[63] = f[63] + 1;
    }
    for (int i = 0; i < 64; ++i) out[i] = static_cast<int16_t>(f[i]);
}

// The whole macroblock as a decoder reconstructs it.
Macroblock decode_macroblock(const Macroblock& levels, bool mpeg1, bool intra, int q, int p,
                             int cbp, const QuantTables& t) {
    // Starting from zeros matters: a block skipped below keeps them and does not receive the
    // mismatch bit at position 63 that a coded MPEG-2 block of zeros gets.
    Macroblock out{};
    const uint8_t* w = intra ? t.intra_matrix : t.non_intra_matrix;
    for (int b = 0; b < 6; ++b) {
        // The bit order matches the pattern returned by the non-intra quantiser, block 0 in bit 5.
        // Intra blocks are decoded whatever cbp says.
        const bool coded = intra || ((cbp >> (5 - b)) & 1);
        if (!coded) continue;
        // The MPEG-1 rules use half of q, so an MPEG-1 caller must pass an even value; an odd one
        // would lose its lowest bit in this division.
        if (mpeg1)
            mpeg1_decode_block(&levels[b * 64], &out[b * 64], intra, q / 2, w);
        else
            mpeg2_decode_block(&levels[b * 64], &out[b * 64], intra, q, w, p);
    }
    return out;
}

// Runs the dequantiser on aligned copies, so callers may pass ordinary arrays. The fill value is
// 21845, far above the saturation limit of 2047, so an element left unwritten cannot pass for a
// result. The two functions order their integer arguments differently, precision before q for
// intra and q before cbp for non-intra, and the compiler would not notice a swap.
Macroblock run_dequantiser(const QuantTables& t, const Macroblock& levels, bool intra, int q, int p,
                           int cbp) {
    alignas(32) Macroblock in = levels;
    alignas(32) Macroblock out;
    out.fill(0x5555);  // every value must be written
    if (intra)
        dequantise_intra_c(&t, in.data(), out.data(), p, q);
    else
        dequantise_non_intra_c(&t, in.data(), out.data(), q, cbp);
    return out;
}

// One table row: sparse input levels and a few expected outputs, each as an index into the 384
// values of the macroblock (block * 64 + raster position). Positions not listed are zero on input.
struct DequantCase {
    const char* name;
    int mpeg1;
    int qdvd;
    bool intra;
    // The full quantiser, twice the MPEG-1 quantizer_scale, so MPEG-1 rows need an even value.
    int q;
    // The DC precision matters to intra rows only. MPEG-1 rows must keep it at 0, because the
    // MPEG-1 reference decoder always multiplies DC by 8.
    int p;
    int cbp;
    std::array<std::pair<int, int16_t>, 4> levels;  // (index in macroblock, level)
    std::array<std::pair<int, int16_t>, 4> expect;  // hand-worked values (index, value)
};

// Fills unused slots. The test loops skip negative indices, so an expected zero has to be written
// with its real index, as in {63, 0}.
constexpr std::pair<int, int16_t> NONE{-1, 0};

// Each case is compared in full against the decoding rules above, and at a few indices against
// values worked by hand.
const DequantCase DEQUANT_CASES[] = {
    // MPEG-1 intra: 2*1*4*16/16 = 8, even, becomes 7; DC times 8.
    {"mpeg1 intra oddify",
     1,
     0,
     true,
     8,
     0,
     63,
     {{{1, 1}, {2, -1}, {0, 37}, NONE}},
     {{{1, 7}, {2, -9}, {0, 296}, NONE}}},  // -1*8*19/16 = -9 (odd, kept)
    // MPEG-1 intra saturation: 255*62*83/16 = 82010 -> 82009 -> 2047; negative -> -2048.
    {"mpeg1 intra saturate",
     1,
     0,
     true,
     62,
     0,
     63,
     {{{63, 255}, {64 + 63, -255}, NONE, NONE}},
     {{{63, 2047}, {64 + 63, -2048}, {127 - 63, 0}, NONE}}},
    // MPEG-1 non-intra, flat 16: (2*1+1)*8*16/32 = 12 -> 11; (2*-2-1)*8*16/32 = -20 -> -19.
    {"mpeg1 non-intra oddify",
     1,
     0,
     false,
     8,
     0,
     0x20,
     {{{5, 1}, {6, -2}, {0, 3}, NONE}},
     {{{5, 11}, {6, -19}, {0, 27}, NONE}}},  // DC (7*8*16)/32 = 28 -> 27
    // MPEG-1 non-intra: a level in an uncoded block (bit of Y1 clear) gives zeros.
    {"mpeg1 non-intra uncoded",
     1,
     0,
     false,
     8,
     0,
     0x20,
     {{{64 + 1, 5}, {1, 1}, NONE, NONE}},
     {{{64 + 1, 0}, {1, 11}, NONE, NONE}}},
    // MPEG-1 non-intra saturation.
    {"mpeg1 non-intra saturate",
     1,
     1,
     false,
     62,
     0,
     0x3f,
     {{{63, 255}, {5 * 64 + 63, -255}, NONE, NONE}},
     {{{63, 2047}, {5 * 64 + 63, -2048}, NONE, NONE}}},
    // MPEG-2 intra, all zero but DC 0: sum 0 is even, position 63 becomes 1 in every block.
    {"mpeg2 intra all zero",
     0,
     0,
     true,
     8,
     0,
     63,
     {{NONE, NONE, NONE, NONE}},
     {{{63, 1}, {64 + 63, 1}, {5 * 64 + 63, 1}, {0, 0}}}},
    // MPEG-2 intra: 1*16*8/16 = 8, DC 37*8 = 296: sum 304 even -> 63 from 0 to 1.
    {"mpeg2 intra toggle up",
     0,
     0,
     true,
     8,
     0,
     63,
     {{{1, 1}, {0, 37}, NONE, NONE}},
     {{{1, 8}, {0, 296}, {63, 1}, NONE}}},
    // MPEG-2 intra: an odd sum leaves position 63 alone: 1*16*2/16 = 2, DC 1 (p = 3).
    {"mpeg2 intra odd sum",
     0,
     0,
     true,
     2,
     3,
     63,
     {{{1, 1}, {0, 1}, NONE, NONE}},
     {{{1, 2}, {0, 1}, {63, 0}, NONE}}},
    // MPEG-2 non-intra, flat 16, q 2: level 1 -> 3; two odd values: sum even, 3 at 63 -> 2.
    {"mpeg2 non-intra toggle down",
     0,
     0,
     false,
     2,
     0,
     0x20,
     {{{63, 1}, {1, 1}, NONE, NONE}},
     {{{63, 2}, {1, 3}, NONE, NONE}}},
    // Negative odd value at 63: -3 -> -4.
    {"mpeg2 non-intra toggle down negative",
     0,
     0,
     false,
     2,
     0,
     0x20,
     {{{63, -1}, {1, 1}, NONE, NONE}},
     {{{63, -4}, {1, 3}, NONE, NONE}}},
    // Saturated -2048 at 63 with an even sum -> -2047; 2047 elsewhere is odd.
    {"mpeg2 non-intra saturate and toggle",
     0,
     0,
     false,
     62,
     0,
     0x10,
     {{{64 + 63, -2047}, {64 + 1, 2047}, {64 + 2, 1}, NONE}},
     {{{64 + 63, -2047}, {64 + 1, 2047}, {64 + 2, 93}, NONE}}},  // 3*16*62/32 = 93
    // Uncoded MPEG-2 blocks stay all zero, no mismatch bit at 63.
    {"mpeg2 non-intra uncoded",
     0,
     0,
     false,
     8,
     0,
     0x01,
     {{{5 * 64 + 4, 2}, NONE, NONE, NONE}},
     {{{63, 0}, {4 * 64 + 63, 0}, {5 * 64 + 4, 20}, {5 * 64 + 63, 1}}}},  // 5*16*8/32 = 20
    // Custom matrices: MPEG-2 non-intra with W 44 at 63: (2*3+1)*44*10/32 = 96.
    {"mpeg2 non-intra qdvd matrix",
     0,
     1,
     false,
     10,
     0,
     0x20,
     {{{63, 3}, NONE, NONE, NONE}},
     {{{63, 97}, NONE, NONE, NONE}}},  // sum 96 even: 96 -> 97
    // MPEG-2 intra with QDVD matrix, W 79 at 63: -5*79*20/16 = -493 (odd sum -> kept).
    {"mpeg2 intra qdvd matrix",
     0,
     1,
     true,
     20,
     1,
     63,
     {{{63, -5}, {0, 10}, NONE, NONE}},
     {{{63, -493}, {0, 40}, NONE, NONE}}},
    // The non-linear scale's quantisers: odd ones and those above 62.
    // MPEG-2 intra at q 112, W 83 at 63: 3*112*83/16 = 1743; DC 10*8 = 80; sum odd, kept.
    {"mpeg2 intra q 112",
     0,
     0,
     true,
     112,
     0,
     63,
     {{{63, 3}, {0, 10}, NONE, NONE}},
     {{{63, 1743}, {0, 80}, NONE, NONE}}},
    // MPEG-2 non-intra at q 7, flat 16: (2*2+1)*7*16/32 = 17; (-2-1)*7*16/32 = -10 (toward
    // zero); sum 7 odd, 63 stays 0.
    {"mpeg2 non-intra q 7",
     0,
     0,
     false,
     7,
     0,
     0x20,
     {{{1, 2}, {2, -1}, NONE, NONE}},
     {{{1, 17}, {2, -10}, {63, 0}, NONE}}},
    // MPEG-2 non-intra at q 104: 201*104*16/32 = 10452 saturates to 2047; 3*104*16/32 = 156.
    {"mpeg2 non-intra q 104 saturate",
     0,
     0,
     false,
     104,
     0,
     0x20,
     {{{5, 100}, {6, 1}, NONE, NONE}},
     {{{5, 2047}, {6, 156}, {63, 0}, NONE}}},
};

// quantiser_scale_code on both scales, and the rate control's choice of a non-linear entry.
TEST(QuantiserScale, CodesOfBothScales) {
    // The linear scale halves q and only even quantisers are checked. The non-linear scale is
    // checked as a round trip from code to table entry and back, starting at code 1.
    for (int q = 2; q <= MAX_QUANTISER; q += 2) EXPECT_EQ(quantiser_scale_code(q, 0), q / 2);
    for (int code = 1; code <= 31; ++code)
        EXPECT_EQ(quantiser_scale_code(NON_LINEAR_QUANTISER[code], 1), code) << "code " << code;
    struct Case {
        int q, code;
    };
    // These pairs sit where the spacing of the scale changes: steps of 1 up to 8, of 2 up to 24,
    // of 4 up to 56 and of 8 up to 112.
    for (const Case c : {Case{1, 1}, Case{8, 8}, Case{10, 9}, Case{24, 16}, Case{28, 17},
                         Case{56, 24}, Case{64, 25}, Case{112, 31}})
        EXPECT_EQ(quantiser_scale_code(c.q, 1), c.code) << "q " << c.q;
}

// The result must be an entry of the table within the given bounds. A bound need not be an entry
// itself: 70 with a top of 62 gives 56, the largest entry not above 62. Ties take the smaller
// quantiser, so 26, halfway between 24 and 28, gives 24.
TEST(QuantiserScale, NearestNonLinearEntry) {
    struct Case {
        double x;
        int lowest, highest, want;
    };
    const Case cases[] = {
        {4.4, 4, 112, 4},   {4.6, 4, 112, 5},   {9.0, 4, 112, 8},      // a tie takes the lower
        {11.0, 4, 112, 10}, {26.0, 4, 112, 24}, {27.0, 4, 112, 28},    //
        {61.0, 4, 112, 64}, {90.0, 4, 112, 88}, {500.0, 4, 112, 112},  // the ceiling
        {1.0, 4, 112, 4},   {-3.0, 4, 112, 4},  {70.0, 4, 62, 56},     // the floor, a lower top
    };
    for (const Case& c : cases)
        EXPECT_EQ(nearest_non_linear_quantiser(c.x, c.lowest, c.highest), c.want) << "x " << c.x;
}

// Each case is checked twice. The full comparison covers all 384 values, and the hand-worked
// values catch a mistake that the dequantiser and the reference decoder share. The ASSERT ends the
// whole test at the first mismatch, and the trace names the case it came from.
TEST(Dequantise, MatchesDecoderRules) {
    for (const DequantCase& c : DEQUANT_CASES) {
        SCOPED_TRACE(c.name);
        auto tables = make_tables(c.mpeg1, c.qdvd);
        Macroblock levels{};
        for (const auto& [index, value] : c.levels)
            if (index >= 0) levels[index] = value;
        const Macroblock got = run_dequantiser(tables->t, levels, c.intra, c.q, c.p, c.cbp);
        const Macroblock want =
            decode_macroblock(levels, c.mpeg1, c.intra, c.q, c.p, c.cbp, tables->t);
        for (int i = 0; i < 6 * 64; ++i) ASSERT_EQ(got[i], want[i]) << "index " << i;
        for (const auto& [index, value] : c.expect) {
            if (index < 0) continue;
            EXPECT_EQ(got[index], value) << "index " << index;
        }
    }
}

// The DC step follows the precision in both syntaxes, here in block 0 and, with a negative level,
// in block 3. The mismatch change of MPEG-2 touches position 63 only, so it cannot disturb these
// values.
TEST(Dequantise, IntraDcForEveryPrecision) {
    for (int mpeg1 : {0, 1}) {
        auto tables = make_tables(mpeg1);
        for (int p = 0; p < 4; ++p) {
            Macroblock levels{};
            levels[0] = 37;
            levels[3 * 64] = -100;
            const Macroblock got = run_dequantiser(tables->t, levels, true, 8, p, 63);
            EXPECT_EQ(got[0], 37 * (8 >> p));
            EXPECT_EQ(got[3 * 64], -100 * (8 >> p));
        }
    }
}

TEST(Dequantise, RandomMacroblocksMatchDecoderRules) {
    // The fixed seed and plain remainders make the same macroblocks on every platform; the
    // standard distributions could give different numbers from one library to another.
    std::mt19937 rng(12345);
    for (int iter = 0; iter < 4000; ++iter) {
        // The three low bits of iter walk through all eight combinations of syntax, matrices and
        // block type, 500 macroblocks each.
        const int mpeg1 = iter & 1;
        const int qdvd = (iter >> 1) & 1;
        const bool intra = (iter >> 2) & 1;
        // Even quantisers from 2 to 62, which suits the MPEG-1 reference decoder and its halving
        // of q.
        const int q = 2 + 2 * static_cast<int>(rng() % 31);
        // MPEG-1 must use precision 0 here: the dequantiser would follow another precision, while
        // the reference decoder would still multiply by 8.
        const int p = mpeg1 ? 0 : static_cast<int>(rng() % 4);
        // Levels are drawn for all six blocks whatever the pattern says, so blocks with a clear
        // bit often hold nonzero levels that the dequantiser has to ignore.
        const int cbp = intra ? 63 : static_cast<int>(rng() % 64);
        const int limit = mpeg1 ? 255 : 2047;
        auto tables = make_tables(mpeg1, qdvd);
        Macroblock levels{};
        for (int i = 0; i < 6 * 64; ++i) {
            const unsigned r = rng() % 16;
            // Mostly zero, some small, a few at the limits.
            if (r < 9) continue;
            if (r < 14)
                levels[i] = static_cast<int16_t>(static_cast<int>(rng() % 9) - 4);
            else
                levels[i] = static_cast<int16_t>(static_cast<int>(rng() % (2 * limit + 1)) - limit);
        }
        // Intra DC is redrawn from -128 to 127, which keeps its product with the largest step at
        // 1024 or less in magnitude, so saturation plays no part in it.
        if (intra)
            for (int b = 0; b < 6; ++b)
                levels[b * 64] = static_cast<int16_t>(static_cast<int>(rng() % 256) - 128);
        const Macroblock got = run_dequantiser(tables->t, levels, intra, q, p, cbp);
        const Macroblock want = decode_macroblock(levels, mpeg1, intra, q, p, cbp, tables->t);
        for (int i = 0; i < 6 * 64; ++i)
            ASSERT_EQ(got[i], want[i])
                << "iter " << iter << " index " << i << " level " << levels[i] << " q " << q;
    }
}

// ---------------------------------------------------------------------------------------------
// Pruning

TEST(Prune, KeptPositionsByQuantiser) {
    // The cases sit on both sides of each threshold: 24 keeps everything and 26 keeps 36
    // positions. The smaller counts are whole zig-zag diagonals, 36 being the first eight and 10
    // the first four.
    struct Case {
        int q;
        int kept;  // zig-zag positions that survive
    };
    const Case cases[] = {{2, 64},  {24, 64}, {26, 36}, {32, 36}, {34, 28}, {40, 28}, {42, 21},
                          {48, 21}, {50, 15}, {56, 15}, {58, 10}, {60, 10}, {62, 10}};
    for (const Case& c : cases) {
        for (int intra : {0, 1}) {
            alignas(32) Macroblock levels;
            // The levels run from 1 to 384, all different and none zero, so a moved, altered or
            // wrongly cleared level shows up.
            for (int i = 0; i < 6 * 64; ++i) levels[i] = static_cast<int16_t>(i + 1);
            const Macroblock before = levels;
            const int cbp = prune_high_frequencies(levels.data(), c.q, intra, 63);
            // Position 0 of the scan always survives and is nonzero here, so no block can drop out
            // of the pattern.
            EXPECT_EQ(cbp, 63) << "q " << c.q;
            for (int b = 0; b < 6; ++b)
                for (int s = 0; s < 64; ++s) {
                    const int i = b * 64 + ZIGZAG_SCAN[s];
                    EXPECT_EQ(levels[i], s < c.kept ? before[i] : 0)
                        << "q " << c.q << " block " << b << " scan " << s;
                }
        }
    }
}

// The incoming pattern 0x16 marks blocks 1, 3 and 4. At q 26 scan positions 0 to 35 are kept, so
// block 1 loses its only level and its bit, and 0x06 remains for blocks 3 and 4.
TEST(Prune, RecomputesCodedBlockPattern) {
    alignas(32) Macroblock levels{};
    levels[1 * 64 + ZIGZAG_SCAN[40]] = 5;  // Y1: only a pruned level at q 26
    levels[3 * 64 + ZIGZAG_SCAN[0]] = -1;  // Y3: kept
    levels[4 * 64 + ZIGZAG_SCAN[35]] = 2;  // Cb: last kept position
    levels[4 * 64 + ZIGZAG_SCAN[36]] = 2;  // Cb: first pruned one
    const int cbp = prune_high_frequencies(levels.data(), 26, 0, 0x16);
    EXPECT_EQ(cbp, 0x06);
    EXPECT_EQ(levels[1 * 64 + ZIGZAG_SCAN[40]], 0);
    EXPECT_EQ(levels[4 * 64 + ZIGZAG_SCAN[35]], 2);
    EXPECT_EQ(levels[4 * 64 + ZIGZAG_SCAN[36]], 0);
}

// At q 50 only 15 scan positions are kept, so the levels at scan 20 of block 0 and scan 63 of
// block 5 both go, and the pattern 0x21 falls to 0.
TEST(Prune, MacroblockCanBecomeUncoded) {
    alignas(32) Macroblock levels{};
    levels[ZIGZAG_SCAN[20]] = 3;
    levels[5 * 64 + ZIGZAG_SCAN[63]] = -7;
    EXPECT_EQ(prune_high_frequencies(levels.data(), 50, 0, 0x21), 0);
    for (int16_t v : levels) EXPECT_EQ(v, 0);
}

// Intra macroblocks return 63 whatever pattern is passed in, even when pruning leaves every block
// empty, as it does here at q 60. Their levels are pruned all the same.
TEST(Prune, IntraStaysFullyCodedAndLowQuantiserUntouched) {
    alignas(32) Macroblock levels{};
    levels[2 * 64 + ZIGZAG_SCAN[50]] = 9;
    EXPECT_EQ(prune_high_frequencies(levels.data(), 60, 1, 0), 63);
    EXPECT_EQ(levels[2 * 64 + ZIGZAG_SCAN[50]], 0);

    // At q 24 nothing is pruned: the last scan position survives and a non-intra pattern comes
    // back unchanged, while the intra call still answers 63.
    levels[2 * 64 + ZIGZAG_SCAN[63]] = 9;
    EXPECT_EQ(prune_high_frequencies(levels.data(), 24, 0, 0x08), 0x08);
    EXPECT_EQ(levels[2 * 64 + ZIGZAG_SCAN[63]], 9);
    EXPECT_EQ(prune_high_frequencies(levels.data(), 24, 1, 0x08), 63);
}

// A quantiser high enough to prune must not set any bit when there are no levels to keep.
TEST(Prune, UncodedMacroblockStaysUncoded) {
    alignas(32) Macroblock levels{};
    EXPECT_EQ(prune_high_frequencies(levels.data(), 40, 0, 0), 0);
}

}  // namespace
