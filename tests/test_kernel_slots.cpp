// Every kernel slot the family inits fill, checked the way it is selected: the real inits run at
// each processor level this machine reaches, lowest first, and each slot a level changes is
// tested against its plain variant under the family's rules. A variant that the inits can select
// is therefore never untested, and a test list cannot drift from the selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/common/cpu_features.h"
#include "engine/common/quantiser_scale.h"
#include "engine/common/sequence.h"
#include "engine/dsp/kernels.h"
#include "engine/input/resize.h"
#include "support/machine_features.h"
#include "support/quantise_models.h"
#include "support/test_seed.h"

using namespace qv;

namespace {

// Processor levels, each adding to the one before, as processors of that generation had them.
struct Level {
    // Shown in failure messages and in the scoped trace of the level; no selection depends on it.
    const char* name;
    // Features this level permits. The tests intersect it with what the machine has, so a level
    // can come out equal to the one before it.
    CpuFeatures mask;
};
constexpr CpuFeatures SSE_LEVEL = CPU_MMX | CPU_AMD_EXT | CPU_SSE;
// The order matters: the main test compares the table of a level with that of the level run before
// it, so each mask has to contain the masks above it. A new level goes after the last one whose
// features it includes.
constexpr Level LEVELS[] = {
    {"plain", 0},
    {"mmx", CPU_MMX},
    {"amd-mmx-extensions", CPU_MMX | CPU_AMD_EXT},
    {"sse", SSE_LEVEL},
    {"sse2", SSE_LEVEL | CPU_SSE2},
    {"sse41", SSE_LEVEL | CPU_SSE2 | CPU_SSE41},
    {"avx2", SSE_LEVEL | CPU_SSE2 | CPU_SSE41 | CPU_AVX2},
};

// Runs the real selection for a feature set and returns the filled table by value. A non-zero
// reference_quantisers asks for the plain quantisers whatever the features are, which the custom
// matrices test relies on.
KernelTable table_for(CpuFeatures features, int reference_quantisers = 0) {
    KernelTable t;
    kernel_table_init(&t, features, reference_quantisers);
    return t;
}

const uint32_t SEED = qvtest::test_seed(20241224u);

// One generator serves the whole program and is seeded on first use. The values a check sees
// therefore depend on the draws made before it: repeating a failure takes the same seed and also
// the same tests and levels run in the same order.
std::mt19937& rng() {
    static std::mt19937 r(SEED);
    return r;
}

// Both ends are included, and lo must not exceed hi, as the standard distribution requires.
int random_in(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng());
}

// A buffer of samples with a 64-byte aligned start and room before and after.
struct Samples {
    // 5120 bytes. at(0) is byte 64, which keeps the 64-byte alignment, so the offset given to at()
    // is also the misalignment: at(3) lies 3 bytes past an aligned address. The 64 bytes in front
    // let a stray write before the block land in memory that the whole-buffer comparisons look at.
    alignas(64) uint8_t data[64 * 80];
    Samples() { fill(0, 255); }
    void fill(int lo, int hi) {
        for (uint8_t& v : data) v = static_cast<uint8_t>(random_in(lo, hi));
    }
    void fill_value(uint8_t v) { std::fill(std::begin(data), std::end(data), v); }
    uint8_t* at(int offset) { return data + 64 + offset; }
};

// Fills a and b with random samples, then with the extremes, and calls f after each.
template <typename F>
void over_sample_sets(Samples& a, Samples& b, F f) {
    // f runs 44 times: 40 random pairs, then the four pairings of 0 and 255. Both buffers are
    // refilled before each call, so f may overwrite them. An ASSERT that fails inside f returns
    // from that call alone, and the remaining sets still run.
    for (int i = 0; i < 40; ++i) {
        a.fill(0, 255);
        b.fill(0, 255);
        f();
    }
    // The mixed pairs give the largest differences. For a 16x16 block, 0 against 255 sums to 256 *
    // 255 = 65280, which fits an unsigned 16-bit lane but would turn negative in a signed one.
    for (int va : {0, 255})
        for (int vb : {0, 255}) {
            a.fill_value(static_cast<uint8_t>(va));
            b.fill_value(static_cast<uint8_t>(vb));
            f();
        }
}

constexpr int STRIDE = 48;  // a multiple of 16, wider than any block

// ---------------------------------------------------------------- block matching

void check_sad(Sad16x16Fn got, Sad16x16Fn want) {
    Samples ref, cur;
    over_sample_sets(ref, cur, [&] {
        // The reference starts at any of 16 alignments while the current block stays aligned. As
        // STRIDE is a multiple of 16, all rows of the current block are 16-byte aligned too, so a
        // variant may use aligned loads for it but not for the reference.
        const int offset = random_in(0, 15);
        ASSERT_EQ(got(ref.at(offset), cur.at(0), STRIDE), want(ref.at(offset), cur.at(0), STRIDE));
    });
}

void check_sad_x4(Sad16x16x4Fn got) {
    Samples ref, cur;
    over_sample_sets(ref, cur, [&] {
        // Four independent starts, so a variant cannot get by with assuming that the candidates
        // share an alignment or lie a fixed distance apart.
        const uint8_t* refs[4] = {ref.at(random_in(0, 31)), ref.at(random_in(0, 31)),
                                  ref.at(random_in(0, 31)), ref.at(0)};
        refs[2] = refs[1];  // the same block twice
        // A sum of absolute differences is never negative, so a cost the kernel fails to write
        // stays at -1 and cannot match.
        int costs[4] = {-1, -1, -1, -1};
        got(refs, cur.at(0), STRIDE, costs);
        // The reference is the plain single-block kernel, called once per candidate; the
        // four-candidate kernel has to agree with four separate calls.
        for (int k = 0; k < 4; ++k) ASSERT_EQ(costs[k], sad_16x16_c(refs[k], cur.at(0), STRIDE));
    });
}

// Any start and any stride, the rows of a quarter-size picture.
void check_sad_row8(Sad4x4Row8Fn got) {
    Samples ref, cur;
    over_sample_sets(ref, cur, [&] {
        // Strides 4 and 7 are shorter than the span of samples that one row of positions covers,
        // so rows overlap in memory. A variant must step by the stride as given and cannot assume
        // a multiple of 8 or 16.
        for (int stride : {4, 7, 48, 192}) {
            const uint8_t* r = ref.at(random_in(0, 63));
            const uint8_t* c = cur.at(random_in(0, 63));
            int costs[ROW_SAD_POSITIONS], want[ROW_SAD_POSITIONS];
            // The plain kernel fills want completely, while costs starts at -1 so that a position
            // left out by the variant shows up as a mismatch.
            std::fill(std::begin(costs), std::end(costs), -1);
            got(r, c, stride, costs);
            sad_4x4_row8_c(r, c, stride, want);
            for (int k = 0; k < ROW_SAD_POSITIONS; ++k) ASSERT_EQ(costs[k], want[k]) << stride;
        }
    });
}

