// Checks the vector forward and inverse DCTs against their arithmetic models and the plain ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/common/cpu_features.h"
#include "engine/dsp/dct.h"
#include "support/machine_features.h"
#include "support/fdct_simd_model.h"
#include "support/idct_simd_model.h"
#if QV_HAVE_X86
#include "engine/dsp/x86/dct_x86.h"
#endif

using namespace qv;

namespace {

using Block = std::array<int16_t, 64>;
using Real = std::array<double, 64>;
using TransformFn = void (*)(int16_t*);

constexpr int RANDOM_ITERATIONS = 20000;
constexpr int16_t GUARD = 0x5A5A;

// Pairs a kernel with the model it must match and the CPU flag it needs. The AVX2 forward kernel
// shares the SSE2 model, so those two must give equal bits; the MMX one has its own.
struct Variant {
    const char* name;
    TransformFn fn;
    TransformFn model;
    CpuFeatures needs;
};

const Variant FDCT_VARIANTS[] = {
    {"fdct_8x8_avx2", fdct_8x8_avx2, fdct_8x8_sse2_model, CPU_AVX2},
    {"fdct_8x8_sse2", fdct_8x8_sse2, fdct_8x8_sse2_model, CPU_SSE2},
    {"fdct_8x8_mmx", fdct_8x8_mmx, fdct_8x8_mmx_model, CPU_MMX},
};

// One model serves all four inverse kernels, so they must agree with each other bit for bit, not
// just approximately.
const Variant IDCT_VARIANTS[] = {
    {"idct_8x8_avx2", idct_8x8_avx2, idct_8x8_simd_model, CPU_AVX2},
    {"idct_8x8_sse2", idct_8x8_sse2, idct_8x8_simd_model, CPU_SSE2},
    {"idct_8x8_sse", idct_8x8_sse, idct_8x8_simd_model, CPU_SSE},
    {"idct_8x8_mmx", idct_8x8_mmx, idct_8x8_simd_model, CPU_MMX},
};

// A 16-byte aligned block with guard values on both sides, as the kernels see it in the engine.
struct GuardedBlock {
    // Eight guard values take 16 bytes, so the block at area + 8 keeps the 16-byte alignment of
    // the array.
    alignas(16) int16_t area[8 + 64 + 8];
    explicit GuardedBlock(const Block& b) {
        std::fill(std::begin(area), std::end(area), GUARD);
        std::copy(b.begin(), b.end(), area + 8);
    }
    int16_t* data() { return area + 8; }
    Block block() const {
        Block b;
        std::copy(area + 8, area + 72, b.begin());
        return b;
    }
    // Sees a stray write only within eight values of the block, and only if it stores something
    // other than GUARD.
    bool guards_intact() const {
        return std::all_of(area, area + 8, [](int16_t v) { return v == GUARD; }) &&
               std::all_of(area + 72, area + 80, [](int16_t v) { return v == GUARD; });
    }
};

// Works on a copy, so callers can give the same input to a second transform and print it after a
// mismatch. The guard check is an EXPECT because a fatal ASSERT cannot be used in a function that
// returns a value.
Block run(TransformFn fn, const Block& in) {
    GuardedBlock g(in);
    fn(g.data());
    EXPECT_TRUE(g.guards_intact());
    return g.block();
}

Block random_block(std::mt19937& rng, int lo, int hi) {
    std::uniform_int_distribution<int> d(lo, hi);
    Block b;
    for (auto& v : b) v = static_cast<int16_t>(d(rng));
    return b;
}

// Sparse blocks, as dequantisation produces: a few non-zero coefficients.
Block sparse_block(std::mt19937& rng, int lo, int hi) {
    std::uniform_int_distribution<int> d(lo, hi), pos(0, 63), count(1, 6);
    Block b{};
    // Positions may repeat and a drawn value may be 0, so count is an upper limit on the non-zero
    // coefficients.
    for (int n = count(rng); n > 0; --n) b[pos(rng)] = static_cast<int16_t>(d(rng));
    return b;
}

std::string dump(const Block& b) {
    std::string s;
    for (int i = 0; i < 64; ++i) s += std::to_string(b[i]) + (i % 8 == 7 ? "\n" : " ");
    return s;
}

// Extreme sample blocks: all limits, alternating signs in rows, columns and checkerboards.
std::vector<Block> extreme_blocks(int lo, int hi) {
    std::vector<Block> out;
    for (int v : {lo, hi, 0, lo + 1, hi - 1}) {
        Block b;
        b.fill(static_cast<int16_t>(v));
        out.push_back(b);
    }
    for (int pattern = 0; pattern < 6; ++pattern) {
        Block b;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                bool high = false;
                switch (pattern) {
                    case 0:
                        high = (x + y) & 1;
                        break;
                    case 1:
                        high = x & 1;
                        break;
                    case 2:
                        high = y & 1;
                        break;
                    case 3:
                        high = x < 4;
                        break;
                    case 4:
                        high = y < 4;
                        break;
                    case 5:
                        high = (x < 4) != (y < 4);
                        break;
                }
                b[8 * y + x] = static_cast<int16_t>(high ? hi : lo);
            }
        out.push_back(b);
    }
    // Every single sample or coefficient at either limit.
    for (int i = 0; i < 64; ++i)
        for (int v : {lo, hi}) {
            // Only one value is non-zero, so a mismatch points at one input position. These add
            // 128 blocks to the five flat and six patterned ones.
            Block b{};
            b[i] = static_cast<int16_t>(v);
            out.push_back(b);
        }
    return out;
}

