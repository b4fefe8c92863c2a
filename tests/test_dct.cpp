// Tests of the forward and inverse 8x8 DCT and of the models of their SIMD arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "engine/dsp/dct.h"
#include "support/fdct_simd_model.h"
#include "support/idct_simd_model.h"
#if QV_HAVE_X86
#include "engine/dsp/x86/dct_x86.h"
#endif

using namespace qv;

namespace {

using Block = std::array<int16_t, 64>;
using Real = std::array<double, 64>;

constexpr double PI = 3.14159265358979323846;

// basis[x][u] = C(u) / 2 * cos((2x + 1) u pi / 16): the orthonormal 1-D DCT matrix.
const std::array<std::array<double, 8>, 8>& basis() {
    // Built once, on the first call, and shared by both exact transforms. The matrix is
    // orthonormal, so its transpose is its inverse: the forward transform sums over x and the
    // inverse over u with the same table.
    static const auto b = [] {
        std::array<std::array<double, 8>, 8> m{};
        for (int x = 0; x < 8; ++x) {
            for (int u = 0; u < 8; ++u) {
                // The smaller factor gives the constant column the same length as the others: its
                // entries are all 0.3536, and eight of their squares add up to 1.
                const double c = u == 0 ? 1.0 / std::sqrt(2.0) : 1.0;
                m[x][u] = c / 2.0 * std::cos((2 * x + 1) * u * PI / 16.0);
            }
        }
        return m;
    }();
    return b;
}

// F(u,v) at 8v + u from f(x,y) at 8y + x, in double precision.
Real exact_fdct(const Real& f) {
    const auto& b = basis();
    Real tmp{}, out{};
    // The 2-D transform is separable, so rows are done first and columns second. A flat block of
    // value s gives 2.828s at u = 0 of every row here, and 8s at F(0,0) after the column pass.
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += b[x][u] * f[8 * y + x];
            tmp[8 * y + u] = s;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += b[y][v] * tmp[8 * y + u];
            out[8 * v + u] = s;
        }
    return out;
}

// Mirrors exact_fdct with the roles of sample and frequency exchanged, so applying one after the
// other returns the input up to double rounding.
Real exact_idct(const Real& F) {
    const auto& b = basis();
    Real tmp{}, out{};
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int u = 0; u < 8; ++u) s += b[x][u] * F[8 * v + u];
            tmp[8 * v + x] = s;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v) s += b[y][v] * tmp[8 * v + x];
            out[8 * y + x] = s;
        }
    return out;
}

Real to_real(const Block& b) {
    Real r{};
    std::copy(b.begin(), b.end(), r.begin());
    return r;
}

int round_clamp(double v, int lo, int hi) {
    // Halves go towards plus infinity for both signs: 2.5 gives 3 and -2.5 gives -2, where
    // std::lround would give -3.
    return std::clamp(static_cast<int>(std::floor(v + 0.5)), lo, hi);
}

// The random generator of IEEE Std 1180-1990: integers in -l..h.
class Ieee1180Random {
  public:
    int next(int l, int h) {
        // The unsigned type makes the product wrap modulo 2^32, which the sequence depends on.
        state_ = state_ * 1103515245u + 12345u;
        const uint32_t i = state_ & 0x7ffffffeu;
        // The mask keeps i below 0x7fffffff, so x stays below l + h + 1 and truncation gives 0..l
        // + h. The first call with l = 256 and h = 255 has i = 1103527590, x = 263.1 and returns
        // 7.
        const double x = static_cast<double>(i) / static_cast<double>(0x7fffffff) * (l + h + 1);
        return static_cast<int>(x) - l;
    }

  private:
    // Each new generator starts from the same state, so runs with equal l and h see the same
    // sequence, and a run with sign -1 gets exactly the negated samples.
    uint32_t state_ = 1;
};