// Both blocks at any address, strides of chroma and luma planes.
void check_residual_sads(const BlockMatchDsp& k) {
    Samples a, b;
    over_sample_sets(a, b, [&] {
        for (int stride : {16, 24, 48}) {
            const uint8_t* pa = a.at(random_in(0, 15));
            const uint8_t* pb = b.at(random_in(0, 15));
            ASSERT_EQ(k.sad_8x8(pa, pb, stride), sad_8x8_c(pa, pb, stride)) << stride;
            ASSERT_EQ(k.sad_16x8(pa, pb, stride), sad_16x8_c(pa, pb, stride)) << stride;
            // As in the other cost checks, -1 marks a quadrant that was not written. The message
            // gives the stride and then the quadrant index.
            int got[4] = {-1, -1, -1, -1}, want[4];
            k.sad_quadrants_16x16(pa, pb, stride, got);
            sad_quadrants_16x16_c(pa, pb, stride, want);
            for (int q = 0; q < 4; ++q) ASSERT_EQ(got[q], want[q]) << stride << " " << q;
        }
    });
}

// Rows of any length and stride, from any start.
void check_shrink(Shrink4x4Fn got) {
    Samples src, unused;
    over_sample_sets(src, unused, [&] {
        for (int stride : {4, 13, 48, 720}) {
            // n counts output samples, each taking 4 source samples, so n * 4 must fit in a row:
            // stride 13 allows up to 3. For stride 720 the count is capped at 16, which keeps the
            // output inside the 32-byte buffers and leaves bytes behind it.
            const int n = stride == 720 ? random_in(1, 16) : random_in(1, stride / 4);
            const uint8_t* from = src.at(random_in(0, 63));
            uint8_t out[32], want[32];
            // Both outputs start with the same filler and are compared over all 32 bytes, not just
            // the first n, so a vector store that runs past the row is caught.
            std::fill(std::begin(out), std::end(out), uint8_t{0x5A});
            std::fill(std::begin(want), std::end(want), uint8_t{0x5A});
            got(from, stride, out, n);
            shrink_4x4_c(from, stride, want, n);
            ASSERT_EQ(0, std::memcmp(out, want, sizeof out)) << stride << " " << n;
        }
    });
}

void check_bidir(SadBidir16x16Fn got, SadBidir16x16Fn want) {
    Samples a, b;
    // over_sample_sets drives two buffers, so the third is refilled with random samples inside
    // each call. The extreme passes thus combine flat references with a random current block.
    Samples cur;
    over_sample_sets(a, b, [&] {
        cur.fill(0, 255);
        const int oa = random_in(0, 15), ob = random_in(0, 15);
        ASSERT_EQ(got(a.at(oa), b.at(ob), cur.at(0), STRIDE),
                  want(a.at(oa), b.at(ob), cur.at(0), STRIDE));
    });
}

void check_deviation(MeanAbsDeviation16x16Fn got, MeanAbsDeviation16x16Fn want) {
    Samples a, unused;
    // The second buffer only satisfies the helper's signature. The four extreme passes become flat
    // blocks of 0 and 255, each met twice.
    over_sample_sets(a, unused, [&] { ASSERT_EQ(got(a.at(0), STRIDE), want(a.at(0), STRIDE)); });
}

// ---------------------------------------------------------------- transforms

using Block = std::array<int16_t, 64>;

// Values lie in -limit..limit, both ends included. A limit of 255 gives the full range of
// differences between two 8-bit samples.
Block random_samples_block(int limit) {
    Block b;
    for (int16_t& v : b) v = static_cast<int16_t>(random_in(-limit, limit));
    return b;
}

// 204 blocks: 200 random ones alternating between small (40) and full range (255), three flat
// ones, and a checkerboard. Flat blocks put all energy in one coefficient, and the checkerboard
// drives the highest frequencies as hard as sample differences can.
std::vector<Block> forward_inputs() {
    std::vector<Block> out;
    for (int i = 0; i < 200; ++i) out.push_back(random_samples_block(i % 2 ? 255 : 40));
    for (int v : {255, -255, 0}) {
        Block b;
        b.fill(static_cast<int16_t>(v));
        out.push_back(b);
    }
    Block checker;
    // Adding the row number i / 8 flips the pattern from row to row: entry 0 gives 0 and so -255,
    // entry 1 gives 1 and so 255, entry 8 gives 8 + 1 = 9 and so 255. Neighbours differ both
    // across and down.
    for (int i = 0; i < 64; ++i) checker[i] = static_cast<int16_t>(((i + i / 8) & 1) ? 255 : -255);
    out.push_back(checker);
    return out;
}

// Within `bound` of the plain variant in every coefficient.
void expect_within(const Block& got, const Block& want, int bound) {
    // The ASSERT leaves this helper at the first bad position, so a failing block reports one
    // coefficient; the caller goes on with its other comparisons.
    for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(got[i] - want[i]), bound) << "position " << i;
}

// Within the rules' bound of the plain variant; a variant of a level above SSE2 gives exactly
// the results of the level's SSE2 selection, which it replaces (the streams must not change).
void check_fdct(Fdct8x8Fn got, CpuFeatures f) {
    // Removing the two higher sets from f gives the table this machine would use at SSE2. Below
    // SSE2 the pointer is null and the exact comparison is skipped; it is skipped as well when the
    // variant under test is that SSE2 selection itself.
    const Fdct8x8Fn sse2 =
        (f & CPU_SSE2) ? table_for(f & ~(CPU_SSE41 | CPU_AVX2)).dct.fdct_8x8 : nullptr;
    for (const Block& in : forward_inputs()) {
        // The transforms work in place, so each variant gets its own copy of the input, aligned to
        // 16 bytes.
        alignas(16) Block a = in, b = in;
        got(a.data());
        fdct_8x8_c(b.data());
        // Two separate demands: closeness to the plain transform, where rounding may differ by up
        // to 2, and below it bit equality with the SSE2 selection. A new faster variant that
        // merely stays within 2 still fails the second.
        expect_within(a, b, 2);
        if (sse2 && sse2 != got) {
            alignas(16) Block c = in;
            sse2(c.data());
            ASSERT_EQ(a, c);
        }
    }
}

// The transform of real sample blocks: the inverse input of the coder. As with the forward
// transform, a variant above SSE2 reproduces the level's SSE2 selection exactly.
void check_idct(Idct8x8Fn got, CpuFeatures f) {
    const Idct8x8Fn sse2 =
        (f & CPU_SSE2) ? table_for(f & ~(CPU_SSE41 | CPU_AVX2)).dct.idct_8x8 : nullptr;
    for (const Block& in : forward_inputs()) {
        alignas(16) Block coef = in;
        // The plain forward transform makes the coefficients for all variants, so any difference
        // found here comes from the inverse alone and not from the forward variant chosen for the
        // level.
        fdct_8x8_c(coef.data());
        alignas(16) Block a = coef, b = coef;
        got(a.data());
        idct_8x8_c(b.data());
        // The bound is tighter than for the forward transform: one sample step at most.
        expect_within(a, b, 1);
        if (sse2 && sse2 != got) {
            alignas(16) Block c = coef;
            sse2(c.data());
            ASSERT_EQ(a, c);
        }
    }
}