class SimdTransform : public ::testing::Test {
  protected:
    // Accepts any overlap, so needs should name a single flag. With a combined mask one matching
    // flag would be enough.
    static bool runnable(const Variant& v) { return (machine_features() & v.needs) != 0; }
};

// ---------------------------------------------------------------- forward

TEST_F(SimdTransform, ForwardEqualsItsModel) {
    // The generator carries on from one variant to the next, so the random blocks a kernel gets
    // depend on which kernels ran before it on this machine.
    std::mt19937 rng(53);
    for (const Variant& v : FDCT_VARIANTS) {
        if (!runnable(v)) continue;
        SCOPED_TRACE(v.name);
        // -255..255 is the range of the difference of two 8-bit samples; the even iterations below
        // use -128..127, that of a sample less 128.
        std::vector<Block> inputs = extreme_blocks(-255, 255);
        for (int i = 0; i < RANDOM_ITERATIONS; ++i)
            inputs.push_back(i & 1 ? random_block(rng, -255, 255) : random_block(rng, -128, 127));
        for (const Block& in : inputs) {
            const Block got = run(v.fn, in);
            const Block want = run(v.model, in);
            ASSERT_EQ(got, want) << "input\n" << dump(in);
        }
    }
}

// The model keeps every saturating sum and the 16-bit storage between the passes, so the SSE2
// kernel must follow it even where inputs far outside -255..255 saturate.
TEST_F(SimdTransform, Sse2ForwardEqualsItsModelOverThe16BitRange) {
    if (!(machine_features() & CPU_SSE2)) GTEST_SKIP() << "no SSE2";
    std::mt19937 rng(57);
    std::vector<Block> inputs = extreme_blocks(-32768, 32767);
    for (int i = 0; i < RANDOM_ITERATIONS; ++i) inputs.push_back(random_block(rng, -32768, 32767));
    for (const Block& in : inputs) {
        const Block got = run(fdct_8x8_sse2, in);
        const Block want = run(fdct_8x8_sse2_model, in);
        ASSERT_EQ(got, want) << "input\n" << dump(in);
    }
}

// The AVX2 kernel replaces the SSE2 one where the processor has both, so the streams must not
// depend on which of the two runs: the same results for every 16-bit input.
TEST_F(SimdTransform, Avx2ForwardEqualsSse2OverThe16BitRange) {
    if (!(machine_features() & CPU_AVX2)) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(58);
    std::vector<Block> inputs = extreme_blocks(-32768, 32767);
    for (int i = 0; i < RANDOM_ITERATIONS; ++i) {
        inputs.push_back(random_block(rng, -32768, 32767));
        // Full-range noise saturates easily, and saturated sums can hide small differences; these
        // blocks compare the unsaturated arithmetic.
        inputs.push_back(random_block(rng, -255, 255));
    }
    for (const Block& in : inputs) {
        const Block got = run(fdct_8x8_avx2, in);
        const Block want = run(fdct_8x8_sse2, in);
        ASSERT_EQ(got, want) << "input\n" << dump(in);
    }
}

