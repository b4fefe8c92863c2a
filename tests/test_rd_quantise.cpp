// Rate-distortion quantisation against the plain quantisers, costed through the block writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "engine/bitstream/bit_writer.h"
#include "engine/bitstream/macroblock_writer.h"
#include "engine/bitstream/vlc_tables.h"
#include "engine/coder/rd_quantise.h"
#include "engine/common/cpu_features.h"
#include "engine/common/scan.h"
#include "engine/dsp/dequantise_rules.h"
#include "engine/dsp/nonzero_mask.h"
#include "engine/dsp/quantise.h"

using namespace qv;

namespace {

constexpr int MPEG1 = 1;
constexpr int MPEG2 = 0;
constexpr int BLOCKS = 6;
constexpr int BLOCK = 64;

using Macroblock = std::array<int16_t, BLOCKS * BLOCK>;

struct Tables {
    alignas(32) QuantTables t;
};

std::unique_ptr<Tables> make_tables(int mpeg1) {
    auto tables = std::make_unique<Tables>();
    uint8_t intra[64], non_intra[64];
    int32_t load_intra = -1, load_non_intra = -1;
    choose_quant_matrices(0, intra, non_intra, &load_intra, &load_non_intra);
    build_quant_tables(&tables->t, intra, non_intra, mpeg1, 0);
    return tables;
}

struct Writer {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 14);
    BitWriter w;
    Writer() { bit_writer_init(&w, buffer.data(), static_cast<int32_t>(buffer.size())); }
};

// D + lambda * R of one block as a decoder sees it: the bits the block writer spends on it (an
// uncoded non-intra block spends none, a coded one `overhead` more) and the squared error of
// the dequantised coefficients (the intra DC left out; mismatch control is no part of the
// choice).
double written_cost(const QuantTables& t, const int16_t* coef, const int16_t* level, bool intra,
                    int mpeg1, const uint8_t* scan, int q, double lambda, double overhead) {
    const BlockScan block_scan{scan, nonzero_mask_8x8_c};
    double bits = 0;
    if (intra) {
        Writer out;
        // A DC equal to its predictor: its size code alone, which the choice leaves out.
        int32_t predictor[3] = {level[0], 0, 0};
        put_intra_block(&out.w, level, 0, predictor, mpeg1, block_scan);
        bits = static_cast<double>(bit_position(&out.w)) - DC_SIZE_LUMINANCE_VLC[0].length;
    } else {
        bool coded = false;
        for (int j = 0; j < BLOCK; ++j) coded |= level[j] != 0;
        if (coded) {
            Writer out;
            put_non_intra_block(&out.w, level, mpeg1, block_scan);
            bits = static_cast<double>(bit_position(&out.w)) + overhead;
        }
    }
    double distortion = 0;
    for (int j = intra ? 1 : 0; j < BLOCK; ++j) {
        const int rec = intra ? dequant_intra_ac(level[j], q, t.intra_matrix[j], mpeg1 != 0)
                              : dequant_non_intra(level[j], q, t.non_intra_matrix[j], mpeg1 != 0);
        const double e = coef[j] - rec;
        distortion += e * e;
    }
    return distortion + lambda * bits;
}

// Coefficients whose size falls off along the zig-zag scan, around `amplitude` at the start.
Macroblock random_coefficients(std::mt19937* rng, double amplitude, bool intra) {
    Macroblock m{};
    std::exponential_distribution<double> size(1.0);
    std::bernoulli_distribution negative(0.5);
    for (int b = 0; b < BLOCKS; ++b) {
        for (int i = 0; i < BLOCK; ++i) {
            const double mean = amplitude * std::exp(-i / 12.0);
            const int v = std::min(2047, static_cast<int>(mean * size(*rng)));
            m[b * BLOCK + ZIGZAG_SCAN[i]] = static_cast<int16_t>(negative(*rng) ? -v : v);
        }
        if (intra)
            m[b * BLOCK] = static_cast<int16_t>(std::uniform_int_distribution<int>(0, 2040)(*rng));
    }
    return m;
}

struct Case {
    int mpeg1;
    bool intra;
    bool alternate;
    RdEffort effort;
};

class RdQuantiseCases : public ::testing::TestWithParam<Case> {};