// ---------------------------------------------------------------- block difference

void check_sub(SubBlockFn got, SubBlockFn want) {
    Samples pred, cur;
    over_sample_sets(pred, cur, [&] {
        // Each variant writes into its own zeroed block, so a coefficient that one of them leaves
        // out shows as 0 against the value of the other. The sources start at offsets 3 and 5, so
        // neither is aligned and their misalignments differ.
        Block a{}, b{};
        got(pred.at(3), cur.at(5), STRIDE, a.data());
        want(pred.at(3), cur.at(5), STRIDE, b.data());
        ASSERT_EQ(a, b);
    });
}

void check_add(AddBlockFn got, AddBlockFn want) {
    Samples pred, rec_a;
    over_sample_sets(pred, rec_a, [&] {
        // The second destination is copied before either kernel runs, so both start from identical
        // contents. Comparing the whole buffers then covers the block and also the bytes around
        // it.
        Samples rec_b = rec_a;
        // About half of the blocks use the full range, which pushes many sums beyond 0..255 and so
        // tests saturation; those within 300 leave more results inside the range, where a wrong
        // addition is not hidden by clipping.
        const Block block = random_samples_block(random_in(0, 1) ? 2048 : 300);
        Block clamped = block;
        // random_samples_block includes +2048, one more than a 12-bit signed value can hold. The
        // clamp turns just that value into 2047 and leaves the rest as drawn.
        for (int16_t& v : clamped) v = static_cast<int16_t>(std::clamp<int>(v, -2048, 2047));
        got(pred.at(1), rec_a.at(7), STRIDE, clamped.data());
        want(pred.at(1), rec_b.at(7), STRIDE, clamped.data());
        ASSERT_EQ(0, std::memcmp(rec_a.data, rec_b.data, sizeof rec_a.data));
    });
}

// ---------------------------------------------------------------- quantisers

using qvtest::Macroblock;

// density is the chance that a coefficient is drawn at all; the others stay 0 from the
// initialiser. A drawn value can itself be 0, so density 1.0 does not promise a macroblock without
// zeros.
Macroblock random_macroblock(int limit, double density) {
    Macroblock m{};
    std::bernoulli_distribution present(density);
    for (int16_t& v : m)
        if (present(rng())) v = static_cast<int16_t>(random_in(-limit, limit));
    return m;
}

// The matrix is built on first use and lives until the program ends, so the returned pointer stays
// valid for any table built from it.
const uint8_t* flat_matrix() {
    static const std::array<uint8_t, 64> m = [] {
        std::array<uint8_t, 64> a;
        a.fill(16);
        return a;
    }();
    return m.data();
}

struct TablesPair {
    QuantTables level;  // in the form the level's kernels read, as the engine builds them
    QuantTables plain;  // the plain form of the reference variants
};

// Both tables describe the same matrices and the same standard and differ only in the feature set
// they are built for. A kernel must be given the table built for its own features: the level's
// kernel reads level, the plain one reads plain.
std::unique_ptr<TablesPair> tables(CpuFeatures f, bool mpeg1) {
    auto t = std::make_unique<TablesPair>();
    build_quant_tables(&t->level, DEFAULT_INTRA_MATRIX, flat_matrix(), mpeg1, f);
    build_quant_tables(&t->plain, DEFAULT_INTRA_MATRIX, flat_matrix(), mpeg1, 0);
    return t;
}

// Every quantiser a stream can carry: the even ones of the linear scale, 2..62, and in MPEG-2
// the entries of the non-linear scale, 1..112 (odd ones and those above 62 included).
const std::vector<int>& stream_quantisers(bool mpeg1) {
    // Two lists, built once: index 0 for MPEG-2 and index 1 for MPEG-1. The set removes values
    // that both scales contain and sorts the rest, so each quantiser appears once in the MPEG-2
    // list.
    static const std::vector<int> lists[2] = {[] {
                                                  std::set<int> all;
                                                  for (int q = 2; q <= MAX_QUANTISER; q += 2)
                                                      all.insert(q);
                                                  // Codes run from 1 to 31; entry 0 of the table is
                                                  // left out.
                                                  for (int code = 1; code <= 31; ++code)
                                                      all.insert(NON_LINEAR_QUANTISER[code]);
                                                  return std::vector<int>(all.begin(), all.end());
                                              }(),
                                              [] {
                                                  std::vector<int> even;
                                                  for (int q = 2; q <= MAX_QUANTISER; q += 2)
                                                      even.push_back(q);
                                                  return even;
                                              }()};
    return lists[mpeg1 ? 1 : 0];
}

// Every stream quantiser twice and more, over the cases of one variant.
int quantiser_cases(bool mpeg1) {
    // Three passes over the list. With the 31 even quantisers of MPEG-1 that makes 93 cases, and
    // since 31 leaves remainder 1 when divided by 3, each q meets the i % 3 choice of the callers
    // in all three states: once sparse, twice dense.
    return 3 * static_cast<int>(stream_quantisers(mpeg1).size());
}

// The forward variants follow the arithmetic of their tables' form exactly; for q outside
// their range they are the plain variants.
void check_quantise_intra(QuantiseIntraFn got, CpuFeatures f) {
    for (bool mpeg1 : {true, false}) {
        // The tables are built once per standard and shared by all its cases, so a kernel has to
        // leave them unchanged for the later cases to mean anything.
        const auto t = tables(f, mpeg1);
        const std::vector<int>& qs = stream_quantisers(mpeg1);
        for (int i = 0; i < quantiser_cases(mpeg1); ++i) {
            // q walks the list while p cycles through 0..3. With 31 quantisers, cases i, i + 31
            // and i + 62 bring the same q together with three different values of p.
            const int q = qs[static_cast<size_t>(i) % qs.size()], p = i % 4;
            const Macroblock coef = random_macroblock(2047, i % 3 ? 1.0 : 0.2);
            // The kernels receive copies of the input, while coef stays untouched for the model.
            // The 32-byte alignment allows variants that load whole 256-bit registers with aligned
            // access.
            alignas(32) Macroblock in = coef, out{}, plain_in = coef, plain_out{};
            // The quantiser is passed by address, so a kernel is able to change it. For these
            // coefficients it must come back as it went in.
            int quantiser = q;
            got(&t->level, in.data(), out.data(), p, &quantiser);
            ASSERT_EQ(quantiser, q);
            // Inside this range the expected result comes from a model that reads the same level
            // tables and follows their form, given by mmx_form. Outside it, as for q = 1 of the
            // non-linear scale, the plain kernel with the plain tables decides.
            if (q >= 2 && q < WEIGHT_PRODUCT_ENTRIES) {
                ASSERT_EQ(out,
                          qvtest::model_quantise_intra(t->level, coef, p, q, t->level.mmx_form))
                    << "q " << q << " p " << p;
            } else {
                int plain_q = q;
                quantise_intra_c(&t->plain, plain_in.data(), plain_out.data(), p, &plain_q);
                ASSERT_EQ(out, plain_out) << "q " << q << " p " << p;
            }
        }
    }
}

