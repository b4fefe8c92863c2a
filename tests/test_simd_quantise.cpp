// Checks the vector quantisers: forward ones against scalar models of their table arithmetic,
// inverse ones against the decoder-exact reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/common/cpu_features.h"
#include "engine/dsp/quantise.h"
#if QV_HAVE_X86
#include "engine/dsp/x86/quantise_x86.h"
#endif
#include "support/machine_features.h"
#include "support/quantise_models.h"

using namespace qv;

namespace {

// Coded block patterns carry one bit per block with block 0 in the highest of six bits, so block b
// is bit 5 - b.
constexpr int BLOCKS = 6;
constexpr int MB_SIZE = BLOCKS * 64;
constexpr int16_t GUARD = 0x7A5A;
// Sixteen int16_t values are 32 bytes, so data() keeps the 32-byte alignment of area; a count that
// is not a multiple of 16 would lose it.
constexpr int GUARD_VALUES = 16;
// inputs() appends three random macroblocks per round, then nine constant ones and an alternating
// one: 910 in all.
constexpr int RANDOM_MACROBLOCKS = 300;

using qvtest::Macroblock;
using qvtest::model_quantise_intra;
using qvtest::model_quantise_non_intra;

// A 32-byte aligned macroblock buffer with guard values on both sides.
struct Guarded {
    alignas(32) int16_t area[GUARD_VALUES + MB_SIZE + GUARD_VALUES];
    // The payload is filled too, so an output position that a quantiser fails to write still holds
    // GUARD and shows up as a mismatch.
    Guarded() { std::fill(std::begin(area), std::end(area), GUARD); }
    explicit Guarded(const Macroblock& m) : Guarded() { std::copy(m.begin(), m.end(), data()); }
    int16_t* data() { return area + GUARD_VALUES; }
    Macroblock get() const {
        Macroblock m;
        std::copy(area + GUARD_VALUES, area + GUARD_VALUES + MB_SIZE, m.begin());
        return m;
    }
    // Detects stray writes of up to 16 values before or after the payload; it says nothing about
    // the payload itself.
    bool guards_intact() const {
        return std::all_of(area, area + GUARD_VALUES, [](int16_t v) { return v == GUARD; }) &&
               std::all_of(area + GUARD_VALUES + MB_SIZE, std::end(area),
                           [](int16_t v) { return v == GUARD; });
    }
};

struct Variants {
    const char* name;
    QuantiseIntraFn quantise_intra;
    QuantiseNonIntraFn quantise_non_intra;
    DequantiseIntraFn dequantise_intra;
    DequantiseNonIntraFn dequantise_non_intra;
    // SetUp() tests this mask against the machine's features and skips the row when no bit
    // matches.
    CpuFeatures needs;
    bool mmx_form;  // reads the MMX-form tables and follows the MMX arithmetic
};

const Variants VARIANTS[] = {
    {"avx2", quantise_intra_avx2, quantise_non_intra_avx2, dequantise_intra_avx2,
     dequantise_non_intra_avx2, CPU_AVX2, false},
    {"sse2", quantise_intra_sse2, quantise_non_intra_sse2, dequantise_intra_sse2,
     dequantise_non_intra_sse2, CPU_SSE2, false},
    {"sse", quantise_intra_sse, quantise_non_intra_sse, dequantise_intra_sse,
     dequantise_non_intra_sse, CPU_SSE, false},
    {"mmx", quantise_intra_mmx, quantise_non_intra_mmx, dequantise_intra_mmx,
     dequantise_non_intra_mmx, CPU_MMX, true},
};

// Builds the tables in the form a variant reads. The form follows from the feature mask passed in,
// not from the running machine: CPU_MMX alone for the MMX form, the wider mask for every other
// row, AVX2 included.
std::unique_ptr<QuantTables> tables(const uint8_t intra[64], const uint8_t non_intra[64],
                                    bool mpeg1, bool mmx_form) {
    auto t = std::make_unique<QuantTables>();
    build_quant_tables(t.get(), intra, non_intra, mpeg1 ? 1 : 0,
                       mmx_form ? CPU_MMX : CPU_MMX | CPU_SSE | CPU_SSE2);
    return t;
}

// With every weight at 16, a non-intra level reduces to |x| / q, which keeps the expected values
// below easy to work out. The array is static, so the returned pointer stays valid for the tables
// built from it.
const uint8_t* flat_matrix() {
    static const auto m = [] {
        std::array<uint8_t, 64> a;
        a.fill(16);
        return a;
    }();
    return m.data();
}

// ---------------------------------------------------------------- inputs

Macroblock random_macroblock(std::mt19937& rng, int lo, int hi, double density) {
    std::uniform_int_distribution<int> value(lo, hi);
    std::bernoulli_distribution present(density);
    // Zero initialisation matters: positions that the density draw leaves out are never assigned.
    Macroblock m{};
    for (auto& v : m)
        if (present(rng)) v = static_cast<int16_t>(value(rng));
    return m;
}

// Coefficient and level sets: random over several ranges and densities, and extremes.
std::vector<Macroblock> inputs(uint32_t seed, int limit) {
    // A fixed seed repeats the same inputs on every run with a given standard library; the
    // distributions may produce other values with another one.
    std::mt19937 rng(seed);
    std::vector<Macroblock> out;
    for (int i = 0; i < RANDOM_MACROBLOCKS; ++i) {
        // The lower bound is -limit - 1, so limit 2047 draws from -2048 to 2047 and limit 32767
        // covers the whole int16_t range.
        out.push_back(random_macroblock(rng, -limit - 1, limit, 1.0));
        out.push_back(random_macroblock(rng, -limit - 1, limit, 0.1));
        // Small values at half density give many coefficients below q, which exercises levels that
        // quantise to zero.
        out.push_back(random_macroblock(rng, -40, 40, 0.5));
    }
    // These follow the random sets because the intra test picks its extremes by counting back from
    // the end. 32767 and -32768 are included even when limit is smaller.
    for (int v : {-limit - 1, limit, -limit, limit - 1, 1, -1, 32767, -32768, 0}) {
        Macroblock m;
        m.fill(static_cast<int16_t>(v));
        out.push_back(m);
    }
    Macroblock alternating;
    // Neighbouring values have opposite signs, so sign handling that leaks from one vector lane
    // into the next changes the result.
    for (int i = 0; i < MB_SIZE; ++i) alternating[i] = static_cast<int16_t>(i & 1 ? limit : -limit);
    out.push_back(alternating);
    return out;
}

std::array<uint8_t, 64> random_matrix(std::mt19937& rng, int lo) {
    // Drawn as int because uniform_int_distribution does not accept uint8_t as its type.
    std::uniform_int_distribution<int> w(lo, 255);
    std::array<uint8_t, 64> m;
    for (auto& v : m) v = static_cast<uint8_t>(w(rng));
    return m;
}

std::string where(int i) {
    return "block " + std::to_string(i / 64) + " position " + std::to_string(i % 64);
}

void expect_equal(const Macroblock& got, const Macroblock& want, const std::string& context) {
    // ASSERT_EQ returns from this helper only, so one macroblock reports just its first mismatch
    // while the calling test carries on with its next input.
    for (int i = 0; i < MB_SIZE; ++i) ASSERT_EQ(got[i], want[i]) << context << ", " << where(i);
}

class SimdQuantise : public ::testing::TestWithParam<Variants> {
  protected:
    void SetUp() override {
        // A skip in SetUp() keeps the test body from running, so unsupported instructions are
        // never executed.
        if (!(machine_features() & GetParam().needs)) GTEST_SKIP() << "not on this processor";
    }
};

// ---------------------------------------------------------------- forward

TEST_P(SimdQuantise, IntraEqualsModelOfItsArithmetic) {
    const Variants& v = GetParam();
    std::mt19937 rng(7);
    const auto custom = random_matrix(rng, 8);
    for (const uint8_t* intra : {DEFAULT_INTRA_MATRIX, custom.data()})
        for (bool mpeg1 : {true, false}) {
            const auto t = tables(intra, flat_matrix(), mpeg1, v.mmx_form);
            const auto coefs = inputs(mpeg1 ? 11 : 12, 2047);
            for (int q = 2; q <= 62; ++q)
                for (int p = 0; p < 4; ++p) {
                    // The index runs from 8 (q 2, p 0) to 251 (q 62, p 3), so this choice reaches
                    // random macroblocks only.
                    const Macroblock& in = coefs[(q * 4 + p) % coefs.size()];
                    // The second macroblock is an extreme tied to p: alternating for 0, all zero
                    // for 1, all -32768 for 2, all 32767 for 3.
                    for (const Macroblock* c : {&in, &coefs[coefs.size() - 1 - p]}) {
                        Guarded src(*c), dst;
                        int quantiser = q;
                        v.quantise_intra(t.get(), src.data(), dst.data(), p, &quantiser);
                        EXPECT_EQ(quantiser, q) << "the vector variants never change q";
                        ASSERT_TRUE(dst.guards_intact());
                        // The model reads the same tables as the variant, so this compares the
                        // arithmetic and not the table contents; the worked values below use fixed
                        // numbers instead.
                        expect_equal(dst.get(), model_quantise_intra(*t, *c, p, q, v.mmx_form),
                                     "q " + std::to_string(q) + " p " + std::to_string(p) +
                                         (mpeg1 ? " MPEG-1" : " MPEG-2"));
                    }
                }
        }
}

TEST_P(SimdQuantise, NonIntraEqualsModelOfItsArithmetic) {
    const Variants& v = GetParam();
    for (bool mpeg1 : {true, false}) {
        const auto t = tables(DEFAULT_INTRA_MATRIX, flat_matrix(), mpeg1, v.mmx_form);
        const auto coefs = inputs(mpeg1 ? 21 : 22, 2047);
        for (size_t n = 0; n < coefs.size(); ++n) {
            // q cycles through 2 to 62, and with 910 macroblocks each value is used at least 14
            // times.
            const int q = 2 + static_cast<int>(n % 61);
            Guarded src(coefs[n]), dst;
            int quantiser = q;
            const int cbp = v.quantise_non_intra(t.get(), src.data(), dst.data(), &quantiser);
            int want_cbp;
            const Macroblock want =
                model_quantise_non_intra(*t, coefs[n], q, v.mmx_form, &want_cbp);
            EXPECT_EQ(quantiser, q);
            ASSERT_TRUE(dst.guards_intact());
            expect_equal(dst.get(), want, "q " + std::to_string(q));
            ASSERT_EQ(cbp, want_cbp) << "q " << q;
        }
    }
}

// Worked values: the accelerated arithmetic agrees with the reference on ordinary coefficients.
TEST_P(SimdQuantise, ForwardWorkedValues) {
    const Variants& v = GetParam();
    const auto t = tables(DEFAULT_INTRA_MATRIX, flat_matrix(), false, v.mmx_form);
    Guarded src, dst;
    std::fill(src.data(), src.data() + MB_SIZE, int16_t{0});
    // Intra, q = 8, weight 16 (position 1 of the default matrix), x = 100: level 12.
    src.data()[1] = 100;
    src.data()[0] = -100;  // DC with precision 0: -(100 + 4) / 8 = -13
    int q = 8;
    v.quantise_intra(t.get(), src.data(), dst.data(), 0, &q);
    // 32 * 100 / 16 = 200 and 200 / 16 = 12.5, so this also pins the rounding: adding half a step
    // would give 13.
    EXPECT_EQ(dst.data()[1], 12);
    EXPECT_EQ(dst.data()[0], -13);
    // Non-intra, x = -15, q = 4: -3; |x| < q: 0, and the block is not coded.
    std::fill(src.data(), src.data() + MB_SIZE, int16_t{0});
    src.data()[64 * 2 + 5] = -15;
    src.data()[64 * 4 + 9] = 3;
    q = 4;
    // Block 2 sets bit 3. Block 4 would set bit 1, but its only coefficient, 3, is below q and
    // quantises to zero.
    EXPECT_EQ(v.quantise_non_intra(t.get(), src.data(), dst.data(), &q), 0b001000);
    // 15 / 4 = 3.75 is truncated towards zero, with no rounding up.
    EXPECT_EQ(dst.data()[64 * 2 + 5], -3);
    EXPECT_EQ(dst.data()[64 * 4 + 9], 0);
}

TEST_P(SimdQuantise, LevelsAtTheLimits) {
    const Variants& v = GetParam();
    for (bool mpeg1 : {true, false}) {
        const auto t = tables(DEFAULT_INTRA_MATRIX, flat_matrix(), mpeg1, v.mmx_form);
        Guarded src, dst;
        for (int i = 0; i < MB_SIZE; ++i)
            src.data()[i] = static_cast<int16_t>(i & 1 ? 2047 : -2048);
        int q = 2;
        v.quantise_non_intra(t.get(), src.data(), dst.data(), &q);
        const int limit = mpeg1 ? 255 : 2047;
        // |x| / 2: 1023 for 2047; 1024 for -2048, one less with the MMX-form reciprocal 32767.
        for (int i = 0; i < MB_SIZE; ++i) {
            // Even positions hold -2048: 2048 * 32767 / 65536 is just under 1024 and truncates to
            // 1023. In MPEG-1 both values are then cut to 255.
            const int half = (i & 1) || v.mmx_form ? 1023 : 1024;
            ASSERT_EQ(std::abs(dst.data()[i]), std::min(limit, half)) << where(i);
        }
        v.quantise_intra(t.get(), src.data(), dst.data(), 3, &q);
        // The MMX form limits intra levels to 255 in MPEG-2 as well, so only the other forms can
        // reach 1024 below.
        const int intra_limit = v.mmx_form ? 255 : limit;
        for (int i = 0; i < MB_SIZE; ++i) {
            // Position 0 is the DC coefficient, which is scaled by the precision p rather than by
            // weight and q, so the level limit is not applied to it here.
            if (i % 64 == 0) continue;
            ASSERT_LE(std::abs(dst.data()[i]), intra_limit) << where(i);
        }
        // Position 1 has weight 16: t = 32 * 2047 / 16 = 4094, (4094 + 2) / 4 = 1024 before the
        // limit.
        EXPECT_EQ(dst.data()[1], std::min(intra_limit, 1024));
    }
}

// A q outside what the tables serve takes the reference path rather than reading past them.
TEST_P(SimdQuantise, OutOfRangeQuantiserFallsBackToReference) {
    const Variants& v = GetParam();
    const auto t = tables(DEFAULT_INTRA_MATRIX, flat_matrix(), false, v.mmx_form);
    std::mt19937 rng(3);
    const Macroblock in = random_macroblock(rng, -2048, 2047, 1.0);
    // 1 and 112 lie just outside the range 2 to 111 that the inverse tests cover; 500 is far
    // beyond it.
    for (int q : {1, 112, 500}) {
        Guarded src(in), got, want;
        // Each call gets its own copy, so a change of q by one cannot affect the other.
        int qa = q, qb = q;
        EXPECT_EQ(v.quantise_non_intra(t.get(), src.data(), got.data(), &qa),
                  quantise_non_intra_c(t.get(), src.data(), want.data(), &qb));
        expect_equal(got.get(), want.get(), "non-intra q " + std::to_string(q));
        // The coefficients serve as levels here, and pattern 63 marks all six blocks as coded.
        v.dequantise_non_intra(t.get(), src.data(), got.data(), q, 63);
        dequantise_non_intra_c(t.get(), src.data(), want.data(), q, 63);
        expect_equal(got.get(), want.get(), "dequantise q " + std::to_string(q));
    }
}

// ---------------------------------------------------------------- inverse

TEST_P(SimdQuantise, DequantiseIntraEqualsReference) {
    const Variants& v = GetParam();
    for (const uint8_t* intra : {DEFAULT_INTRA_MATRIX, QDVD_INTRA_MATRIX})
        for (bool mpeg1 : {true, false}) {
            const auto t = tables(intra, flat_matrix(), mpeg1, v.mmx_form);
            std::vector<Macroblock> levels = inputs(31, mpeg1 ? 255 : 2047);
            // Levels across the full int16_t range make the products far exceed 16 bits, so
            // overflow and saturation must match the reference too.
            const auto wide = inputs(32, 32767);
            levels.insert(levels.end(), wide.begin(), wide.end());
            for (size_t n = 0; n < levels.size(); ++n) {
                const int q = 2 + static_cast<int>(n % 110);
                const int p = static_cast<int>(n % 4);
                Guarded src(levels[n]), got, want;
                v.dequantise_intra(t.get(), src.data(), got.data(), p, q);
                dequantise_intra_c(t.get(), src.data(), want.data(), p, q);
                ASSERT_TRUE(got.guards_intact());
                expect_equal(got.get(), want.get(),
                             "q " + std::to_string(q) + " p " + std::to_string(p) +
                                 (mpeg1 ? " MPEG-1" : " MPEG-2"));
            }
        }
}

TEST_P(SimdQuantise, DequantiseNonIntraEqualsReferenceForEveryPattern) {
    const Variants& v = GetParam();
    for (const uint8_t* non_intra : {flat_matrix(), QDVD_NON_INTRA_MATRIX})
        for (bool mpeg1 : {true, false}) {
            const auto t = tables(DEFAULT_INTRA_MATRIX, non_intra, mpeg1, v.mmx_form);
            std::vector<Macroblock> levels = inputs(41, mpeg1 ? 255 : 2047);
            const auto wide = inputs(42, 32767);
            levels.insert(levels.end(), wide.begin(), wide.end());
            for (size_t n = 0; n < levels.size(); ++n) {
                const int q = 2 + static_cast<int>(n % 110);
                // With 1820 macroblocks each pattern from 0 to 63 occurs at least 28 times. Both
                // outputs start filled with GUARD, so uncoded blocks must be written just as the
                // reference writes them.
                const int cbp = static_cast<int>(n % 64);
                Guarded src(levels[n]), got, want;
                v.dequantise_non_intra(t.get(), src.data(), got.data(), q, cbp);
                dequantise_non_intra_c(t.get(), src.data(), want.data(), q, cbp);
                ASSERT_TRUE(got.guards_intact());
                expect_equal(got.get(), want.get(),
                             "q " + std::to_string(q) + " cbp " + std::to_string(cbp) +
                                 (mpeg1 ? " MPEG-1" : " MPEG-2"));
            }
        }
}

// MPEG-2 mismatch control of an all-zero coded block sets position 63; an uncoded one stays zero.
TEST_P(SimdQuantise, DequantiseZeroBlocks) {
    const Variants& v = GetParam();
    // The tables must be MPEG-2 ones, since the expected 1 comes from that mismatch control: an
    // all-zero block has an even sum, so its last coefficient turns from 0 to 1.
    const auto t = tables(DEFAULT_INTRA_MATRIX, flat_matrix(), false, v.mmx_form);
    Guarded src, dst;
    std::fill(src.data(), src.data() + MB_SIZE, int16_t{0});
    // Only block 0 is coded, so index 63 alone becomes 1 and the last positions of the other five
    // blocks stay zero.
    v.dequantise_non_intra(t.get(), src.data(), dst.data(), 8, 0b100000);
    for (int i = 0; i < MB_SIZE; ++i) ASSERT_EQ(dst.data()[i], i == 63 ? 1 : 0) << where(i);
    // The intra call takes no pattern and treats all six blocks as coded, so each one gets its 1
    // at position 63.
    v.dequantise_intra(t.get(), src.data(), dst.data(), 0, 8);
    for (int i = 0; i < MB_SIZE; ++i) ASSERT_EQ(dst.data()[i], i % 64 == 63 ? 1 : 0) << where(i);
}

INSTANTIATE_TEST_SUITE_P(Variants, SimdQuantise, ::testing::ValuesIn(VARIANTS),
                         [](const ::testing::TestParamInfo<Variants>& info) {
                             // The row name becomes the test name suffix, as in "/avx2";
                             // googletest needs these to be unique and made of letters, digits or
                             // underscores.
                             return std::string(info.param.name);
                         });

}  // namespace