// For every block the chosen levels cost no more than the plain quantiser's, the cost model
// agrees with the writer, the levels stay within the syntax and where the plain quantiser put
// them, and the intra DC and the coded block pattern follow.
TEST_P(RdQuantiseCases, NeverCostsMoreThanThePlainLevels) {
    const Case c = GetParam();
    const auto tables = make_tables(c.mpeg1);
    const QuantTables& t = tables->t;
    const uint8_t* scan = c.alternate ? ALTERNATE_SCAN : ZIGZAG_SCAN;
    const int syntax_limit = c.mpeg1 ? MPEG1_LEVEL_LIMIT : MPEG2_LEVEL_LIMIT;
    std::mt19937 rng(7 + c.mpeg1 * 2 + c.intra * 4 + c.alternate * 8);
    int lower = 0, blocks = 0;
    for (int q : {2, 8, 30, 62}) {
        for (double amplitude : {6.0, 60.0, 900.0}) {
            for (int n = 0; n < 12; ++n) {
                const Macroblock coef = random_coefficients(&rng, amplitude, c.intra);
                alignas(32) Macroblock plain{};
                int used_q = q;
                int cbp = 63;
                if (c.intra)
                    quantise_intra_c(&t, coef.data(), plain.data(), 0, &used_q);
                else
                    cbp = quantise_non_intra_c(&t, coef.data(), plain.data(), &used_q);
                alignas(32) Macroblock chosen = plain;
                const RdQuantiser r{
                    &t, scan, nonzero_mask_8x8_c, c.mpeg1, used_q, rd_lambda(used_q), c.effort};
                uint64_t masks[BLOCKS];
                std::fill(masks, masks + BLOCKS, ~uint64_t{0});
                const int out =
                    rd_quantise_macroblock(r, coef.data(), chosen.data(), c.intra, cbp, masks);
                if (c.intra && c.effort != RdEffort::TRELLIS) {
                    // The cheap choice leaves intra macroblocks alone.
                    ASSERT_EQ(chosen, plain);
                    ASSERT_EQ(out, 63);
                    continue;
                }
                for (int b = 0; b < BLOCKS; ++b) {
                    const int16_t* x = coef.data() + b * BLOCK;
                    const int16_t* p = plain.data() + b * BLOCK;
                    const int16_t* l = chosen.data() + b * BLOCK;
                    const double overhead = c.intra ? 0 : RD_CODED_BLOCK_OVERHEAD_BITS;
                    const double before =
                        written_cost(t, x, p, c.intra, c.mpeg1, scan, used_q, r.lambda, overhead);
                    const double after =
                        written_cost(t, x, l, c.intra, c.mpeg1, scan, used_q, r.lambda, overhead);
                    ASSERT_LE(after, before + 1e-6 * before)
                        << "q " << used_q << " amplitude " << amplitude << " block " << b;
                    EXPECT_NEAR(rd_block_cost(r, x, l, c.intra, overhead), after, 1e-6 * after);

                    lower += after < before - 1e-9 * before;
                    ++blocks;
                    bool any = false;
                    for (int j = 0; j < BLOCK; ++j) {
                        ASSERT_LE(std::abs(l[j]), syntax_limit);
                        if (p[j] == 0) {
                            ASSERT_EQ(l[j], 0) << "position " << j;
                        }
                        if (l[j] != 0 && (j != 0 || !c.intra)) {
                            ASSERT_EQ(l[j] < 0, x[j] < 0) << "sign at " << j;
                            any = true;
                        }
                    }
                    if (c.intra) {
                        EXPECT_EQ(l[0], p[0]) << "the intra DC stays";
                    } else {
                        EXPECT_EQ((out >> (BLOCKS - 1 - b)) & 1, any ? 1 : 0) << "block " << b;
                    }
                    // Each block chosen reports where its levels are, for the writer.
                    if (c.intra || ((cbp >> (BLOCKS - 1 - b)) & 1)) {
                        const uint64_t dc = c.intra ? 1 : 0;
                        EXPECT_EQ(masks[b], nonzero_scan_mask(l, scan, nonzero_mask_8x8_c) & ~dc)
                            << "block " << b;
                    }
                }
                if (c.intra) {
                    EXPECT_EQ(out, 63);
                }
            }
        }
    }
    // The choice does something: a good share of the blocks gets cheaper.
    if (!c.intra || c.effort == RdEffort::TRELLIS) {
        EXPECT_GT(lower, blocks / 10) << lower << " of " << blocks << " blocks cheaper";
    }
}