Block random_samples(std::mt19937& rng, int lo, int hi) {
    // The engine's sequence is fixed by the standard but this distribution's mapping is not, so
    // the blocks may differ between standard libraries. Tests using them check bounds and shares,
    // not exact values.
    std::uniform_int_distribution<int> dist(lo, hi);
    Block b{};
    for (auto& v : b) v = static_cast<int16_t>(dist(rng));
    return b;
}

Block flat(int s) {
    Block b{};
    b.fill(static_cast<int16_t>(s));
    return b;
}

template <typename Fn>
Block transformed(Fn fn, Block b) {
    // The transforms work in place. The block is a by-value copy, so the caller's input stays
    // intact and can be fed to several transforms in turn.
    fn(b.data());
    return b;
}

class Dct : public ::testing::Test {
  protected:
};

// ---------------------------------------------------------------- forward, plain

TEST_F(Dct, ForwardIsWithinTwoThirdsOfTheExactTransform) {
    std::mt19937 rng(1180);
    double worst = 0;
    for (int n = 0; n < 20000; ++n) {
        const Block in = random_samples(rng, -255, 255);
        const Real exact = exact_fdct(to_real(in));
        const Block out = transformed(fdct_8x8_c, in);
        for (int i = 0; i < 64; ++i) worst = std::max(worst, std::abs(out[i] - exact[i]));
    }
    // Rounding an exact result to an integer already costs up to 0.5, which leaves 0.17 for the
    // intermediate arithmetic.
    EXPECT_LE(worst, 0.67);
}

TEST_F(Dct, ForwardOfExtremeBlocksIsWithinTwoThirds) {
    // Checkerboards and stripes at full amplitude drive single coefficients to their largest.
    std::vector<Block> blocks;
    for (int s : {-255, 255}) {
        Block checker{}, vertical{}, horizontal{};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                checker[8 * y + x] = static_cast<int16_t>((x + y) % 2 ? s : -s);
                // The sign changes only between columns 3 and 4, so the exact transform has
                // non-zero values at v = 0 alone. The horizontal block is its transpose.
                vertical[8 * y + x] = static_cast<int16_t>(x < 4 ? s : -s);
                horizontal[8 * y + x] = static_cast<int16_t>(y < 4 ? s : -s);
            }
        blocks.insert(blocks.end(), {checker, vertical, horizontal});
    }
    for (const Block& in : blocks) {
        const Real exact = exact_fdct(to_real(in));
        const Block out = transformed(fdct_8x8_c, in);
        for (int i = 0; i < 64; ++i) EXPECT_LE(std::abs(out[i] - exact[i]), 0.67) << i;
    }
}

TEST_F(Dct, ForwardOfFlatBlockIsEightTimesTheValue) {
    for (int s = -255; s <= 255; ++s) {
        const Block out = transformed(fdct_8x8_c, flat(s));
        // Every other coefficient must be exactly 0, a stricter demand than the 0.67 allowed for
        // general blocks.
        Block expected{};
        expected[0] = static_cast<int16_t>(8 * s);
        ASSERT_EQ(out, expected) << "s = " << s;
    }
}

TEST_F(Dct, ForwardOfSingleSample) {
    Block in{};
    in[0] = 255;
    const Block out = transformed(fdct_8x8_c, in);
    // The exact values are 31.875, 44.21, 41.65 and 37.48. The last comes out as 38, not the
    // nearest integer 37, an error of 0.52 that is still within the forward bound.
    EXPECT_EQ(out[0], 32);
    EXPECT_EQ(out[1], 44);
    EXPECT_EQ(out[2], 42);
    EXPECT_EQ(out[3], 38);
    const Real exact = exact_fdct(to_real(in));
    for (int i = 0; i < 64; ++i) EXPECT_LE(std::abs(out[i] - exact[i]), 1.0) << i;
}

// ---------------------------------------------------------------- forward, SIMD models