void check_quantise_non_intra(QuantiseNonIntraFn got, CpuFeatures f) {
    for (bool mpeg1 : {true, false}) {
        const auto t = tables(f, mpeg1);
        const std::vector<int>& qs = stream_quantisers(mpeg1);
        for (int i = 0; i < quantiser_cases(mpeg1); ++i) {
            const int q = qs[static_cast<size_t>(i) % qs.size()];
            const Macroblock coef = random_macroblock(2047, i % 3 ? 1.0 : 0.05);
            alignas(32) Macroblock in = coef, out{}, plain_in = coef, plain_out{};
            // want_cbp is filled by whichever reference applies, the model or the plain kernel.
            // The returned pattern is compared apart from the levels, because a variant can get
            // the levels right and still report the wrong coded blocks.
            int quantiser = q, want_cbp = 0;
            const int cbp = got(&t->level, in.data(), out.data(), &quantiser);
            Macroblock want{};
            if (q >= 2 && q < WEIGHT_PRODUCT_ENTRIES) {
                want = qvtest::model_quantise_non_intra(t->level, coef, q, t->level.mmx_form,
                                                        &want_cbp);
            } else {
                // The plain kernel gets its own quantiser variable, so a change it made could not
                // hide one made by the variant.
                int plain_q = q;
                want_cbp =
                    quantise_non_intra_c(&t->plain, plain_in.data(), plain_out.data(), &plain_q);
                want = plain_out;
            }
            ASSERT_EQ(quantiser, q);
            ASSERT_EQ(out, want) << "q " << q;
            ASSERT_EQ(cbp, want_cbp) << "q " << q;
        }
    }
}

// The inverse variants reconstruct exactly what a conforming decoder does, as the plain ones.
void check_dequantise_intra(DequantiseIntraFn got, CpuFeatures f) {
    for (bool mpeg1 : {true, false}) {
        const auto t = tables(f, mpeg1);
        // Levels are drawn up to the limit of the standard in use, so products near the top of the
        // range occur and the saturation of the reconstruction has to agree as well.
        const int limit = mpeg1 ? MPEG1_LEVEL_LIMIT : MPEG2_LEVEL_LIMIT;
        const std::vector<int>& qs = stream_quantisers(mpeg1);
        for (int i = 0; i < quantiser_cases(mpeg1); ++i) {
            const int q = qs[static_cast<size_t>(i) % qs.size()], p = i % 4;
            alignas(32) Macroblock level = random_macroblock(limit, i % 2 ? 1.0 : 0.1), a{}, b{};
            got(&t->level, level.data(), a.data(), p, q);
            // Inverse results have no tolerance and no separate model: the variant with its own
            // table form must equal the plain kernel with plain tables, coefficient for
            // coefficient.
            dequantise_intra_c(&t->plain, level.data(), b.data(), p, q);
            ASSERT_EQ(a, b) << "q " << q << " p " << p;
        }
    }
}

void check_dequantise_non_intra(DequantiseNonIntraFn got, CpuFeatures f) {
    for (bool mpeg1 : {true, false}) {
        const auto t = tables(f, mpeg1);
        const int limit = mpeg1 ? MPEG1_LEVEL_LIMIT : MPEG2_LEVEL_LIMIT;
        const std::vector<int>& qs = stream_quantisers(mpeg1);
        for (int i = 0; i < quantiser_cases(mpeg1); ++i) {
            // The coded block pattern has one bit per block, the first block in the highest: cbp
            // 33 is binary 100001, which keeps blocks 0 and 5 and clears blocks 1 to 4. Pattern 0
            // leaves the macroblock all zero.
            const int cbp = i % 64;
            const int q = qs[static_cast<size_t>(i) % qs.size()];
            // Odd patterns get dense levels and even ones sparse levels, since the choice depends
            // on the lowest bit. The next loop then clears the blocks whose bit is not set.
            alignas(32) Macroblock level = random_macroblock(limit, cbp % 2 ? 1.0 : 0.1), a{}, b{};
            // Uncoded blocks carry no levels.
            for (int blk = 0; blk < 6; ++blk)
                if (!(cbp & (1 << (5 - blk)))) std::fill_n(level.data() + 64 * blk, 64, 0);
            // Both kernels receive the pattern and may skip uncoded blocks. The outputs start at
            // zero, so a skipped block and one reconstructed from zero levels can be compared
            // alike.
            got(&t->level, level.data(), a.data(), q, cbp);
            dequantise_non_intra_c(&t->plain, level.data(), b.data(), q, cbp);
            ASSERT_EQ(a, b) << "cbp " << cbp << " q " << q;
        }
    }
}

// Random levels (dense and sparse, at the level limit and small), coefficients near them, the
// extremes of 16-bit values, random matrices and worths over every magnitude a product reaches.
void check_lower_non_intra(LowerNonIntraFn got) {
    for (bool mpeg1 : {true, false}) {
        auto t = std::make_unique<QuantTables>();
        std::array<uint8_t, 64> non_intra;
        // Weights start at 1, so the tables are never built from a zero weight.
        for (uint8_t& w : non_intra) w = static_cast<uint8_t>(random_in(1, 255));
        // Built with no features, and the same table goes to the variant and to the plain kernel.
        // Unlike the other quantiser slots, this one reads the plain form at every level.
        build_quant_tables(t.get(), DEFAULT_INTRA_MATRIX, non_intra.data(), mpeg1, 0);
        const int limit = mpeg1 ? MPEG1_LEVEL_LIMIT : MPEG2_LEVEL_LIMIT;
        std::vector<int> qs = stream_quantisers(mpeg1);
        qs.push_back(127);  // beyond the vector range: the plain variant's
        for (int i = 0; i < 4 * quantiser_cases(mpeg1); ++i) {
            const int q = qs[static_cast<size_t>(i) % qs.size()];
            Macroblock level = random_macroblock(i % 2 ? limit : 6, i % 3 ? 1.0 : 0.2);
            Macroblock coef = random_macroblock(2048, 1.0);
            // Every fourth case puts the coefficients within one q of their reconstructed place,
            // where the choice between neighbouring levels is close. Such an i is even, so the
            // levels were drawn within 6, and even q = 127 gives at most 6 * 127 + 127 = 889,
            // which fits 16 bits.
            for (int j = 0; j < 64; ++j)
                if (i % 4 == 0) coef[j] = static_cast<int16_t>(level[j] * q + random_in(-q, q));
            // Every seventeenth case overrides both arrays with the ends of the 16-bit range. The
            // periods 2 and 3 differ, so all four pairings of the two extremes occur. -32768
            // matters in particular, as its absolute value does not fit in 16 bits.
            if (i % 17 == 0) {
                for (int j = 0; j < 64; ++j) {
                    coef[j] = j % 2 ? int16_t{32767} : int16_t{-32768};
                    level[j] = j % 3 ? int16_t{-32768} : int16_t{32767};
                }
            }
            alignas(32) int32_t worth[64];
            for (int32_t& w : worth)
                w = (random_in(0, 1) ? -1 : 1) * static_cast<int32_t>(1u << random_in(0, 30));
            // The kernel changes the levels in place, so each variant gets a copy and level keeps
            // the original values.
            alignas(32) Macroblock a = level, b = level;
            got(t.get(), coef.data(), a.data(), worth, q);
            lower_non_intra_c(t.get(), coef.data(), b.data(), worth, q);
            ASSERT_TRUE(std::equal(a.begin(), a.begin() + 64, b.begin()))
                << "q " << q << " case " << i << (mpeg1 ? " MPEG-1" : " MPEG-2");
            // The kernel handles one block of 64, but the array holds a whole macroblock. The
            // entries behind the first block must still equal the input, which exposes a store
            // that runs on.
            ASSERT_TRUE(std::equal(a.begin() + 64, a.end(), level.begin() + 64))
                << "wrote past the block";
        }
    }
}