// Likewise the inverse: the reconstruction, and so the streams, must not depend on which of the
// two runs. Sparse blocks take the AVX2 kernel's zero-rows path too.
TEST_F(SimdTransform, Avx2InverseEqualsSse2OverThe16BitRange) {
    if (!(machine_features() & CPU_AVX2)) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(59);
    std::vector<Block> inputs = extreme_blocks(-32768, 32767);
    for (int i = 0; i < RANDOM_ITERATIONS; ++i) {
        inputs.push_back(random_block(rng, -32768, 32767));
        Block sparse = random_block(rng, -2048, 2047);
        // Keeps rows 0 to i % 7 and clears the rest: i % 7 == 0 leaves only the first row, i % 7
        // == 6 clears only the last. Every count of cleared trailing rows from one to seven thus
        // occurs.
        std::fill(sparse.begin() + 8 * (1 + i % 7), sparse.end(), int16_t{0});
        inputs.push_back(sparse);
    }
    for (const Block& in : inputs) {
        const Block got = run(idct_8x8_avx2, in);
        const Block want = run(idct_8x8_sse2, in);
        ASSERT_EQ(got, want) << "input\n" << dump(in);
    }
}

TEST_F(SimdTransform, Sse2ForwardDiffersFromPlainOnlyInVerticalFrequenciesZeroAndFour) {
    if (!(machine_features() & CPU_SSE2)) GTEST_SKIP() << "no SSE2";
    std::mt19937 rng(54);
    int differing = 0, total = 0;
    for (int i = 0; i < RANDOM_ITERATIONS; ++i) {
        const Block in = random_block(rng, -255, 255);
        const Block got = run(fdct_8x8_sse2, in);
        const Block ref = run(fdct_8x8_c, in);
        for (int k = 0; k < 64; ++k) {
            // Coefficients lie at 8 * v + u, so the quotient is the vertical frequency; k = 32 to
            // 39 is row 4.
            const int v = k / 8;
            const int diff = got[k] - ref[k];
            if (v != 0 && v != 4) {
                ASSERT_EQ(diff, 0) << "coefficient " << k << "\n" << dump(in);
            }
            ASSERT_LE(std::abs(diff), 1) << "coefficient " << k;
            differing += diff != 0;
            ++total;
        }
    }
    // About one coefficient in sixteen differs.
    EXPECT_GT(differing, total / 40);
    // The total is 1280000, so the count must lie between 32000 and 160000. Only 16 of the 64
    // coefficients may differ at all; one in sixteen overall means about a quarter of those. The
    // lower bound fails if the SSE2 kernel becomes equal to the plain one.
    EXPECT_LT(differing, total / 8);
}

TEST_F(SimdTransform, MmxForwardIsWithinTwoOfPlain) {
    if (!(machine_features() & CPU_MMX)) GTEST_SKIP() << "no MMX";
    std::mt19937 rng(55);
    std::vector<Block> inputs = extreme_blocks(-255, 255);
    for (int i = 0; i < RANDOM_ITERATIONS; ++i) inputs.push_back(random_block(rng, -255, 255));
    int below = 0, above = 0;
    for (const Block& in : inputs) {
        const Block got = run(fdct_8x8_mmx, in);
        const Block ref = run(fdct_8x8_c, in);
        for (int k = 0; k < 64; ++k) {
            const int diff = got[k] - ref[k];
            ASSERT_LE(std::abs(diff), 2) << "coefficient " << k << "\n" << dump(in);
            below += diff < 0;
            above += diff > 0;
        }
    }
    // The errors lean downwards, as the flat blocks below also show with 2039 in place of 2040. An
    // equal spread would mean that the kernel's rounding has changed.
    EXPECT_GT(below, above);
}

// A flat block has only a DC term, eight times the sample: 100 gives 800. The other 63 expected
// values are zero, so leakage into them fails too.
TEST_F(SimdTransform, ForwardOfFlatBlocks) {
    struct Case {
        int s, sse2_dc, mmx_dc;
    };
    // The MMX factorisation's DC may come out one lower.
    const Case cases[] = {{100, 800, 800}, {255, 2040, 2039}, {-1, -8, -9}, {0, 0, 0}};
    for (const Case& c : cases) {
        Block in;
        in.fill(static_cast<int16_t>(c.s));
        Block want_sse2{}, want_mmx{};
        want_sse2[0] = static_cast<int16_t>(c.sse2_dc);
        want_mmx[0] = static_cast<int16_t>(c.mmx_dc);
        if (machine_features() & CPU_SSE2) {
            EXPECT_EQ(run(fdct_8x8_sse2, in), want_sse2) << c.s;
        }
        if (machine_features() & CPU_MMX) {
            EXPECT_EQ(run(fdct_8x8_mmx, in), want_mmx) << c.s;
        }
    }
}

// ---------------------------------------------------------------- inverse