TEST_F(Dct, ForwardModelsKeepZeroAndFlatBlocks) {
    EXPECT_EQ(transformed(fdct_8x8_sse2_model, Block{}), Block{});
    EXPECT_EQ(transformed(fdct_8x8_mmx_model, Block{}), Block{});
    for (int s = -255; s <= 255; ++s) {
        const Block sse2 = transformed(fdct_8x8_sse2_model, flat(s));
        const Block mmx = transformed(fdct_8x8_mmx_model, flat(s));
        EXPECT_EQ(sse2[0], 8 * s) << s;
        // The MMX model may land one below the exact 8s but never above it.
        EXPECT_TRUE(mmx[0] == 8 * s || mmx[0] == 8 * s - 1) << s << ": " << mmx[0];
        for (int i = 1; i < 64; ++i) {
            ASSERT_EQ(sse2[i], 0) << "s = " << s << ", i = " << i;
            ASSERT_EQ(mmx[i], 0) << "s = " << s << ", i = " << i;
        }
    }
}

TEST_F(Dct, MmxModelFlatValues) {
    struct Case {
        int s, dc;
    };
    // 255 gives 2039 instead of 2040 and -1 gives -9 instead of -8, while 100 gives exactly 800,
    // so the loss depends on the value and not on its sign.
    for (const Case c : {Case{255, 2039}, Case{-1, -9}, Case{100, 800}}) {
        EXPECT_EQ(transformed(fdct_8x8_mmx_model, flat(c.s))[0], c.dc) << c.s;
    }
}

TEST_F(Dct, ForwardModelsOfSingleSample) {
    Block in{};
    in[0] = 255;
    const Block plain = transformed(fdct_8x8_c, in);
    EXPECT_EQ(transformed(fdct_8x8_sse2_model, in), plain);
    const Block mmx = transformed(fdct_8x8_mmx_model, in);
    for (int i = 0; i < 64; ++i) EXPECT_LE(std::abs(mmx[i] - plain[i]), 1) << i;
}

TEST_F(Dct, Sse2ModelDiffersOnlyInVerticalFrequenciesZeroAndFour) {
    std::mt19937 rng(2);
    long differing = 0, candidates = 0;
    for (int n = 0; n < 20000; ++n) {
        const Block in = random_samples(rng, -255, 255);
        const Block plain = transformed(fdct_8x8_c, in);
        const Block sse2 = transformed(fdct_8x8_sse2_model, in);
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                const int d = sse2[8 * v + u] - plain[8 * v + u];
                // Only these two rows of coefficients may differ, so only they count as
                // candidates: 16 per block. All others must match the plain transform bit for bit.
                if (v == 0 || v == 4) {
                    ASSERT_LE(std::abs(d), 1);
                    ++candidates;
                    differing += d != 0;
                } else {
                    ASSERT_EQ(d, 0) << "u = " << u << ", v = " << v;
                }
            }
    }
    // The halves rounded on their own change about a quarter of these coefficients.
    const double share = static_cast<double>(differing) / candidates;
    // The lower bound matters as much as the upper: a model that merely repeated the plain
    // arithmetic would pass every check above but fail here.
    EXPECT_GT(share, 0.15);
    EXPECT_LT(share, 0.35);
}

TEST_F(Dct, MmxModelIsWithinTwoOfPlainAndLeansDownwards) {
    std::mt19937 rng(3);
    long below = 0, above = 0, total = 0;
    double worst_exact = 0;
    for (int n = 0; n < 20000; ++n) {
        const Block in = random_samples(rng, -255, 255);
        const Block plain = transformed(fdct_8x8_c, in);
        const Block mmx = transformed(fdct_8x8_mmx_model, in);
        const Real exact = exact_fdct(to_real(in));
        for (int i = 0; i < 64; ++i) {
            const int d = mmx[i] - plain[i];
            ASSERT_LE(std::abs(d), 2) << i;
            below += d < 0;
            above += d > 0;
            ++total;
            worst_exact = std::max(worst_exact, std::abs(mmx[i] - exact[i]));
        }
    }
    const double share_below = static_cast<double>(below) / total;
    const double share_above = static_cast<double>(above) / total;
    // The limit of two alone would accept an unbiased model. These shares require that results
    // below the plain ones are common, results above them occur, and the former outnumber the
    // latter.
    EXPECT_GT(share_below, 0.12);
    EXPECT_LT(share_below, 0.32);
    EXPECT_GT(share_above, 0.02);
    EXPECT_LT(share_above, share_below);
    // A sound transform whatever its rounding: never more than two off the exact value.
    EXPECT_LT(worst_exact, 2.0);
}