// ---------------------------------------------------------------- prediction and copies

void check_block_copy(BlockCopyFn got, BlockCopyFn want) {
    Samples src, dst_a;
    over_sample_sets(src, dst_a, [&] {
        // Taken before the calls so that both destinations begin with the same random samples. The
        // averaging kernels depend on that, because they combine the source with what the
        // destination already holds.
        Samples dst_b = dst_a;
        const int offset = random_in(0, 15);
        got(src.at(offset), dst_a.at(0), STRIDE);
        want(src.at(offset), dst_b.at(0), STRIDE);
        ASSERT_EQ(0, std::memcmp(dst_a.data, dst_b.data, sizeof dst_a.data));
    });
}

// Every phase, luminance and chrominance widths, from any address.
void check_field_block(FieldBlockFn got) {
    Samples src, dst_a;
    over_sample_sets(src, dst_a, [&] {
        for (int width : {16, 8})
            for (int phase = 0; phase < 4; ++phase) {
                // A fresh copy for each phase, because dst_a still carries the output of the
                // earlier widths and phases. Without it the two buffers could differ for reasons
                // that have nothing to do with the current call.
                Samples dst_b = dst_a;
                const int offset = random_in(0, 15);
                // The two bits of phase become the last two arguments: phase 1 passes 1 and 0,
                // phase 2 passes 0 and 1, phase 3 sets both. The height is 8 rows for both widths.
                got(src.at(offset), dst_a.at(0), STRIDE, width, 8, phase & 1, phase >> 1);
                field_block_c(src.at(offset), dst_b.at(0), STRIDE, width, 8, phase & 1,
                              phase >> 1);
                ASSERT_EQ(0, std::memcmp(dst_a.data, dst_b.data, sizeof dst_a.data))
                    << width << " " << phase;
            }
    });
}

// The blend variants round differently (see deinterlace.h), by at most 2.
void check_blend(BlendCopyLumaFn got) {
    constexpr int W = 48, H = 20;
    Samples src, unused;
    over_sample_sets(src, unused, [&] {
        std::vector<uint8_t> a(W * H, 1), b(W * H, 2);
        got(a.data(), src.at(0), W, H);
        blend_copy_luma_c(b.data(), src.at(0), W, H);
        for (int i = 0; i < W * H; ++i) {
            ASSERT_LE(std::abs(a[i] - b[i]), 2) << i;
            // The last two rows have no tolerance: from index 48 * 18 = 864 onwards the output
            // must equal the source sample for sample.
            if (i >= W * (H - 2)) {
                ASSERT_EQ(a[i], src.at(0)[i]) << "unfiltered last rows";
            }
        }
    });
}

void check_copy_plane(CopyPlaneFn got) {
    Samples src, unused;
    // 999 is no multiple of 8 or 16, so a vector copy needs a tail: 62 groups of 16 make 992, and
    // 7 bytes remain. The thousandth byte is a guard that must keep its 7.
    std::vector<uint8_t> a(1000, 7);
    got(a.data(), src.at(0), 999);
    ASSERT_EQ(0, std::memcmp(a.data(), src.at(0), 999));
    ASSERT_EQ(a[999], 7);
}

void check_half_sample(HalfSamplePlanesFn got, int width, int height) {
    std::vector<uint8_t, std::allocator<uint8_t>> unused;
    for (int i = 0; i < 6; ++i) {
        // The buffers are static and sized for the larger of the two formats in use, 64 by 32,
        // plus a spare row or more. A bigger width or height in the slot list needs bigger arrays
        // here.
        alignas(16) static uint8_t src[64 * 34];
        alignas(16) static uint8_t a[3][64 * 33];
        alignas(16) static uint8_t b[3][64 * 33];
        // One row more than the height is filled, because samples halfway between rows need the
        // row below the last one. Four pictures are random, the fifth is all 0 and the sixth all
        // 255.
        for (int k = 0; k < width * (height + 1); ++k)
            src[k] = static_cast<uint8_t>(i < 4 ? random_in(0, 255) : (i == 4 ? 0 : 255));
        got(a[0], a[1], a[2], src, width, height);
        half_sample_planes_c(b[0], b[1], b[2], src, width, height);
        for (int p = 0; p < 3; ++p)
            ASSERT_EQ(0, std::memcmp(a[p], b[p], static_cast<size_t>(width) * height)) << p;
    }
}

// ---------------------------------------------------------------- activity and masks

void check_variance(BlockVarianceFn got, BlockVarianceFn want) {
    Samples a, unused;
    over_sample_sets(a, unused, [&] {
        // Only eight alignments are tried, and both kernels read from the same address.
        const int offset = random_in(0, 7);
        ASSERT_EQ(got(a.at(offset), STRIDE), want(a.at(offset), STRIDE));
    });
}

void check_nonzero_mask(NonzeroMaskFn got) {
    for (int i = 0; i < 200; ++i) {
        Block b{};
        // Densities run through 0, 0.25, 0.5, 0.75 and 1, so empty and completely full blocks both
        // come up regularly.
        const double density = (i % 5) / 4.0;
        std::bernoulli_distribution present(density);
        // Setting the lowest bit makes the value odd and thus never zero, so the density is exact
        // in what it marks. The range shrinks only at its lower end, where -2048 becomes -2047.
        for (int16_t& v : b)
            if (present(rng())) v = static_cast<int16_t>(random_in(-2048, 2047) | 1);
        // One block of nothing but the lowest 16-bit value. It has no positive counterpart, so a
        // variant that takes absolute values or narrows to bytes carelessly would lose it.
        if (i == 7) b.fill(-32768);
        ASSERT_EQ(got(b.data()), nonzero_mask_8x8_c(b.data()));
    }
}

// ---------------------------------------------------------------- input rows

void check_rgb_row(RgbRowFn got, int bytes_per_pixel) {
    Samples src, unused;
    over_sample_sets(src, unused, [&] {
        const int n = random_in(1, 70);
        // The reference always reads three bytes per pixel. For four-byte pixels this copy drops
        // the fourth byte, so the variant has to ignore it; for three-byte pixels it is a plain
        // copy.
        std::vector<uint8_t> packed(3 * n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) packed[3 * i + c] = src.at(0)[bytes_per_pixel * i + c];
        // The three output rows share one vector with a guard byte after each. For n = 5 luma
        // takes 0..4, the guards are 5, 11 and 17, and the chroma rows take 6..10 and 12..16. One
        // comparison then checks values and overruns together.
        std::vector<uint8_t> a(3 * n + 3, 9), b(3 * n + 3, 9);
        got(src.at(0), n, a.data(), a.data() + n + 1, a.data() + 2 * n + 2);
        rgb24_to_ycc_row_c(packed.data(), n, b.data(), b.data() + n + 1, b.data() + 2 * n + 2);
        ASSERT_EQ(a, b) << "n " << n;
    });
}