INSTANTIATE_TEST_SUITE_P(Syntaxes, RdQuantiseCases,
                         ::testing::Values(Case{MPEG2, false, false, RdEffort::TRELLIS},
                                           Case{MPEG2, true, false, RdEffort::TRELLIS},
                                           Case{MPEG1, false, false, RdEffort::TRELLIS},
                                           Case{MPEG1, true, false, RdEffort::TRELLIS},
                                           Case{MPEG2, false, true, RdEffort::TRELLIS},
                                           Case{MPEG2, true, true, RdEffort::TRELLIS},
                                           Case{MPEG2, false, false, RdEffort::LOWER_AND_TRIM},
                                           Case{MPEG2, true, false, RdEffort::LOWER_AND_TRIM},
                                           Case{MPEG1, false, true, RdEffort::LOWER_AND_TRIM},
                                           Case{MPEG1, true, true, RdEffort::LOWER_AND_TRIM}),
                         [](const auto& info) {
                             const Case& c = info.param;
                             return std::string(c.mpeg1 ? "Mpeg1" : "Mpeg2") +
                                    (c.intra ? "Intra" : "NonIntra") +
                                    (c.alternate ? "Alternate" : "Zigzag") +
                                    (c.effort == RdEffort::TRELLIS ? "Trellis" : "LowerAndTrim");
                         });

// The length lookup against the writer, over every run and the levels around each table's
// edges and the escape forms.
TEST(RdQuantise, CodeLengthsAreTheWritersBits) {
    for (int mpeg1 : {MPEG1, MPEG2}) {
        const int limit = mpeg1 ? MPEG1_LEVEL_LIMIT : MPEG2_LEVEL_LIMIT;
        for (int run = 0; run < BLOCK; ++run) {
            for (int m : {1, 2, 3, 5, 6, 17, 18, 19, 40, 41, 127, 128, 255, 256, 2047}) {
                if (m > limit) continue;
                for (int sign : {1, -1}) {
                    Writer out;
                    put_run_level(&out.w, run, sign * m, mpeg1);
                    EXPECT_EQ(coefficient_code_length(run, m, mpeg1),
                              static_cast<int>(bit_position(&out.w)))
                        << (mpeg1 ? "MPEG-1" : "MPEG-2") << " run " << run << " level " << sign * m;
                }
            }
        }
    }
}

RdQuantiser quantiser_for(const QuantTables& t, int q, RdEffort effort) {
    return {&t, ZIGZAG_SCAN, nonzero_mask_8x8_c, t.mpeg1_syntax, q, rd_lambda(q), effort};
}

// A lone level 1 at the last scan position pays a long escape, end of block and its share of the
// pattern for little distortion: the block goes uncoded, with its pattern bit, at either effort;
// a large level there stays.
TEST(RdQuantise, LoneHighFrequencyOneLeavesTheBlockUncoded) {
    const auto tables = make_tables(MPEG2);
    const QuantTables& t = tables->t;
    const int q = 16;
    for (RdEffort effort : {RdEffort::LOWER_AND_TRIM, RdEffort::TRELLIS}) {
        alignas(32) Macroblock coef{}, levels{};
        const int last = ZIGZAG_SCAN[63];
        // Block 0 (Y0): one coefficient just above the dead zone; block 5 (Cr): one far above.
        coef[last] = static_cast<int16_t>(q * t.non_intra_matrix[last] / 16 + 1);
        coef[5 * BLOCK + last] = static_cast<int16_t>(-12 * q * t.non_intra_matrix[last] / 16);
        int used_q = q;
        const int cbp = quantise_non_intra_c(&t, coef.data(), levels.data(), &used_q);
        ASSERT_EQ(cbp, 0b100001);
        ASSERT_EQ(levels[last], 1);
        const int out = rd_quantise_macroblock(quantiser_for(t, q, effort), coef.data(),
                                               levels.data(), false, cbp);
        EXPECT_EQ(out, 0b000001);
        EXPECT_EQ(levels[last], 0);
        EXPECT_EQ(levels[5 * BLOCK + last], -12);
    }
}