// ---------------------------------------------------------------- inverse

using IdctFn = void (*)(int16_t*);

// l and h are both given as positive numbers for the range -l..h; sign then multiplies each
// sample.
struct Ieee1180Range {
    int l, h, sign;
};

constexpr Ieee1180Range IEEE1180_RANGES[] = {
    {256, 255, 1}, {5, 5, 1}, {300, 300, 1}, {256, 255, -1}, {5, 5, -1}, {300, 300, -1},
};

#ifdef NDEBUG
// The limits are compared with means per block, so they hold for either count; a debug build only
// averages over fewer blocks.
constexpr int IEEE1180_BLOCKS = 10000;
#else
constexpr int IEEE1180_BLOCKS = 2000;
#endif

// Errors are gathered per sample position over all blocks, because a bias at one position would
// vanish in a mean over the whole block. The signed sums show bias, the squares show size.
struct ErrorStats {
    int peak = 0;
    std::array<double, 64> sum{}, sum_sq{};
};

// Runs one range of the IEEE Std 1180-1990 procedure on each transform.
void ieee1180_run(const Ieee1180Range& range, std::span<const IdctFn> fns,
                  std::span<ErrorStats> stats) {
    Ieee1180Random rng;
    for (int n = 0; n < IEEE1180_BLOCKS; ++n) {
        Real samples{};
        for (auto& s : samples) s = range.sign * rng.next(range.l, range.h);
        const Real coeff = exact_fdct(samples);
        Block in{};
        Real in_real{};
        for (int i = 0; i < 64; ++i) {
            in[i] = static_cast<int16_t>(round_clamp(coeff[i], -2048, 2047));
            // The reference inverse starts from the same rounded and clamped coefficients as the
            // tested one; otherwise the rounding of the coefficients would be charged to the
            // transform.
            in_real[i] = in[i];
        }
        const Real ref = exact_idct(in_real);
        for (size_t f = 0; f < fns.size(); ++f) {
            const Block out = transformed(fns[f], in);
            for (int i = 0; i < 64; ++i) {
                // Both sides are clamped because the SIMD model can leave the range: a lone DC of
                // 2047 gives 256 there, which counts as 255, like the clamped reference.
                const int e = std::clamp<int>(out[i], -256, 255) - round_clamp(ref[i], -256, 255);
                stats[f].peak = std::max(stats[f].peak, std::abs(e));
                stats[f].sum[i] += e;
                stats[f].sum_sq[i] += e * e;
            }
        }
    }
}

void expect_ieee1180_limits(const ErrorStats& s, const char* name, const Ieee1180Range& r) {
    SCOPED_TRACE(::testing::Message()
                 << name << ", range -" << r.l << ".." << r.h << ", sign " << r.sign);
    const double n = IEEE1180_BLOCKS;
    double total = 0, total_sq = 0;
    for (int i = 0; i < 64; ++i) {
        // With 10000 blocks and errors of at most 1, this allows 600 wrong results at one
        // position, and the next check lets their signed sum reach 150.
        EXPECT_LE(s.sum_sq[i] / n, 0.06) << "sample " << i;
        EXPECT_LE(std::abs(s.sum[i] / n), 0.015) << "sample " << i;
        total += s.sum[i];
        total_sq += s.sum_sq[i];
    }
    EXPECT_LE(s.peak, 1);
    // Over all 640000 samples of a 10000-block run this allows 12800 unit errors, with a signed
    // sum of at most 960 in the next check.
    EXPECT_LE(total_sq / (64 * n), 0.02);
    EXPECT_LE(std::abs(total / (64 * n)), 0.0015);
}