void check_packed422_row(Packed422RowFn got) {
    Samples src, unused;
    over_sample_sets(src, unused, [&] {
        const int n = random_in(1, 70);
        const bool chroma = random_in(0, 1) == 1;
        // YUY2 and UYVY byte positions of Y, U and V.
        static constexpr int OFFSETS[2][3] = {{0, 1, 3}, {1, 0, 2}};
        for (const int* o : OFFSETS) {
            // Luma has n samples and each chroma row (n + 1) / 2, again with guard bytes between.
            // For n = 5 luma takes 0..4, Cb 6..8 and Cr 10..12 of 14 bytes, so 5, 9 and 13 are
            // guards.
            std::vector<uint8_t> a(2 * n + 4, 9), b(2 * n + 4, 9);
            // Null chroma pointers ask for luma alone. The chroma part of the vector must then
            // keep its filler of 9, since the plain kernel leaves it so too.
            uint8_t* cb_a = chroma ? a.data() + n + 1 : nullptr;
            uint8_t* cr_a = chroma ? a.data() + n + 1 + (n + 1) / 2 + 1 : nullptr;
            uint8_t* cb_b = chroma ? b.data() + n + 1 : nullptr;
            uint8_t* cr_b = chroma ? b.data() + n + 1 + (n + 1) / 2 + 1 : nullptr;
            got(src.at(0), n, o[0], o[1], o[2], a.data(), cb_a, cr_a);
            packed422_row_c(src.at(0), n, o[0], o[1], o[2], b.data(), cb_b, cr_b);
            ASSERT_EQ(a, b) << "n " << n;
        }
    });
}

// ---------------------------------------------------------------- resizer rows

// The row kernels serve the resizer's vector path together: whole pictures resized with them
// equal the plain path's, for both filters.
void check_resize_rows(const ResizeRowDsp& rows) {
    // The kernels are tried through the resizer rather than called directly, so a level has to
    // fill all four or none. This ASSERT also ends the check before a null kernel could reach the
    // resizer.
    ASSERT_TRUE(rows.bilinear_h && rows.bilinear_v && rows.cubic_h && rows.cubic_v)
        << "the vector path takes all four row kernels";
    struct Size {
        int w_in, h_in, w_out, h_out;
    };
    // One size grows both ways, one shrinks both ways from odd dimensions, and one shrinks across
    // while growing down. The inner loop's feature set is what picks the filter.
    for (const Size s : {Size{176, 120, 352, 288}, Size{353, 241, 176, 144}, Size{64, 64, 48, 200}})
        for (CpuFeatures filter : {CPU_MMX, CPU_MMX | CPU_SSE}) {
            // Chroma planes round up for odd sizes: 353 by 241 luma gives 177 by 121 chroma.
            const int cw = (s.w_in + 1) / 2, ch = (s.h_in + 1) / 2;
            std::vector<uint8_t> y(static_cast<size_t>(s.w_in) * s.h_in), cb(size_t(cw) * ch),
                cr(cb.size());
            for (auto* p : {&y, &cb, &cr})
                for (uint8_t& v : *p) v = static_cast<uint8_t>(random_in(0, 255));
            const int64_t luma = int64_t{s.w_out} * s.h_out, chroma = luma;
            // The two states are opened with the same arguments except the row kernels. An empty
            // ResizeRowDsp gives the plain path, so any difference in the pictures comes from the
            // row kernels.
            ResizeState plain, vector;
            ASSERT_EQ(resize_open(&plain, s.w_in, s.h_in, s.w_out, s.h_out, luma, chroma, filter,
                                  ResizeRowDsp{}),
                      0);
            ASSERT_EQ(
                resize_open(&vector, s.w_in, s.h_in, s.w_out, s.h_out, luma, chroma, filter, rows),
                0);
            const PlaneSet in{y.data(), cb.data(), cr.data()};
            // Nothing is allocated for the output here: the planes start as null and
            // resize_picture fills in their addresses. They are compared before the states are
            // closed, and that order should be kept.
            PlaneSet a{}, b{};
            ASSERT_EQ(resize_picture(&vector, &in, &a), 0);
            ASSERT_EQ(resize_picture(&plain, &in, &b), 0);
            const size_t chroma_out = size_t((s.w_out + 1) / 2) * ((s.h_out + 1) / 2);
            EXPECT_EQ(0, std::memcmp(a.y, b.y, size_t(luma)));
            EXPECT_EQ(0, std::memcmp(a.cb, b.cb, chroma_out));
            EXPECT_EQ(0, std::memcmp(a.cr, b.cr, chroma_out));
            resize_close(&plain);
            resize_close(&vector);
        }
}

// ---------------------------------------------------------------- scaler rows

// Random rows and Lanczos-like weights (negative lobes, summing to one, their magnitudes small
// enough that the filtered rows stay 16-bit as the family requires) at tap counts the scaler uses
// (groups of eight) and others (which the vector kernels hand to the plain ones), lengths with
// and without a tail.
std::vector<int16_t> scale_weights(int n, int taps) {
    std::vector<int16_t> w(static_cast<size_t>(n) * taps);
    for (int k = 0; k < n; ++k) {
        // The first weight takes whatever the others leave of 16384, which stands for one. The
        // others sum to between -4000 and 8000 whatever the tap count, so the first stays within
        // 8384..20384 and fits 16 bits. With one tap the loop does not run and the weight is
        // 16384.
        int sum = 0;
        for (int t = 1; t < taps; ++t) {
            const int v = random_in(-4000 / taps, 8000 / taps);
            w[static_cast<size_t>(k) * taps + t] = static_cast<int16_t>(v);
            sum += v;
        }
        w[static_cast<size_t>(k) * taps] =
            static_cast<int16_t>(std::clamp(16384 - sum, -32768, 32767));
    }
    return w;
}

void check_scale_h(ScaleRowH fn) {
    for (int taps : {8, 16, 24, 64, 7, 3})
        for (int n : {1, 4, 13, 360}) {
            // The row is wide enough that each window of taps can end inside it. For 13 outputs
            // and 8 taps the width is 61, the largest base is 53, and the last sample read is
            // number 60.
            const int width = n + taps + 40;
            std::vector<uint8_t> src(static_cast<size_t>(width));
            for (uint8_t& v : src) v = static_cast<uint8_t>(random_in(0, 255));
            std::vector<int32_t> base(static_cast<size_t>(n));
            // The starts are random and not sorted, so a variant may not assume that they increase
            // from one output to the next.
            for (int32_t& b : base) b = random_in(0, width - taps);
            const std::vector<int16_t> w = scale_weights(n, taps);
            std::vector<int16_t> a(static_cast<size_t>(n)), b(a.size());
            fn(src.data(), base.data(), w.data(), taps, n, a.data());
            // EXPECT rather than ASSERT, here and in the vertical check, lets the other tap counts
            // and lengths run on after a mismatch.
            scale_h_c(src.data(), base.data(), w.data(), taps, n, b.data());
            EXPECT_EQ(a, b) << taps << " taps, " << n << " outputs";
        }
}