// Blocks with nothing to choose: an empty non-intra macroblock stays empty with pattern 0; an
// intra macroblock of DC levels only keeps them and codes all six blocks.
TEST(RdQuantise, EmptyBlocksStayEmpty) {
    for (int mpeg1 : {MPEG1, MPEG2}) {
        const auto tables = make_tables(mpeg1);
        const QuantTables& t = tables->t;
        for (RdEffort effort : {RdEffort::LOWER_AND_TRIM, RdEffort::TRELLIS}) {
            alignas(32) Macroblock coef{}, levels{};
            for (int b = 0; b < BLOCKS; ++b) coef[b * BLOCK + 9] = 3;  // inside the dead zone
            int q = 8;
            ASSERT_EQ(quantise_non_intra_c(&t, coef.data(), levels.data(), &q), 0);
            EXPECT_EQ(rd_quantise_macroblock(quantiser_for(t, q, effort), coef.data(),
                                             levels.data(), false, 0),
                      0);
            for (int16_t v : levels) ASSERT_EQ(v, 0);

            alignas(32) Macroblock dc{}, dc_levels{};
            for (int b = 0; b < BLOCKS; ++b) dc[b * BLOCK] = static_cast<int16_t>(100 * b + 8);
            quantise_intra_c(&t, dc.data(), dc_levels.data(), 0, &q);
            const Macroblock before = dc_levels;
            EXPECT_EQ(rd_quantise_macroblock(quantiser_for(t, q, effort), dc.data(),
                                             dc_levels.data(), true, 63),
                      63);
            EXPECT_EQ(dc_levels, before);
        }
    }
}

// The lowering slot's rule at its edge: MPEG-2, q 8, weight 16, level 2 for a coefficient of 50
// reconstructs 20, level 1 reconstructs 12, so the step adds 8 * (100 - 32) = 544 of squared
// error; it is taken for a worth above 16 * 544 only. Levels below 2 never step.
TEST(RdQuantise, LoweringStepsWhereTheWorthExceedsTheAddedError) {
    auto t = std::make_unique<QuantTables>();
    uint8_t flat[64];
    std::fill(std::begin(flat), std::end(flat), uint8_t{16});
    build_quant_tables(t.get(), flat, flat, MPEG2, 0);
    QuantiseDsp dsp;
    quantise_init(&dsp, detect_cpu_features(), 0);
    for (LowerNonIntraFn lower : {LowerNonIntraFn{lower_non_intra_c}, dsp.lower_non_intra}) {
        alignas(32) int16_t coef[BLOCK] = {}, level[BLOCK] = {};
        alignas(32) int32_t worth[BLOCK] = {};
        coef[3] = 50, level[3] = 2, worth[3] = 16 * 544;        // stays
        coef[4] = -50, level[4] = -2, worth[4] = 16 * 544 + 1;  // steps
        coef[5] = 12, level[5] = 1, worth[5] = 1 << 30;         // magnitude 1 stays
        lower(t.get(), coef, level, worth, 8);
        EXPECT_EQ(level[3], 2);
        EXPECT_EQ(level[4], -1);
        EXPECT_EQ(level[5], 1);
    }
}

// With the lowering slot every block gets the levels the plain loop chooses, over the
// quantisers and amplitudes of dense and sparse blocks, both syntaxes and scans.
TEST(RdQuantise, LoweringSlotChoosesThePlainLoopsLevels) {
    QuantiseDsp dsp;
    quantise_init(&dsp, detect_cpu_features(), 0);
    std::mt19937 rng(11);
    for (int mpeg1 : {MPEG1, MPEG2}) {
        const auto tables = make_tables(mpeg1);
        const QuantTables& t = tables->t;
        for (const uint8_t* scan : {ZIGZAG_SCAN, ALTERNATE_SCAN}) {
            for (int q : {2, 4, 8, 16, 30, 62}) {
                for (double amplitude : {60.0, 300.0, 900.0, 2000.0}) {
                    for (int n = 0; n < 8; ++n) {
                        const Macroblock coef = random_coefficients(&rng, amplitude, false);
                        alignas(32) Macroblock plain{};
                        int used_q = q;
                        const int cbp =
                            quantise_non_intra_c(&t, coef.data(), plain.data(), &used_q);
                        RdQuantiser r = quantiser_for(t, used_q, RdEffort::LOWER_AND_TRIM);
                        r.scan = scan;
                        alignas(32) Macroblock loop = plain, slot = plain;
                        const int loop_cbp =
                            rd_quantise_macroblock(r, coef.data(), loop.data(), false, cbp);
                        r.lower = dsp.lower_non_intra;
                        const int slot_cbp =
                            rd_quantise_macroblock(r, coef.data(), slot.data(), false, cbp);
                        ASSERT_EQ(slot, loop) << "q " << used_q << " amplitude " << amplitude;
                        ASSERT_EQ(slot_cbp, loop_cbp);
                    }
                }
            }
        }
    }
}

}  // namespace