TEST_F(SimdTransform, InverseEqualsItsModel) {
    std::mt19937 rng(56);
    std::vector<Block> inputs = extreme_blocks(-2048, 2047);
    for (int i = 0; i < RANDOM_ITERATIONS; ++i) {
        inputs.push_back(random_block(rng, -2048, 2047));
        inputs.push_back(sparse_block(rng, -2048, 2047));
        inputs.push_back(random_block(rng, -300, 300));
    }
    // Far outside the range too: saturation and 32-bit wrapping must match the model.
    for (int i = 0; i < 2000; ++i) inputs.push_back(random_block(rng, -32768, 32767));
    for (const Variant& v : IDCT_VARIANTS) {
        if (!runnable(v)) continue;
        SCOPED_TRACE(v.name);
        for (const Block& in : inputs) ASSERT_EQ(run(v.fn, in), run(v.model, in)) << dump(in);
    }
}

TEST_F(SimdTransform, InverseIsWithinOneOfPlainAfterClamping) {
    std::mt19937 rng(57);
    std::vector<Block> inputs;
    // Coefficients of real sample blocks (the plain forward DCT of -256..255 samples), and sparse
    // blocks of small levels. Arbitrary blocks whose samples lie far outside -256..255 saturate
    // the 16-bit column pass and are not covered by this bound.
    for (int i = 0; i < RANDOM_ITERATIONS; ++i) {
        Block b = random_block(rng, -256, 255);
        fdct_8x8_c(b.data());
        for (auto& c : b) c = static_cast<int16_t>(std::clamp<int>(c, -2048, 2047));
        inputs.push_back(b);
        inputs.push_back(sparse_block(rng, -160, 160));
    }
    for (const Variant& v : IDCT_VARIANTS) {
        if (!runnable(v)) continue;
        SCOPED_TRACE(v.name);
        for (const Block& in : inputs) {
            const Block got = run(v.fn, in);
            const Block ref = run(idct_8x8_c, in);
            // Only the kernel's output is clamped; the plain result is compared as it comes. The
            // kernels can return 256, as the dc 2047 case below shows, which the clamp brings back
            // to 255.
            for (int k = 0; k < 64; ++k)
                ASSERT_LE(std::abs(std::clamp<int>(got[k], -256, 255) - ref[k]), 1)
                    << "sample " << k << "\n"
                    << dump(in);
        }
    }
}

TEST_F(SimdTransform, InverseSpecialBlocks) {
    struct Case {
        const char* name;
        int position, value;
        std::array<int, 8> row_values;  // the output of every row, or of every column
        bool by_column;
    };
    // Coefficient 100 at DC means 100 / 8 = 12.5 per sample, a tie that comes out as 13 in six
    // rows and 12 in rows 3 and 4, so the rounding depends on the row. dc 2047 gives 255.875 and
    // rounds to 256: the kernels do not clamp to 255.
    const Case cases[] = {
        {"dc 100", 0, 100, {13, 13, 13, 12, 12, 13, 13, 13}, false},
        {"dc 4", 0, 4, {1, 1, 1, 0, 0, 1, 1, 1}, false},
        {"dc 8", 0, 8, {1, 1, 1, 1, 1, 1, 1, 1}, false},
        {"dc -8", 0, -8, {-1, -1, -1, -1, -1, -1, -1, -1}, false},
        {"dc 2047", 0, 2047, {256, 256, 256, 256, 256, 256, 256, 256}, false},
        {"dc -2048", 0, -2048, {-256, -256, -256, -256, -256, -256, -256, -256}, false},
        {"F(1,0) 100", 1, 100, {17, 15, 10, 3, -3, -10, -15, -17}, true},
        {"F(0,1) 100", 8, 100, {17, 15, 10, 3, -3, -10, -15, -17}, false},
    };
    for (const Variant& v : IDCT_VARIANTS) {
        if (!runnable(v)) continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(v.name) + " " + c.name);
            Block in{};
            in[c.position] = static_cast<int16_t>(c.value);
            const Block got = run(v.fn, in);
            // Position 1 is a horizontal frequency, so its output varies along x and is looked up
            // by column; position 8 varies along y.
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(got[8 * y + x], c.row_values[c.by_column ? x : y]) << y << "," << x;
        }
        EXPECT_EQ(run(v.fn, Block{}), Block{}) << v.name;
    }
}

// ---------------------------------------------------------------- IEEE Std 1180-1990

constexpr double PI = 3.14159265358979323846;

// The u == 0 factor makes the eight basis vectors orthonormal, so the inverse is the transpose:
// separable() only swaps the arguments.
double basis(int x, int u) {
    return (u == 0 ? 1.0 / std::sqrt(2.0) : 1.0) / 2.0 * std::cos((2 * x + 1) * u * PI / 16.0);
}