void check_scale_v(ScaleRowV fn) {
    for (int taps : {1, 2, 7, 8, 24, 64})
        for (int n : {1, 8, 13, 360}) {
            // Filtered rows in the range a horizontal pass gives: 64 times -40 .. 300.
            std::vector<std::vector<int16_t>> rows(static_cast<size_t>(taps));
            std::vector<const int16_t*> pointers;
            for (auto& r : rows) {
                r.resize(static_cast<size_t>(n));
                for (int16_t& v : r) v = static_cast<int16_t>(random_in(-40 * 64, 300 * 64));
                // The address is taken after the row got its final size, since resizing may move
                // its storage. The outer vector does not change afterwards, so the pointers hold
                // until the kernel has run.
                pointers.push_back(r.data());
            }
            // A single set of weights serves the whole row, because all outputs of a row lie at
            // the same height. With one tap the weight is exactly one and the inputs pass straight
            // through, so values below 0 and above 255 have to be clipped.
            const std::vector<int16_t> w = scale_weights(1, taps);
            std::vector<uint8_t> a(static_cast<size_t>(n)), b(a.size());
            fn(pointers.data(), w.data(), taps, n, a.data());
            scale_v_c(pointers.data(), w.data(), taps, n, b.data());
            EXPECT_EQ(a, b) << taps << " taps, " << n << " outputs";
        }
}

// ---------------------------------------------------------------- the slot list

struct Slot {
    const char* name;
    // Returns the address held in the slot, used to see whether a level changed it and to record
    // it as tested.
    const void* (*get)(const KernelTable&);
    // Checks the slot of `candidate`, selected for features f.
    void (*check)(const KernelTable& candidate, CpuFeatures f);
};

// Function types differ from slot to slot, so addresses are turned into one pointer type that can
// be compared and stored in a set. An empty slot becomes a null pointer.
template <typename Fn>
const void* address(Fn f) {
    return reinterpret_cast<const void*>(f);
}

// The name is made from both arguments, as in match.sad_16x16, and other helpers look for these
// exact names. The check is variadic so that commas and whole if statements can be passed, and it
// may use k for the table and f for the features. Both lambdas capture nothing, which lets them
// convert to plain function pointers.
#define SLOT(family, slot, ...)                                                           \
    Slot {                                                                                \
#family "." #slot,                                                                \
            [](const KernelTable&                                                         \
                   t) { return address(t.family.slot); }, [](const KernelTable& k,        \
                                                             [[maybe_unused]] CpuFeatures \
                                                                 f) { __VA_ARGS__; }      \
    }

const KernelTable& plain() {
    static const KernelTable t = table_for(0);
    return t;
}

// The tests walk this list and nothing else, so a slot added to a kernel family needs an entry
// here to be covered. Slots that may be empty either guard their check with an if or, like the
// resize rows, require all their kernels inside it.
const std::vector<Slot>& slots() {
    static const std::vector<Slot> list = {
        SLOT(match, sad_16x16, check_sad(k.match.sad_16x16, sad_16x16_c)),
        SLOT(
            match, sad_16x16_x4, if (k.match.sad_16x16_x4) { check_sad_x4(k.match.sad_16x16_x4); }),
        SLOT(match, sad_4x4_row8, check_sad_row8(k.match.sad_4x4_row8)),
        SLOT(match, shrink_4x4, check_shrink(k.match.shrink_4x4)),
        SLOT(match, sad_8x8, check_residual_sads(k.match)),
        SLOT(match, sad_16x8, check_residual_sads(k.match)),
        SLOT(match, sad_quadrants_16x16, check_residual_sads(k.match)),
        SLOT(match, sad_16x16_bidir, check_bidir(k.match.sad_16x16_bidir, sad_16x16_bidir_c)),
        SLOT(match, mean_abs_deviation_16x16,
             check_deviation(k.match.mean_abs_deviation_16x16, mean_abs_deviation_16x16_c)),
        SLOT(dct, fdct_8x8, check_fdct(k.dct.fdct_8x8, f)),
        SLOT(dct, idct_8x8, check_idct(k.dct.idct_8x8, f)),
        SLOT(diff, sub_intra_8x8, check_sub(k.diff.sub_intra_8x8, sub_intra_8x8_c)),
        SLOT(diff, sub_pred_8x8, check_sub(k.diff.sub_pred_8x8, sub_pred_8x8_c)),
        SLOT(diff, add_intra_8x8, check_add(k.diff.add_intra_8x8, add_intra_8x8_c)),
        SLOT(diff, add_pred_8x8, check_add(k.diff.add_pred_8x8, add_pred_8x8_c)),
        SLOT(quant, quantise_intra, check_quantise_intra(k.quant.quantise_intra, f)),
        SLOT(quant, quantise_non_intra, check_quantise_non_intra(k.quant.quantise_non_intra, f)),
        SLOT(quant, dequantise_intra, check_dequantise_intra(k.quant.dequantise_intra, f)),
        SLOT(quant, dequantise_non_intra,
             check_dequantise_non_intra(k.quant.dequantise_non_intra, f)),
        SLOT(quant, lower_non_intra, check_lower_non_intra(k.quant.lower_non_intra)),
        SLOT(mc, copy_8x8, check_block_copy(k.mc.copy_8x8, copy_8x8_c)),
        SLOT(mc, avg_8x8, check_block_copy(k.mc.avg_8x8, avg_8x8_c)),
        SLOT(mc, copy_16x16, check_block_copy(k.mc.copy_16x16, copy_16x16_c)),
        SLOT(mc, avg_16x16, check_block_copy(k.mc.avg_16x16, avg_16x16_c)),
        SLOT(mc, field_block, check_field_block(k.mc.field_block)),
        SLOT(copy, blend_copy_luma, check_blend(k.copy.blend_copy_luma)),
        SLOT(copy, blend_copy_chroma, check_blend(k.copy.blend_copy_chroma)),
        SLOT(copy, copy_plane, check_copy_plane(k.copy.copy_plane)),
        SLOT(half_sample, planes, check_half_sample(k.half_sample.planes, 40, 12)),
        SLOT(half_sample, planes_16, check_half_sample(k.half_sample.planes_16, 64, 32)),
        SLOT(variance, block_variance_8x8,
             check_variance(k.variance.block_variance_8x8, block_variance_8x8_c)),
        SLOT(variance, min_variance_16x16,
             check_variance(k.variance.min_variance_16x16, min_variance_16x16_c)),
        SLOT(mask, nonzero_mask_8x8, check_nonzero_mask(k.mask.nonzero_mask_8x8)),
        SLOT(input_rows, rgb24_row, check_rgb_row(k.input_rows.rgb24_row, 3)),
        SLOT(
            input_rows, rgb32_row,
            if (k.input_rows.rgb32_row) { check_rgb_row(k.input_rows.rgb32_row, 4); }),
        SLOT(input_rows, packed422_row, check_packed422_row(k.input_rows.packed422_row)),
        SLOT(resize_rows, bilinear_h, check_resize_rows(k.resize_rows)),
        SLOT(resize_rows, bilinear_v, check_resize_rows(k.resize_rows)),
        SLOT(resize_rows, cubic_h, check_resize_rows(k.resize_rows)),
        SLOT(resize_rows, cubic_v, check_resize_rows(k.resize_rows)),
        SLOT(scale_rows, scale_h, check_scale_h(k.scale_rows.scale_h)),
        SLOT(scale_rows, scale_v, check_scale_v(k.scale_rows.scale_v)),
    };
    return list;
}

