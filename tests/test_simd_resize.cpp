// Checks the vector resizer against the plain one, sample for sample, over many size pairs and
// pictures, for both filters; and its vertical row kernels against their fixed-point formulas.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/common/cpu_features.h"
#include "engine/core/encoder_state.h"
#include "engine/input/resize.h"
#include "platform/platform_services.h"
#include "support/resize_fixture.h"
#if QV_HAVE_X86
#include "engine/dsp/x86/resize_rows_x86.h"
#endif

using namespace qv;

namespace {

// The lambda runs once, on the first call, and later calls read the stored flags. The platform
// services are installed before detection, so a test that needs the answer asks this function and
// not detect_cpu_features().
bool have_sse2() {
    static const CpuFeatures features = [] {
        install_platform_services();
        return detect_cpu_features();
    }();
    return (features & CPU_SSE2) != 0;
}

enum class Pattern { Random, Black, White, AlternateColumns, AlternateRows, Checkerboard };

uint8_t pattern_sample(Pattern p, int x, int y, std::mt19937& rng) {
    switch (p) {
        case Pattern::Random:
            return static_cast<uint8_t>(rng());
        case Pattern::Black:
            return 0;
        case Pattern::White:
            return 255;
        case Pattern::AlternateColumns:
            return x % 2 ? 255 : 0;
        case Pattern::AlternateRows:
            return y % 2 ? 255 : 0;
        case Pattern::Checkerboard:
            return (x + y) % 2 ? 255 : 0;
    }
    return 0;
}

const char* pattern_name(Pattern p) {
    switch (p) {
        case Pattern::Random:
            return "random";
        case Pattern::Black:
            return "black";
        case Pattern::White:
            return "white";
        case Pattern::AlternateColumns:
            return "alternate columns";
        case Pattern::AlternateRows:
            return "alternate rows";
        case Pattern::Checkerboard:
            return "checkerboard";
    }
    return "?";
}

// Input planes of exactly their own size, so a read past a plane is a sanitizer error.
struct Source {
    // The chroma planes halve both directions and round up: a 721x479 picture has 361x240 chroma,
    // and a 1x1 picture still has one chroma sample.
    int w, h, cw, ch;
    std::vector<uint8_t> y, cb, cr;
    Source(int width, int height, Pattern p, uint32_t seed)
        : w(width), h(height), cw((width + 1) / 2), ch((height + 1) / 2) {
        std::mt19937 rng(seed);
        const auto fill = [&](std::vector<uint8_t>& v, int pw, int ph) {
            v.resize(static_cast<size_t>(pw) * ph);
            for (int j = 0; j < ph; ++j)
                for (int i = 0; i < pw; ++i)
                    v[static_cast<size_t>(j) * pw + i] = pattern_sample(p, i, j, rng);
        };
        fill(y, w, h);
        fill(cb, cw, ch);
        // Cr inverted against Cb, so the two chroma planes differ even for the flat patterns.
        fill(cr, cw, ch);
        for (auto& s : cr) s = static_cast<uint8_t>(255 - s);
    }
    PlaneSet planes() { return {y.data(), cb.data(), cr.data()}; }
};

using qvtest::Resizer;

// Reports the first few differing samples of one plane.
void expect_same_plane(const uint8_t* plain, const uint8_t* vec, int w, int h, const char* plane) {
    // The count is tested in both loop conditions, so the fifth difference ends the scan of the
    // whole plane, not just of its row. ADD_FAILURE does not return, which lets the scan go on
    // until then.
    int bad = 0;
    for (int j = 0; j < h && bad < 5; ++j)
        for (int i = 0; i < w && bad < 5; ++i) {
            // Rows follow each other without padding, so the stride is the plane width; a caller
            // must pass the rounded-up chroma width for Cb and Cr.
            const size_t at = static_cast<size_t>(j) * w + i;
            if (plain[at] != vec[at]) {
                ADD_FAILURE() << plane << " (" << i << ", " << j << "): plain " << int{plain[at]}
                              << ", vector " << int{vec[at]};
                ++bad;
            }
        }
}

struct SizeCase {
    int w_in, h_in, w_out, h_out;
};

// Up- and downscaling in each direction, standard conversions, odd input and output sizes,
// tiny pictures, and heights of 80 or fewer (no bands) or just above.
constexpr SizeCase SIZE_CASES[] = {
    {720, 480, 720, 576}, {352, 288, 720, 576}, {1920, 1080, 720, 480}, {720, 576, 352, 288},
    {640, 480, 720, 576}, {704, 576, 720, 480}, {480, 576, 720, 480},   {721, 479, 720, 576},
    {353, 241, 352, 240}, {719, 577, 720, 576}, {720, 480, 719, 577},   {352, 240, 353, 289},
    {17, 13, 64, 100},    {5, 3, 16, 90},       {4, 4, 720, 576},       {1, 1, 16, 16},
    {2, 2, 32, 96},       {3, 200, 720, 80},    {5, 1, 48, 90},         {100, 50, 16, 16},
    {64, 64, 8, 8},       {720, 480, 720, 81},  {720, 480, 720, 80},    {1000, 3, 24, 85},
    {33, 47, 48, 64},     {2000, 40, 40, 2000}, {40, 2000, 2000, 40},   {720, 480, 360, 576},
    {96, 96, 97, 177},    {9, 9, 9, 89},        {16, 16, 15, 17},       {8, 700, 16, 120},
};

constexpr Pattern PATTERNS[] = {Pattern::Random,        Pattern::Black,
                                Pattern::White,         Pattern::AlternateColumns,
                                Pattern::AlternateRows, Pattern::Checkerboard};

// Plain and vector path of one filter: the filter follows CPU_SSE, the vector path CPU_SSE2.
void compare_paths(bool cubic) {
    // GTEST_SKIP returns from this function only, which is enough because each calling test does
    // nothing after the call.
    if (!have_sse2()) GTEST_SKIP() << "no SSE2";
    const CpuFeatures base = cubic ? (CPU_MMX | CPU_SSE) : CPU_MMX;
    uint32_t seed = 1;
    for (const SizeCase& c : SIZE_CASES) {
        Resizer plain(c.w_in, c.h_in, c.w_out, c.h_out, base);
        Resizer vec(c.w_in, c.h_in, c.w_out, c.h_out, base | CPU_SSE2);
        // These checks prove that the two resizers take different paths. Without them a wrong
        // feature mask could compare one path with itself and pass.
        ASSERT_EQ(plain.state->rows.bilinear_v, nullptr);
        ASSERT_NE(vec.state->rows.bilinear_v, nullptr);
        ASSERT_EQ(vec.state->resize_filter, cubic ? RESIZE_CUBIC : RESIZE_BILINEAR);
        for (Pattern p : PATTERNS) {
            SCOPED_TRACE(std::to_string(c.w_in) + "x" + std::to_string(c.h_in) + " -> " +
                         std::to_string(c.w_out) + "x" + std::to_string(c.h_out) + ", " +
                         pattern_name(p));
            // The seed moves on with each picture, giving 192 per filter from 32 size pairs and
            // six patterns. The two resizers are kept through all six patterns of a size, so rows
            // left by the previous picture would show up here as well.
            Source src(c.w_in, c.h_in, p, seed++);
            const PlaneSet a = plain.run(src);
            const PlaneSet b = vec.run(src);
            const int cw = (c.w_out + 1) / 2, ch = (c.h_out + 1) / 2;
            expect_same_plane(a.y, b.y, c.w_out, c.h_out, "Y");
            expect_same_plane(a.cb, b.cb, cw, ch, "Cb");
            expect_same_plane(a.cr, b.cr, cw, ch, "Cr");
            // HasFailure also sees the non-fatal reports from expect_same_plane, so the first bad
            // picture ends the run instead of repeating much the same report for the remaining
            // ones.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(SimdResize, BilinearVectorEqualsPlain) {
    compare_paths(false);
}

TEST(SimdResize, CubicVectorEqualsPlain) {
    compare_paths(true);
}

TEST(SimdResize, RepeatedPicturesGiveTheSameResult) {
    // Filtered rows kept from one plane or picture must not leak into the next.
    if (!have_sse2()) GTEST_SKIP() << "no SSE2";
    for (bool cubic : {false, true}) {
        const CpuFeatures base = cubic ? (CPU_MMX | CPU_SSE) : CPU_MMX;
        // Both resizers are built once per filter and see all three pictures; new ones for each
        // seed would start without old rows and could not show a leak.
        Resizer plain(352, 240, 480, 576, base), vec(352, 240, 480, 576, base | CPU_SSE2);
        for (uint32_t seed : {7u, 8u, 9u}) {
            Source src(352, 240, Pattern::Random, seed);
            const PlaneSet a = plain.run(src);
            const PlaneSet b = vec.run(src);
            expect_same_plane(a.y, b.y, 480, 576, "Y");
            expect_same_plane(a.cb, b.cb, 240, 288, "Cb");
            expect_same_plane(a.cr, b.cr, 240, 288, "Cr");
        }
    }
}

TEST(SimdResize, NoVectorPathWithoutSse2) {
    Resizer r(352, 240, 352, 288, CPU_MMX | CPU_SSE);
    EXPECT_EQ(r.state->rows.bilinear_h, nullptr);
    EXPECT_EQ(r.state->rows.cubic_v, nullptr);
    EXPECT_EQ(r.state->filtered_rows, nullptr);
}

// Column counts of whole vector steps and with a last partial step.
constexpr int KERNEL_COLUMNS[] = {RESIZE_VECTOR_COLUMNS, 13, 64, 67};

// Horizontal sums over the whole range they can take: up to 2 * 255 * 32768 (bilinear) and
// 255 * 65535 (cubic, beyond what the spline weights give).
TEST(SimdResize, BilinearVerticalKernelFollowsItsFormula) {
    if (!have_sse2()) GTEST_SKIP() << "no SSE2";
    std::mt19937 rng(3);
    for (const int N : KERNEL_COLUMNS) {
        std::vector<int32_t> h0(N), h1(N);
        std::vector<uint8_t> out(N);
        // The fractions cover both ends, where one row gets all or nearly all of the weight, and
        // the steps around 32768, where the weights cross.
        for (uint32_t fy : {0u, 1u, 2u, 32767u, 32768u, 32769u, 65534u, 65535u, 12345u, 63421u}) {
            for (int round = 0; round < 20; ++round) {
                for (int i = 0; i < N; ++i) {
                    const int32_t top = 2 * 255 * 32768;
                    // Rounds 0 and 1 pin one row to its largest value, 16711680, against a random
                    // other row; the remaining rounds draw both, limit included.
                    h0[i] = round == 0 ? top : static_cast<int32_t>(rng() % (top + 1));
                    h1[i] = round == 1 ? top : static_cast<int32_t>(rng() % (top + 1));
                }
                resize_bilinear_v_sse2(h0.data(), h1.data(), fy, N, out.data());
                for (int i = 0; i < N; ++i) {
                    // Each product is cut to its upper bits before the sum, so the kernel must
                    // truncate twice; one shift of the combined sum could give a value one higher.
                    // The products need 64 bits, as 16711680 * 65536 is about 2^40.
                    uint64_t v =
                        ((uint64_t(h0[i]) * (65536 - fy)) >> 16) + ((uint64_t(h1[i]) * fy) >> 16);
                    // Adding a full unit when bit 15 is set rounds to nearest: 0x18000 becomes
                    // 0x28000 and gives 2, while 0x17FFF stays and gives 1.
                    if (v & 0x8000) v += 65536;
                    ASSERT_EQ(out[i], (v >> 16) & 255) << "fy " << fy << " column " << i;
                }
            }
        }
    }
}

TEST(SimdResize, CubicVerticalKernelFollowsItsFormula) {
    if (!have_sse2()) GTEST_SKIP() << "no SSE2";
    std::mt19937 rng(4);
    for (const int N : KERNEL_COLUMNS) {
        std::vector<int32_t> rows[4];
        for (auto& r : rows) r.resize(N);
        std::vector<uint8_t> out(N);
        for (int round = 0; round < 200; ++round) {
            // Weights summing to at most 65536 keep the result inside a byte.
            uint32_t wy[4];
            uint32_t left = 65536;
            // Each weight comes out of what is left and the last takes the rest, so the sum is
            // exactly 65536: 40000, 20000 and 5000 leave 536. Once left is 0 the modulus is 1, and
            // the draws give 0.
            for (int d = 0; d < 4; ++d) {
                wy[d] = d == 3 ? left : rng() % (left + 1);
                left -= wy[d];
            }
            // Odd rounds hold every sum at 16711425, so the result is 255 for any weights; a carry
            // past the byte would show there.
            for (auto& r : rows)
                for (auto& v : r)
                    v = round % 2 ? 255 * 65535 : static_cast<int32_t>(rng() % (255 * 65535 + 1));
            const int32_t* h[4] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
            resize_cubic_v_sse2(h, wy, N, out.data());
            for (int i = 0; i < N; ++i) {
                // Unlike the bilinear formula, nothing is dropped before the end: the four full
                // products are added and rounded once by half of 2^32.
                uint64_t total = 0;
                for (int d = 0; d < 4; ++d) total += uint64_t(rows[d][i]) * wy[d];
                ASSERT_EQ(out[i], (total + (uint64_t{1} << 31)) >> 32)
                    << "round " << round << " column " << i;
            }
        }
    }
}

}  // namespace