TEST_F(Dct, InverseMeetsIeee1180) {
    const IdctFn fns[] = {idct_8x8_c, idct_8x8_simd_model};
    const char* names[] = {"idct_8x8_c", "idct_8x8_simd_model"};
    for (const Ieee1180Range& range : IEEE1180_RANGES) {
        // The statistics start afresh for each range. Summed over both signs, a bias that follows
        // the sign of the input could cancel out.
        ErrorStats stats[2];
        ieee1180_run(range, fns, stats);
        for (int f = 0; f < 2; ++f) expect_ieee1180_limits(stats[f], names[f], range);
    }
}

TEST_F(Dct, InverseOfZeroIsZero) {
    EXPECT_EQ(transformed(idct_8x8_c, Block{}), Block{});
    EXPECT_EQ(transformed(idct_8x8_simd_model, Block{}), Block{});
}

// Only F(0,0) set: the expected sample of every row (all columns alike).
struct DcCase {
    int dc;
    int plain;
    std::array<int, 8> simd_rows;
};

TEST_F(Dct, InverseOfDcOnly) {
    // The exact sample is dc / 8. 100 gives 12.5, which the plain variant rounds up to 13 while
    // the model gives 12 in rows 3 and 4. 2047 gives 255.875, which the plain variant holds at 255
    // while the model returns 256.
    const DcCase cases[] = {
        {100, 13, {13, 13, 13, 12, 12, 13, 13, 13}},
        {4, 1, {1, 1, 1, 0, 0, 1, 1, 1}},
        {8, 1, {1, 1, 1, 1, 1, 1, 1, 1}},
        {-8, -1, {-1, -1, -1, -1, -1, -1, -1, -1}},
        {2047, 255, {256, 256, 256, 256, 256, 256, 256, 256}},
        {-2048, -256, {-256, -256, -256, -256, -256, -256, -256, -256}},
    };
    for (const DcCase& c : cases) {
        Block in{};
        in[0] = static_cast<int16_t>(c.dc);
        const Block plain = transformed(idct_8x8_c, in);
        const Block simd = transformed(idct_8x8_simd_model, in);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(plain[i], c.plain) << "dc " << c.dc << ", sample " << i;
            EXPECT_EQ(simd[i], c.simd_rows[i / 8]) << "dc " << c.dc << ", sample " << i;
        }
    }
}

TEST_F(Dct, InverseOfFirstHorizontalAndVerticalFrequency) {
    // The exact values are 100 * 0.3536 * cos((2x + 1) pi / 16) / 2: 17.34, 14.70, 9.82 and 3.45,
    // then the same mirrored with negative sign. None lies near a half, so both variants must
    // agree exactly.
    constexpr std::array<int, 8> expected = {17, 15, 10, 3, -3, -10, -15, -17};
    for (IdctFn fn : {idct_8x8_c, idct_8x8_simd_model}) {
        Block horizontal{}, vertical{};
        horizontal[1] = 100;  // F(1,0)
        vertical[8] = 100;    // F(0,1)
        const Block h = transformed(fn, horizontal);
        const Block v = transformed(fn, vertical);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                EXPECT_EQ(h[8 * y + x], expected[x]) << "x " << x << ", y " << y;
                EXPECT_EQ(v[8 * y + x], expected[y]) << "x " << x << ", y " << y;
            }
    }
}