#undef SLOT

#if QV_HAVE_X86
// The x87 tag word: 0xFFFF when every register is empty, as the x87 code after a kernel needs it
// (the MMX registers alias the x87 stack; a kernel without EMMS leaves them all in use).
uint16_t x87_tag_word() {
    // The layout of the 28-byte environment that fnstenv stores in 32-bit form: control, status
    // and tag words, each followed by two unused bytes, then 16 bytes of pointers. The tag word is
    // therefore at byte 8, and the field order must not change.
    struct {
        uint16_t control, unused0, status, unused1, tags, unused2;
        uint32_t pointers[4];
    } env;
    __asm__ volatile("fnstenv %0" : "=m"(env));
    __asm__ volatile("fldenv %0" : : "m"(env));  // fnstenv masked the exceptions
    return env.tags;
}
// The tag word has two bits for each of the eight registers, and 11 means empty.
constexpr uint16_t X87_ALL_EMPTY = 0xFFFF;

// The inverse transforms of the MMX and SSE sets leave the multimedia state to the
// reconstruction kernel that always follows them; every other slot clears it.
bool leaves_multimedia_state(const std::string& name, CpuFeatures f) {
    // The name must match the one SLOT builds. From SSE2 upwards the inverse transform gets no
    // exemption and must leave the registers empty like the rest.
    return name == "dct.idct_8x8" && !(f & CPU_SSE2);
}
#endif

// Slots that may stay empty: then their callers take another path (see the family headers).
bool may_be_empty(const std::string& name) {
    // A search from the end limited to position 0 can match only at the start, so this accepts any
    // name beginning with resize_rows.
    return name == "match.sad_16x16_x4" || name == "input_rows.rgb32_row" ||
           name.rfind("resize_rows.", 0) == 0;
}

// Walks the levels upwards, builds the table for each, and checks the slots whose address differs
// from the previous level. The addresses met on the way are collected, and at the end the table
// for the full machine must hold none that is missing from them.
TEST(KernelSlots, EveryVariantTheInitsSelectIsTested) {
    SCOPED_TRACE(qvtest::seed_note(SEED));
    const CpuFeatures machine = machine_features();
    // The slot name is part of the key, because the same function may sit in two slots and being
    // tested in one says nothing about the other.
    std::set<std::pair<std::string, const void*>> tested;
    CpuFeatures previous = 0;
    for (const Level& level : LEVELS) {
        const CpuFeatures f = machine & level.mask;
        // Without AVX2, for example, the avx2 level gives the same features as sse41 and is
        // skipped. The plain level equals the initial previous value of 0 but must still run, as
        // it records the reference variants.
        if (f == previous && level.mask != 0) continue;  // this machine adds nothing here
        const KernelTable before = table_for(previous);
        const KernelTable now = table_for(f);
        for (const Slot& s : slots()) {
            const void* fn = s.get(now);
            if (!fn && !may_be_empty(s.name)) ADD_FAILURE() << s.name << " empty at " << level.name;
            if (level.mask == 0) {
                // The plain variants are the references the others are checked against.
                tested.insert({s.name, fn});
                continue;
            }
            // Unchanged since the level before, so it was already checked there or recorded as
            // plain.
            if (fn == s.get(before)) continue;
            SCOPED_TRACE(std::string(level.name) + " " + s.name);
            // The check gets the whole table and not just the one address, since some families are
            // tested through several of their kernels together.
            s.check(now, f);
#if QV_HAVE_X86
            // Every call of the variant above left the x87 registers empty.
            if (f & CPU_MMX) {
                // Where the state may be left in use, it is cleared here, so that the tag word
                // read after the next slot reflects that slot alone and later floating-point code
                // finds free registers.
                if (leaves_multimedia_state(s.name, f))
                    __asm__ volatile("emms");
                else
                    EXPECT_EQ(x87_tag_word(), X87_ALL_EMPTY) << "no EMMS after " << s.name;
            }
#endif
            // Records that the variant was exercised, not that it passed; a mismatch has already
            // been reported by the check itself.
            tested.insert({s.name, fn});
        }
        previous = f;
    }
    // What this machine runs was among the tested variants.
    const KernelTable full = table_for(machine);
    // This table uses all machine features, including any that no level mask contains. A variant
    // chosen because of such a feature fails here, which is the sign that LEVELS needs another
    // entry.
    for (const Slot& s : slots())
        EXPECT_TRUE(tested.count({s.name, s.get(full)})) << s.name << " selected untested";
    std::printf("%zu slot variants tested on this processor\n", tested.size());
}

TEST(KernelSlots, CustomMatricesKeepThePlainQuantisersAtEveryLevel) {
    for (const Level& level : LEVELS) {
        // The 1 asks for the reference quantisers, and then features must have no influence on
        // these four slots. Levels the machine lacks simply repeat a lower one.
        const KernelTable t = table_for(machine_features() & level.mask, 1);
        EXPECT_EQ(t.quant.quantise_intra, quantise_intra_c) << level.name;
        EXPECT_EQ(t.quant.quantise_non_intra, quantise_non_intra_c) << level.name;
        EXPECT_EQ(t.quant.dequantise_intra, dequantise_intra_c) << level.name;
        EXPECT_EQ(t.quant.dequantise_non_intra, dequantise_non_intra_c) << level.name;
    }
}

// The limit reaches every slot: below each level nothing of a higher set is selected, so a
// processor without the set never runs its instructions.
TEST(KernelSlots, LimitedFeaturesSelectOnlyWhatTheLevelAllows) {
    const KernelTable none = table_for(0);
    for (const Slot& s : slots()) EXPECT_EQ(s.get(none), s.get(plain())) << s.name;
    // The limit is global state, so it is lifted again before the lambda returns; otherwise later
    // detections in this process would still report no features. No assertion stands between the
    // two calls, so nothing can skip the reset.
    const KernelTable limited = [] {
        set_cpu_feature_limit(0);
        const KernelTable t = table_for(detect_cpu_features());
        set_cpu_feature_limit(~0u);
        return t;
    }();
    // With the limit at 0, detection has to report nothing, and the table built from it must match
    // the plain one slot by slot, empty slots included.
    for (const Slot& s : slots()) EXPECT_EQ(s.get(limited), s.get(plain())) << s.name;
}

}  // namespace
