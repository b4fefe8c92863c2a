// Checks that every kernel slot leaves the x87 unit usable: the MMX registers alias the x87
// stack, and on 32-bit x86 the engine's double arithmetic runs there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/cpu_features.h"
#include "engine/core/encoder_state.h"
#include "engine/dsp/kernels.h"
#include "engine/encoder.h"
#include "engine/user_choices.h"
#include "platform/platform_services.h"
#include "support/aligned_vector.h"
#include "support/engine_fixture.h"

using namespace qv;

#if QV_HAVE_X86

namespace {

// x87 arithmetic in double and extended precision (long double is x87 on every x86 ABI), on
// values exact at any precision. After MMX work without EMMS the x87 stack is full and every
// load gives the invalid-operation NaN.
__attribute__((noinline)) bool x87_exact() {
    // The volatile operands force real loads and arithmetic at run time; with plain constants the
    // compiler could fold the results and the check would pass without touching the x87 unit. The
    // values are short binary fractions, so 1.5 * 2.25 = 3.375, 1.5 + 2.25 = 3.75 and 0.75 / 4 =
    // 0.1875 hold exactly and can be compared with ==.
    volatile double a = 1.5, b = 2.25;
    volatile long double la = 0.75L, lb = 4.0L;
    volatile double product = a * b;
    volatile double sum = a + b;
    volatile long double lquotient = la / lb;
    // A NaN compares unequal to everything, so one failed load is enough to return false. Where
    // double arithmetic runs in SSE registers, as on x86-64, only the long double quotient
    // exercises the x87 stack.
    return product == 3.375 && sum == 3.75 && lquotient == 0.1875L;
}

// EMMS marks all eight x87 registers empty again, which is what lets the next x87 load succeed.
void clear_multimedia_state() {
    __asm__ volatile("emms");
}

// These serve both as the buffer geometry and as the picture size the slot test opens the engine
// with; 64 by 48 is four by three whole macroblocks.
constexpr int STRIDE = 64;
constexpr int ROWS = 48;
// The quantisers take a whole macroblock: six blocks of 64 coefficients.
constexpr int MACROBLOCK_COEFS = 6 * 64;

// Owns the pixel planes and coefficient blocks shared by all the kernel calls, so a slot may work
// on what an earlier one wrote.
struct Buffers {
    qvtest::AlignedVector<uint8_t> a, b, c, d;
    qvtest::AlignedVector<int16_t> coef, level;
    Buffers()
        // Slack rows below each plane, as the frame store keeps them.
        : a(STRIDE * (ROWS + 4)),
          b(STRIDE * (ROWS + 4)),
          c(STRIDE * (ROWS + 4)),
          d(STRIDE * (ROWS + 4)),
          coef(MACROBLOCK_COEFS),
          level(MACROBLOCK_COEFS) {
        // The casts wrap modulo 256, giving each plane its own pattern: at i = 37 plane a holds
        // 262 - 256 = 6.
        for (size_t i = 0; i < a.size(); ++i) {
            a[i] = uint8_t(i * 7 + 3);
            b[i] = uint8_t(i * 13 + 1);
            c[i] = uint8_t(i * 5);
        }
        // Coefficients of both signs from -100 to 99: index 0 gives -100, index 3 gives 11 and
        // index 6 gives 22 - 100 = -78.
        for (int i = 0; i < MACROBLOCK_COEFS; ++i) coef[i] = int16_t((i * 37) % 200 - 100);
    }
};

// Calls every slot once on valid blocks, checking the x87 unit after each; the inverse
// transforms are checked only after the reconstruction kernel that always follows them.
std::vector<std::string> slots_leaving_bad_state(const Encoder* ctx) {
    const KernelTable& k = ctx->kernels;
    Buffers m;
    std::vector<std::string> bad;
    // Probes first and clears afterwards, so a slot that leaves bad state is recorded once and the
    // next slot is not blamed for it.
    const auto check = [&](const char* slot) {
        if (!x87_exact()) bad.push_back(slot);
        clear_multimedia_state();
    };
    const QuantTables* t = &ctx->quant;
    // The quantisers get q by address and the dequantisers by value, so the latter run with
    // whatever value the former left in it.
    int q = 8;
    k.match.sad_16x16(m.a.data(), m.b.data(), STRIDE);
    check("sad_16x16");
    // This slot may be null in a kernel table, so it is tested before the call.
    if (k.match.sad_16x16_x4) {
        const uint8_t* refs[4] = {m.a.data(), m.a.data() + 1, m.a.data() + 2, m.a.data() + 3};
        int costs[4];
        k.match.sad_16x16_x4(refs, m.b.data(), STRIDE, costs);
        check("sad_16x16_x4");
    }
    k.match.sad_16x16_bidir(m.a.data(), m.c.data(), m.b.data(), STRIDE);
    check("sad_16x16_bidir");
    k.match.mean_abs_deviation_16x16(m.a.data(), STRIDE);
    check("mean_abs_deviation_16x16");
    // The forward transform runs on a copy, which keeps the pattern in m.coef for the quantisers
    // below.
    std::memcpy(m.level.data(), m.coef.data(), 64 * sizeof(int16_t));
    k.dct.fdct_8x8(m.level.data());
    check("fdct_8x8");
    k.diff.sub_intra_8x8(m.a.data(), m.b.data(), STRIDE, m.level.data());
    check("sub_intra_8x8");
    k.diff.sub_pred_8x8(m.a.data(), m.b.data(), STRIDE, m.level.data());
    check("sub_pred_8x8");
    k.quant.quantise_intra(t, m.coef.data(), m.level.data(), 0, &q);
    check("quantise_intra");
    k.quant.quantise_non_intra(t, m.coef.data(), m.level.data(), &q);
    check("quantise_non_intra");
    k.quant.dequantise_intra(t, m.level.data(), m.coef.data(), 0, q);
    check("dequantise_intra");
    k.quant.dequantise_non_intra(t, m.level.data(), m.coef.data(), q, 1);
    check("dequantise_non_intra");
    k.dct.idct_8x8(m.coef.data());
    k.diff.add_intra_8x8(m.a.data(), m.d.data(), STRIDE, m.coef.data());
    check("idct_8x8 + add_intra_8x8");
    k.dct.idct_8x8(m.coef.data());
    k.diff.add_pred_8x8(m.a.data(), m.d.data(), STRIDE, m.coef.data());
    check("idct_8x8 + add_pred_8x8");
    k.mc.copy_8x8(m.a.data(), m.d.data(), STRIDE);
    check("copy_8x8");
    k.mc.avg_8x8(m.a.data(), m.d.data(), STRIDE);
    check("avg_8x8");
    k.mc.copy_16x16(m.a.data(), m.d.data(), STRIDE);
    check("copy_16x16");
    k.mc.avg_16x16(m.a.data(), m.d.data(), STRIDE);
    check("avg_16x16");
    k.copy.blend_copy_luma(m.d.data(), m.a.data(), STRIDE, ROWS);
    check("blend_copy_luma");
    k.copy.copy_plane(m.d.data(), m.a.data(), STRIDE * ROWS);
    check("copy_plane");
    // The half-sample kernel is looked up for a stride and row count, so the call must use the
    // same two values as the lookup.
    const HalfSamplePlanesFn half = half_sample_for(k.half_sample, STRIDE, ROWS / 2);
    half(m.b.data(), m.c.data(), m.d.data(), m.a.data(), STRIDE, ROWS / 2);
    check("half_sample_planes");
    return bad;
}

// The parameter is the name of a CPU feature limit. Each test sets that limit itself before
// opening the engine, and TearDown undoes both.
class MultimediaState : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override { install_platform_services(); }
    void TearDown() override {
        encoder_close();
        // All bits set lifts the limit, so that it does not carry over into later tests in the
        // process.
        set_cpu_feature_limit(~0u);
    }
};