TEST_F(Dct, SimdModelIsWithinOneOfPlain) {
    std::mt19937 rng(4);
    for (int n = 0; n < 20000; ++n) {
        const Real coeff = exact_fdct(to_real(random_samples(rng, -256, 255)));
        Block in{};
        for (int i = 0; i < 64; ++i)
            in[i] = static_cast<int16_t>(round_clamp(coeff[i], -2048, 2047));
        const Block plain = transformed(idct_8x8_c, in);
        const Block simd = transformed(idct_8x8_simd_model, in);
        for (int i = 0; i < 64; ++i) {
            // Only the model's output is clamped here; the plain variant has to stay in range by
            // itself, so a value outside it would show as a difference.
            ASSERT_LE(std::abs(std::clamp<int>(simd[i], -256, 255) - plain[i]), 1) << i;
        }
    }
}

TEST_F(Dct, InverseOfExtremeCoefficientsStaysInRange) {
    // Full-scale coefficients of alternating or random sign: far outside what quantisation of
    // real blocks gives, but inside the input range, so the plain variant must still clamp.
    std::vector<Block> blocks;
    Block odd_extreme{};
    // All non-zero coefficients sit at odd u in the first row, so this block loads the odd half of
    // the horizontal pass alone.
    odd_extreme[1] = 2047;
    odd_extreme[3] = odd_extreme[5] = odd_extreme[7] = -2048;
    blocks.push_back(odd_extreme);
    Block all_max{}, all_min{};
    all_max.fill(2047);
    all_min.fill(-2048);
    blocks.push_back(all_max);
    blocks.push_back(all_min);
    std::mt19937 rng(5);
    for (int n = 0; n < 2000; ++n) {
        Block b{};
        for (auto& v : b) v = static_cast<int16_t>(rng() & 1 ? 2047 : -2048);
        blocks.push_back(b);
    }
    for (const Block& in : blocks) {
        const Block out = transformed(idct_8x8_c, in);
        for (int i = 0; i < 64; ++i) {
            ASSERT_GE(out[i], -256);
            ASSERT_LE(out[i], 255);
        }
        // The model is only run on these blocks; its result is not held to the range, since it may
        // exceed 255 even for a lone DC.
        transformed(idct_8x8_simd_model, in);
    }
}

TEST_F(Dct, SimdRowTableFollowsItsFormula) {
    for (int c = 0; c < 4; ++c) {
        // Class 0 is unscaled, and the others carry an extra factor sqrt(2) cos(c pi / 16).
        const double g = c == 0 ? 1.0 : std::sqrt(2.0) * std::cos(c * PI / 16.0);
        for (int k = 0; k < 8; ++k)
            for (int j = 0; j < 8; ++j) {
                const double cj = j == 0 ? 1.0 / std::sqrt(2.0) : 1.0;
                // For class 0, k = 0, the two factors of sqrt(2) cancel at j = 0 and leave 16384;
                // j = 1 gives 16384 * 1.4142 * 0.9808 = 22725.
                const double v =
                    16384.0 * std::sqrt(2.0) * cj * std::cos((2 * k + 1) * j * PI / 16.0) * g;
                EXPECT_EQ(idct_simd_row_table[c][k][j], std::lround(v))
                    << "class " << c << ", k " << k << ", j " << j;
            }
    }
    // Output 0 in the order j = 0, 2, 6, 1, 3, 5, 7.
    constexpr int order[] = {0, 2, 6, 1, 3, 5, 7};
    // j = 4 is left out because sqrt(2) cos(pi / 4) is 1, so its entry equals that of j = 0.
    // Written-out numbers also catch a mistake shared by the table and the formula above.
    constexpr int class0[] = {16384, 21407, 8867, 22725, 19266, 12873, 4520};
    constexpr int class1[] = {22725, 29692, 12299, 31521, 26722, 17855, 6270};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(idct_simd_row_table[0][0][order[i]], class0[i]);
        EXPECT_EQ(idct_simd_row_table[1][0][order[i]], class1[i]);
    }
}

}  // namespace