// Separable exact transforms in double precision; forward maps f(x,y) at 8y+x to F(u,v) at 8v+u.
Real separable(const Real& in, bool forward) {
    // Both arrays start at zero because the loops accumulate into them. The first pass runs along
    // each row and the second down each column, which gives the 2-D result with 1024 products
    // instead of 4096.
    Real tmp{}, out{};
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b)
            for (int i = 0; i < 8; ++i)
                tmp[8 * a + b] += in[8 * a + i] * (forward ? basis(i, b) : basis(b, i));
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b)
            for (int i = 0; i < 8; ++i)
                out[8 * a + b] += tmp[8 * i + b] * (forward ? basis(i, a) : basis(a, i));
    return out;
}

// Halves round up, towards positive infinity: 2.5 gives 3 and -2.5 gives -2.
int round_clamp(double v, int lo, int hi) {
    return std::clamp(static_cast<int>(std::floor(v + 0.5)), lo, hi);
}

// The standard's generator of random integers in -l..h.
struct Ieee1180Random {
    uint32_t state = 1;
    int next(int l, int h) {
        state = state * 1103515245u + 12345u;
        // The mask clears bit 31 and bit 0, so the quotient stays below 1 and x runs from 0 up to
        // but excluding l + h + 1. With l = 256 and h = 255 the factor is 512; x = 300.7 is cut to
        // 300 and gives 44.
        const double x = static_cast<double>(state & 0x7ffffffeu) / 0x7fffffff * (l + h + 1);
        return static_cast<int>(x) - l;
    }
};

TEST_F(SimdTransform, InverseMeetsIeee1180) {
    struct Range {
        int l, h, sign;
    };
    // A sign of -1 negates each sample of the same sequence, so the first range becomes -255..256.
    const Range ranges[] = {{256, 255, 1},  {5, 5, 1},  {300, 300, 1},
                            {256, 255, -1}, {5, 5, -1}, {300, 300, -1}};
    constexpr int BLOCKS = 10000;
    for (const Variant& v : IDCT_VARIANTS) {
        if (!runnable(v)) continue;
        for (const Range& r : ranges) {
            SCOPED_TRACE(::testing::Message()
                         << v.name << " -" << r.l << ".." << r.h << " sign " << r.sign);
            // A new generator starts at state 1 for each kernel and range, so all kernels meet the
            // same sample sequence and their error figures can be compared.
            Ieee1180Random rng;
            int peak = 0;
            std::array<double, 64> sum{}, sum_sq{};
            for (int n = 0; n < BLOCKS; ++n) {
                Real samples;
                for (auto& s : samples) s = r.sign * rng.next(r.l, r.h);
                const Real coef = separable(samples, true);
                Block in;
                Real in_real;
                for (int i = 0; i < 64; ++i) {
                    // The rounded coefficients go to both the kernel and the exact inverse, so the
                    // error of rounding them does not count against the kernel.
                    in[i] = static_cast<int16_t>(round_clamp(coef[i], -2048, 2047));
                    in_real[i] = in[i];
                }
                const Real ref = separable(in_real, false);
                GuardedBlock g(in);
                v.fn(g.data());
                const Block out = g.block();
                for (int i = 0; i < 64; ++i) {
                    const int e =
                        std::clamp<int>(out[i], -256, 255) - round_clamp(ref[i], -256, 255);
                    peak = std::max(peak, std::abs(e));
                    // sum keeps the sign of the errors and so shows a bias, while in sum_sq errors
                    // of opposite sign cannot cancel.
                    sum[i] += e;
                    sum_sq[i] += e * e;
                }
            }
            double total = 0, total_sq = 0;
            for (int i = 0; i < 64; ++i) {
                // With 10000 blocks a single position may collect a squared error of 600 and a net
                // error of 150. Over all 640000 samples the limits below are 12800 and 960.
                EXPECT_LE(sum_sq[i] / BLOCKS, 0.06) << "sample " << i;
                EXPECT_LE(std::abs(sum[i]) / BLOCKS, 0.015) << "sample " << i;
                total += sum[i];
                total_sq += sum_sq[i];
            }
            EXPECT_LE(peak, 1);
            EXPECT_LE(total_sq / (64.0 * BLOCKS), 0.02);
            EXPECT_LE(std::abs(total) / (64.0 * BLOCKS), 0.0015);
        }
    }
}

}  // namespace