// Proves that the probe can fail: one MMX instruction tags every x87 register as in use, so the
// next load overflows the stack. Without this test, a probe that always returned true would let
// all the others pass.
TEST(MultimediaStateCheck, SeesMmxWorkWithoutEmms) {
    ASSERT_TRUE(x87_exact());
    __asm__ volatile("pxor %mm0, %mm0");
    EXPECT_FALSE(x87_exact());
    clear_multimedia_state();
    EXPECT_TRUE(x87_exact());
}

TEST_P(MultimediaState, EverySlotLeavesX87ArithmeticExact) {
    CpuFeatures limit = 0;
    ASSERT_TRUE(cpu_limit_from_name(GetParam(), &limit));
    set_cpu_feature_limit(limit);
    qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_MPEG2, TV_PAL, STRIDE, ROWS);
    ASSERT_EQ(qvtest::open_engine(&s), 0);
    const std::vector<std::string> bad = slots_leaving_bad_state(encoder_default());
    std::string list;
    for (const std::string& b : bad) list += b + " ";
    EXPECT_TRUE(bad.empty()) << "x87 unusable after: " << list;
}

TEST_P(MultimediaState, WholePicturesLeaveX87ArithmeticExact) {
    CpuFeatures limit = 0;
    ASSERT_TRUE(cpu_limit_from_name(GetParam(), &limit));
    set_cpu_feature_limit(limit);
    qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_MPEG2, TV_PAL, 176, 144, 6);
    ASSERT_EQ(qvtest::open_engine(&s), 0);
    EXPECT_TRUE(x87_exact()) << "after open";
    // The probe runs between frames, where a caller's own floating-point code would run. Clearing
    // after each one keeps a failure tied to the frame that caused it.
    for (int t = 0; t < 8; ++t) {
        const std::vector<uint8_t> f = qvtest::synthetic_frame(176, 144, t);
        ASSERT_EQ(encoder_encode_frame(&s.settings, f.data()), 0);
        EXPECT_TRUE(x87_exact()) << "after frame " << t;
        clear_multimedia_state();
    }
    ASSERT_EQ(encoder_finish(&s.settings), 0);
    EXPECT_TRUE(x87_exact()) << "after finish";
}

INSTANTIATE_TEST_SUITE_P(KernelSets, MultimediaState,
                         ::testing::Values("plain", "mmx", "sse", "sse2", "auto"));

}  // namespace

#endif  // QV_HAVE_X86
