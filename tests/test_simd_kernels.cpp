// Checks every vector variant of the pixel kernels against the plain one and its own formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/common/cpu_features.h"
#include "engine/dsp/block_diff.h"
#include "engine/dsp/block_match.h"
#include "engine/dsp/deinterlace.h"
#include "engine/dsp/half_sample.h"
#include "engine/dsp/kernels.h"
#include "engine/dsp/mc_kernels.h"
#if QV_HAVE_X86
#include "engine/dsp/x86/block_diff_x86.h"
#include "engine/dsp/x86/block_match_x86.h"
#include "engine/dsp/x86/block_variance_x86.h"
#include "engine/dsp/x86/dct_x86.h"
#include "engine/dsp/x86/deinterlace_x86.h"
#include "engine/dsp/x86/half_sample_x86.h"
#include "engine/dsp/x86/mc_kernels_x86.h"
#include "engine/dsp/x86/nonzero_mask_x86.h"
#include "engine/dsp/x86/quantise_x86.h"
#endif
#include "support/machine_features.h"

using namespace qv;

namespace {

// Fills test buffers before a kernel runs, so stray writes around an output can be seen. Most
// tests walk a table of variants, leave out those the machine can't run, and compare the rest with
// the plain kernel on random and extreme data. Further tests use small inputs with results worked
// out by hand. The selection tests call no kernel: they compare the function pointers that a given
// feature set puts in the kernel table.
constexpr uint8_t GUARD_BYTE = 0xA5;
constexpr size_t GUARD_BYTES = 64;
constexpr int RANDOM_ITERATIONS = 2000;

// One matching bit is enough, and 0 means no requirement. An entry with CPU_SSE | CPU_AMD_EXT
// therefore runs on a machine that has either of them.
bool can_run(CpuFeatures needs_any) {
    return needs_any == 0 || (machine_features() & needs_any);
}

template <class Fn>
struct Variant {
    const char* name;
    Fn fn;
    // Alternatives, not a list of joint requirements: see can_run.
    CpuFeatures needs_any;
};

// A 32-byte aligned byte area with guard bytes on both sides.
class GuardedBuffer {
  public:
    // The 32 spare bytes pay for rounding the start up to a 32-byte boundary. Rounding moves it by
    // at most 31, so at least 64 guard bytes remain in front and at least 65 behind.
    explicit GuardedBuffer(size_t size) : size_(size), storage_(size + 2 * GUARD_BYTES + 32) {
        const auto base = reinterpret_cast<uintptr_t>(storage_.data()) + GUARD_BYTES;
        data_ = reinterpret_cast<uint8_t*>((base + 31) & ~uintptr_t{31});
        // The usable area is filled too, so bytes a kernel skips hold a known value.
        // Avx2TakesAnyAlignment relies on this for the gap it leaves before its planes.
        std::fill(storage_.begin(), storage_.end(), GUARD_BYTE);
    }
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    bool guards_intact() const {
        const uint8_t* begin = storage_.data();
        const uint8_t* end = begin + storage_.size();
        // Walks from the real start of the storage rather than a fixed 64 bytes, so the bytes
        // skipped by the alignment are checked as well.
        for (const uint8_t* p = begin; p < data_; ++p)
            if (*p != GUARD_BYTE) return false;
        for (const uint8_t* p = data_ + size_; p < end; ++p)
            if (*p != GUARD_BYTE) return false;
        return true;
    }

  private:
    size_t size_;
    std::vector<uint8_t> storage_;
    // Points into storage_, which must therefore keep its size and its memory after construction.
    uint8_t* data_;
};

void fill_random(uint8_t* p, size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(byte(rng));
}

// Returns a multiple of 16 from min_stride up to 128; with min_stride 16 the draw is 1 to 8 units.
// Multiples of 16 keep every row of an aligned block aligned, and 128 is the stride the callers
// size their planes for.
int random_stride(std::mt19937& rng, int min_stride) {
    std::uniform_int_distribution<int> units(min_stride / 16, 8);
    return 16 * units(rng);
}

// The byte patterns that drive every lane to its extreme.
enum class Pattern { Zero, Full, Alternating, AlternatingInverse, Random };
constexpr Pattern WORST_PATTERNS[] = {Pattern::Zero, Pattern::Full, Pattern::Alternating,
                                      Pattern::AlternatingInverse};

// The alternating patterns depend on the index from p, not on the address. A block that starts at
// an odd offset therefore sees the opposite phase, and as the strides are even, each of its rows
// begins with the same value. Only Pattern::Random draws from rng.
void fill_pattern(uint8_t* p, size_t n, Pattern pattern, std::mt19937& rng) {
    for (size_t i = 0; i < n; ++i) {
        switch (pattern) {
            case Pattern::Zero:
                p[i] = 0;
                break;
            case Pattern::Full:
                p[i] = 255;
                break;
            case Pattern::Alternating:
                p[i] = (i & 1) ? 255 : 0;
                break;
            case Pattern::AlternatingInverse:
                p[i] = (i & 1) ? 0 : 255;
                break;
            case Pattern::Random:
                p[i] = static_cast<uint8_t>(rng());
                break;
        }
    }
}

// ---- Block matching ----------------------------------------------------------------------

const Variant<Sad16x16Fn> SAD_VARIANTS[] = {
    {"c", sad_16x16_c, 0},
    {"mmx", sad_16x16_mmx, CPU_MMX},
    {"sse", sad_16x16_sse, CPU_SSE | CPU_AMD_EXT},
    {"sse2", sad_16x16_sse2, CPU_SSE2},
    {"avx2", sad_16x16_avx2, CPU_AVX2},
};
// The "sse" entry here asks for SSE itself, while its counterparts for the plain SAD and the mean
// deviation also accept the AMD extensions. SELECTION_CASES expects the same split.
const Variant<SadBidir16x16Fn> BIDIR_VARIANTS[] = {
    {"c", sad_16x16_bidir_c, 0},
    {"mmx", sad_16x16_bidir_mmx, CPU_MMX},
    {"sse", sad_16x16_bidir_sse, CPU_SSE},
    {"sse2", sad_16x16_bidir_sse2, CPU_SSE2},
};
const Variant<MeanAbsDeviation16x16Fn> MAD_VARIANTS[] = {
    {"c", mean_abs_deviation_16x16_c, 0},
    {"mmx", mean_abs_deviation_16x16_mmx, CPU_MMX},
    {"sse", mean_abs_deviation_16x16_sse, CPU_SSE | CPU_AMD_EXT},
    {"sse2", mean_abs_deviation_16x16_sse2, CPU_SSE2},
};

// A luminance-like plane: cur blocks sit on 16-byte boundaries, reference blocks anywhere.
struct MatchPlanes {
    // Twenty rows of the largest stride leave room for a 16-row block. The 16 extra bytes in a and
    // b cover reference offsets up to 16.
    static constexpr size_t ROWS = 20;
    static constexpr size_t MAX_STRIDE = 128;
    GuardedBuffer cur{ROWS * MAX_STRIDE}, a{ROWS * MAX_STRIDE + 16}, b{ROWS * MAX_STRIDE + 16};
};

TEST(SimdBlockMatch, RandomBlocksMatchPlainVariant) {
    std::mt19937 rng(1234);
    MatchPlanes planes;
    std::uniform_int_distribution<int> offset(0, 16);
    for (int iter = 0; iter < RANDOM_ITERATIONS; ++iter) {
        const int stride = random_stride(rng, 16);
        fill_random(planes.cur.data(), planes.cur.size(), rng);
        fill_random(planes.a.data(), planes.a.size(), rng);
        // Some references close to cur so small differences are exercised as well.
        if (iter % 3 == 0) {
            // Adds -2 to 2 and wraps at the ends of the byte range. Most differences stay tiny,
            // but a sample of 1 with a draw of 0 becomes 255, a difference of 254.
            for (size_t i = 0; i < planes.cur.size(); ++i)
                planes.a.data()[i] = static_cast<uint8_t>(planes.cur.data()[i] + (rng() % 5) - 2);
        }
        fill_random(planes.b.data(), planes.b.size(), rng);
        // The current block starts at byte 0 or 16 and so stays 16-byte aligned, as the aligned
        // loads of a vector variant may need; the references below start at any offset from 0 to
        // 16.
        const uint8_t* cur = planes.cur.data() + 16 * (rng() % 2);
        const uint8_t* ref_a = planes.a.data() + offset(rng);
        const uint8_t* ref_b = planes.b.data() + offset(rng);

        // The plain results are computed once and serve as the reference for all variants. The
        // plain kernel is in the tables too, where it trivially agrees with itself.
        const int sad = sad_16x16_c(ref_a, cur, stride);
        const int bidir = sad_16x16_bidir_c(ref_a, ref_b, cur, stride);
        const int mad = mean_abs_deviation_16x16_c(ref_a, stride);
        for (const auto& v : SAD_VARIANTS) {
            if (!can_run(v.needs_any)) continue;
            ASSERT_EQ(v.fn(ref_a, cur, stride), sad) << v.name;
        }
        for (const auto& v : BIDIR_VARIANTS) {
            if (!can_run(v.needs_any)) continue;
            ASSERT_EQ(v.fn(ref_a, ref_b, cur, stride), bidir) << v.name;
        }
        for (const auto& v : MAD_VARIANTS) {
            if (!can_run(v.needs_any)) continue;
            ASSERT_EQ(v.fn(ref_a, stride), mad) << v.name;
        }
    }
}

TEST(SimdBlockMatch, ExtremePatternsMatchPlainVariant) {
    std::mt19937 rng(99);
    MatchPlanes planes;
    for (Pattern pa : WORST_PATTERNS) {
        for (Pattern pb : WORST_PATTERNS) {
            for (Pattern pc : WORST_PATTERNS) {
                fill_pattern(planes.a.data(), planes.a.size(), pa, rng);
                fill_pattern(planes.b.data(), planes.b.size(), pb, rng);
                fill_pattern(planes.cur.data(), planes.cur.size(), pc, rng);
                // Odd offsets make both references unaligned and flip the phase of the alternating
                // patterns. With Alternating in both a and cur, ref_a starts with 255 where cur
                // starts with 0, so all 256 differences are 255 and the SAD reaches its maximum of
                // 65280.
                const uint8_t* ref_a = planes.a.data() + 1;
                const uint8_t* ref_b = planes.b.data() + 3;
                const uint8_t* cur = planes.cur.data();
                constexpr int stride = 32;
                const int sad = sad_16x16_c(ref_a, cur, stride);
                const int bidir = sad_16x16_bidir_c(ref_a, ref_b, cur, stride);
                const int mad = mean_abs_deviation_16x16_c(ref_a, stride);
                for (const auto& v : SAD_VARIANTS) {
                    if (!can_run(v.needs_any)) continue;
                    ASSERT_EQ(v.fn(ref_a, cur, stride), sad) << v.name;
                }
                for (const auto& v : BIDIR_VARIANTS) {
                    if (!can_run(v.needs_any)) continue;
                    ASSERT_EQ(v.fn(ref_a, ref_b, cur, stride), bidir) << v.name;
                }
                for (const auto& v : MAD_VARIANTS) {
                    if (!can_run(v.needs_any)) continue;
                    ASSERT_EQ(v.fn(ref_a, stride), mad) << v.name;
                }
            }
        }
    }
}

// 16x16 blocks of stride 16 filled with one value.
struct FlatBlock {
    // With stride 16 and this alignment, each row of the block starts on a 16-byte boundary, so a
    // block can serve as the current or the reference one.
    alignas(16) uint8_t samples[256];
    explicit FlatBlock(uint8_t v) { std::memset(samples, v, sizeof samples); }
};

TEST(SimdBlockMatch, StatedValuesInEveryVariant) {
    const FlatBlock zeros(0), fulls(255), ones(1), twos(2);
    FlatBlock one_two(1);
    // A single sample that differs by one: the sum is 257, the integer mean is 1, and the total
    // deviation is 1.
    one_two.samples[77] = 2;
    FlatBlock halves(0);
    std::memset(halves.samples + 128, 255, 128);

    for (const auto& v : SAD_VARIANTS) {
        if (!can_run(v.needs_any)) continue;
        // 256 * 255 = 65280 fits an unsigned 16-bit sum but not a signed one, so a variant that
        // accumulates in 16 bits and widens with the sign fails here. The swapped call checks that
        // the difference is absolute in both directions.
        EXPECT_EQ(v.fn(fulls.samples, zeros.samples, 16), 65280) << v.name;
        EXPECT_EQ(v.fn(zeros.samples, fulls.samples, 16), 65280) << v.name;
        EXPECT_EQ(v.fn(halves.samples, halves.samples, 16), 0) << v.name;
    }
    for (const auto& v : BIDIR_VARIANTS) {
        if (!can_run(v.needs_any)) continue;
        // The two references are averaged with halves rounded up: (1 + 2 + 1) >> 1 = 2. That
        // matches a current block of twos exactly and differs by 1 in all 256 samples from a block
        // of ones. Truncation would swap the two results.
        EXPECT_EQ(v.fn(ones.samples, twos.samples, twos.samples, 16), 0) << v.name;
        EXPECT_EQ(v.fn(ones.samples, twos.samples, ones.samples, 16), 256) << v.name;
        EXPECT_EQ(v.fn(fulls.samples, fulls.samples, zeros.samples, 16), 65280) << v.name;
    }
    for (const auto& v : MAD_VARIANTS) {
        if (!can_run(v.needs_any)) continue;
        EXPECT_EQ(v.fn(fulls.samples, 16), 0) << v.name;
        EXPECT_EQ(v.fn(one_two.samples, 16), 1) << v.name;
        // The kernel returns the sum of the deviations, not their average. Half the samples are 0
        // and half 255, so the mean is 127.5. Taken as 127, the sum is 128 * 127 + 128 * 128 =
        // 32640, and taken as 128 it is the same.
        EXPECT_EQ(v.fn(halves.samples, 16), 32640) << v.name;
    }
}

// ---- Motion-compensation blocks ------------------------------------------------------------

struct BlockVariant {
    const char* name;
    BlockCopyFn fn;
    // The table mixes sizes and operations, so each entry names its own reference kernel.
    BlockCopyFn plain;
    // Edge length of the block in samples; check_mc_case uses it to tell written bytes from bytes
    // that must stay.
    int size;
    CpuFeatures needs_any;
};

// AverageRoundsHalvesUp picks its kernels by name, so an averaging entry must have a name that
// starts with "avg" to be included there.
const BlockVariant MC_VARIANTS[] = {
    {"copy_8x8_mmx", copy_8x8_mmx, copy_8x8_c, 8, CPU_MMX},
    {"avg_8x8_mmx", avg_8x8_mmx, avg_8x8_c, 8, CPU_MMX},
    {"avg_8x8_sse", avg_8x8_sse, avg_8x8_c, 8, CPU_SSE},
    {"copy_16x16_mmx", copy_16x16_mmx, copy_16x16_c, 16, CPU_MMX},
    {"copy_16x16_sse2", copy_16x16_sse2, copy_16x16_c, 16, CPU_SSE2},
    {"avg_16x16_mmx", avg_16x16_mmx, avg_16x16_c, 16, CPU_MMX},
    {"avg_16x16_sse", avg_16x16_sse, avg_16x16_c, 16, CPU_SSE},
    {"avg_16x16_sse2", avg_16x16_sse2, avg_16x16_c, 16, CPU_SSE2},
};

// Runs one variant and the plain one on the same destination plane; everything outside the
// block must keep its bytes, everything inside must agree.
void check_mc_case(const BlockVariant& v, const uint8_t* src, const uint8_t* dst_init,
                   size_t plane_bytes, size_t dst_offset, int stride) {
    GuardedBuffer expected(plane_bytes), actual(plane_bytes);
    // Both destinations start from the same bytes because the averaging kernels read the
    // destination as well as write it.
    std::memcpy(expected.data(), dst_init, plane_bytes);
    std::memcpy(actual.data(), dst_init, plane_bytes);
    v.plain(src, expected.data() + dst_offset, stride);
    v.fn(src, actual.data() + dst_offset, stride);
    ASSERT_TRUE(actual.guards_intact()) << v.name;
    ASSERT_EQ(0, std::memcmp(actual.data(), expected.data(), plane_bytes)) << v.name;
    // The comparison above would miss a stray write made by both kernels alike, so bytes outside
    // the block are also held against the initial plane.
    for (size_t i = 0; i < plane_bytes; ++i) {
        // Position relative to the block's first sample; it wraps for bytes before the block,
        // which is why i >= dst_offset is tested first. With stride 16, offset 24 and size 8, byte
        // 40 gives rel 16, row 1 and column 0, which is inside, while byte 32 gives rel 8, column
        // 8, which is outside.
        const size_t rel = i - dst_offset;
        const bool inside = i >= dst_offset && rel / stride < static_cast<size_t>(v.size) &&
                            rel % stride < static_cast<size_t>(v.size);
        if (inside) continue;
        ASSERT_EQ(actual.data()[i], dst_init[i]) << v.name << " touched byte " << i;
    }
}

TEST(SimdMotionCompensation, RandomBlocksMatchPlainVariantAndStayInBlock) {
    std::mt19937 rng(7);
    // Sixteen block rows plus one above and one below, so a write one row too early or too late
    // lands in the plane and is reported with its byte index.
    constexpr size_t ROWS = 18;
    constexpr size_t MAX_STRIDE = 128;
    GuardedBuffer src(ROWS * MAX_STRIDE + 16);
    std::vector<uint8_t> dst_init(ROWS * MAX_STRIDE);
    for (int iter = 0; iter < RANDOM_ITERATIONS / 4; ++iter) {
        for (const auto& v : MC_VARIANTS) {
            if (!can_run(v.needs_any)) continue;
            const int stride = random_stride(rng, 16);
            // Only the part of the plane the current stride needs is filled and checked, so the
            // guard bytes of the copies follow directly after the last row in use.
            const size_t plane_bytes = ROWS * static_cast<size_t>(stride);
            fill_random(src.data(), src.size(), rng);
            fill_random(dst_init.data(), plane_bytes, rng);
            // 16x16 destinations are 16-byte aligned; 8x8 chroma blocks start at multiples of 8.
            const size_t dst_offset = stride + (v.size == 8 ? 8 * (rng() % 2) : 0);
            const uint8_t* s = src.data() + rng() % 17;
            check_mc_case(v, s, dst_init.data(), plane_bytes, dst_offset, stride);
        }
    }
}

TEST(SimdMotionCompensation, ExtremePatternsMatchPlainVariant) {
    std::mt19937 rng(8);
    constexpr int stride = 48;
    // 18 rows of 48 bytes, 864 in all. The source gets 16 bytes more because its block starts at
    // offset 5.
    constexpr size_t plane_bytes = 18 * stride;
    GuardedBuffer src(plane_bytes + 16);
    std::vector<uint8_t> dst_init(plane_bytes);
    for (Pattern ps : WORST_PATTERNS) {
        for (Pattern pd : WORST_PATTERNS) {
            fill_pattern(src.data(), src.size(), ps, rng);
            fill_pattern(dst_init.data(), plane_bytes, pd, rng);
            for (const auto& v : MC_VARIANTS) {
                if (can_run(v.needs_any))
                    check_mc_case(v, src.data() + 5, dst_init.data(), plane_bytes, stride, stride);
            }
        }
    }
}

TEST(SimdMotionCompensation, AverageRoundsHalvesUp) {
    // 10 and 13 average to 12 (rounded up from 11.5); 254 and 255 to 255.
    for (const auto& v : MC_VARIANTS) {
        if (!can_run(v.needs_any) || std::string(v.name).find("avg") != 0) continue;
        alignas(16) uint8_t src[16 * 16], dst[16 * 16];
        std::memset(src, 10, sizeof src);
        std::memset(dst, 13, sizeof dst);
        // Samples 0 and 1 lie inside both the 8x8 and the 16x16 block, so the same two positions
        // serve all averaging kernels. The second pair also shows that the sum must not overflow a
        // byte: (254 + 255 + 1) >> 1 = 255.
        src[1] = 254;
        dst[1] = 255;
        v.fn(src, dst, 16);
        EXPECT_EQ(dst[0], 12) << v.name;
        EXPECT_EQ(dst[1], 255) << v.name;
    }
}

// ---- Half-sample planes -------------------------------------------------------------------

const Variant<HalfSamplePlanesFn> HALF_SAMPLE_VARIANTS[] = {
    {"mmx", half_sample_planes_mmx, CPU_MMX},
    {"sse", half_sample_planes_sse, CPU_SSE},
    {"sse2", half_sample_planes_sse2, CPU_SSE2},
    {"avx2", half_sample_planes_avx2, CPU_AVX2},
};

// One output plane for each interpolated phase: h averages a sample with its right neighbour, v
// with the one below, and hv takes all four. The formulas are spelled out in check_half_sample.
struct PhasePlanes {
    GuardedBuffer h, v, hv;
    explicit PhasePlanes(size_t n) : h(n), v(n), hv(n) {}
};

// Builds the planes with the plain and each vector variant and compares every sample, the
// guard bands, and (away from the last column and row) the formula itself.
void check_half_sample(int width, int height, Pattern pattern, std::mt19937& rng) {
    const size_t n = static_cast<size_t>(width) * height;
    // The frame store keeps two rows of slack after every plane; the builder reads into them.
    GuardedBuffer src(n + 2 * static_cast<size_t>(width));
    fill_pattern(src.data(), src.size(), pattern, rng);
    PhasePlanes expected(n);
    half_sample_planes_c(expected.h.data(), expected.v.data(), expected.hv.data(), src.data(),
                         width, height);
    const uint8_t* s = src.data();
    // Checks the plain kernel itself, so the variants are not merely compared with an unproven
    // reference. A plane with a single row or column skips this loop and is covered by the
    // comparisons below alone.
    for (int y = 0; y + 1 < height; ++y) {
        for (int x = 0; x + 1 < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            const int a = s[i], b = s[i + 1], c = s[i + width], d = s[i + width + 1];
            ASSERT_EQ(expected.h.data()[i], (a + b + 1) >> 1);
            ASSERT_EQ(expected.v.data()[i], (a + c + 1) >> 1);
            // The four samples are summed before a single rounding. For 0, 0, 0, 1 this gives 3 >>
            // 2 = 0, whereas averaging two rounded averages would give 1.
            ASSERT_EQ(expected.hv.data()[i], (a + b + c + d + 2) >> 2);
        }
    }
    for (const auto& variant : HALF_SAMPLE_VARIANTS) {
        if (!can_run(variant.needs_any)) continue;
        // This variant is tested on widths that are multiples of 16 only. A width of 360 leaves a
        // remainder of 8 and is skipped, while the other variants still run on it.
        if (std::string(variant.name) == "sse2" && width % 16 != 0) continue;
        PhasePlanes actual(n);
        variant.fn(actual.h.data(), actual.v.data(), actual.hv.data(), src.data(), width, height);
        const std::string where =
            std::string(variant.name) + " " + std::to_string(width) + "x" + std::to_string(height);
        ASSERT_TRUE(actual.h.guards_intact() && actual.v.guards_intact() &&
                    actual.hv.guards_intact())
            << where;
        // Unlike the formula check, these comparisons cover all n samples, so the variants must
        // also agree with the plain kernel in the last column and the last row.
        ASSERT_EQ(0, std::memcmp(actual.h.data(), expected.h.data(), n)) << where;
        ASSERT_EQ(0, std::memcmp(actual.v.data(), expected.v.data(), n)) << where;
        ASSERT_EQ(0, std::memcmp(actual.hv.data(), expected.hv.data(), n)) << where;
    }
}

TEST(SimdHalfSample, AllVariantsMatchPlainOnRandomPlanes) {
    std::mt19937 rng(42);
    // Luminance and chroma sizes, including chroma widths that are not multiples of 16.
    const int sizes[][2] = {{32, 16}, {48, 32}, {176, 144}, {360, 240}, {352, 288}, {720, 480},
                            {8, 8},   {24, 8},  {16, 1},    {40, 3},    {72, 5},    {360, 120}};
    for (const auto& size : sizes) check_half_sample(size[0], size[1], Pattern::Random, rng);
}

TEST(SimdHalfSample, AllVariantsMatchPlainOnExtremePlanes) {
    std::mt19937 rng(43);
    // A width of 64 is a multiple of 16, so no variant is left out of the extreme patterns.
    for (Pattern p : WORST_PATTERNS) check_half_sample(64, 32, p, rng);
}

TEST(SimdHalfSample, Avx2TakesAnyAlignment) {
    // The AVX2 variant reads and writes unaligned: source and phase planes at every offset
    // within a 32-byte line, on plane sizes whose sample count leaves a scalar tail.
    if (!can_run(CPU_AVX2)) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(44);
    const int sizes[][2] = {{360, 240}, {40, 3}, {8, 7}};
    for (const auto& size : sizes) {
        const int width = size[0], height = size[1];
        const size_t n = static_cast<size_t>(width) * height;
        // Steps of 3 give the offsets 0, 3, 6 up to 30, a mix of odd and even addresses.
        for (size_t offset = 0; offset < 32; offset += 3) {
            // The offset is added to the size so that a full plane and its two slack rows still
            // follow the shifted start.
            GuardedBuffer src(n + 2 * static_cast<size_t>(width) + offset);
            fill_random(src.data(), src.size(), rng);
            const uint8_t* s = src.data() + offset;
            // The reference planes stay at offset 0, so whatever shift the variant is given, it is
            // compared with the same plain result.
            PhasePlanes expected(n);
            half_sample_planes_c(expected.h.data(), expected.v.data(), expected.hv.data(), s, width,
                                 height);
            PhasePlanes actual(n + offset);
            half_sample_planes_avx2(actual.h.data() + offset, actual.v.data() + offset,
                                    actual.hv.data() + offset, s, width, height);
            const std::string where = std::to_string(width) + "x" + std::to_string(height) +
                                      " offset " + std::to_string(offset);
            ASSERT_TRUE(actual.h.guards_intact() && actual.v.guards_intact() &&
                        actual.hv.guards_intact())
                << where;
            // The bytes before the shifted plane belong to the buffer's usable area, so
            // guards_intact does not look at them. They still hold their initial fill, and a store
            // that begins too early would change it.
            for (GuardedBuffer* plane : {&actual.h, &actual.v, &actual.hv}) {
                ASSERT_TRUE(std::all_of(plane->data(), plane->data() + offset, [](uint8_t b) {
                    return b == GUARD_BYTE;
                })) << where;
            }
            ASSERT_EQ(0, std::memcmp(actual.h.data() + offset, expected.h.data(), n)) << where;
            ASSERT_EQ(0, std::memcmp(actual.v.data() + offset, expected.v.data(), n)) << where;
            ASSERT_EQ(0, std::memcmp(actual.hv.data() + offset, expected.hv.data(), n)) << where;
        }
    }
}

TEST(SimdHalfSample, Avx2DiagonalOverEveryOddPairCase) {
    // The diagonal phase comes from byte averages with a rounding correction; every quad of
    // values from a set covering each combination of parities and both ends of the range.
    if (!can_run(CPU_AVX2)) GTEST_SKIP() << "no AVX2";
    const uint8_t values[] = {0, 1, 2, 3, 126, 127, 128, 129, 252, 253, 254, 255};
    // One row of 32 samples fills exactly one 32-byte vector; the two further rows of src are the
    // slack below the plane.
    constexpr int w = 32, h = 1;
    for (uint8_t a : values) {
        for (uint8_t b : values) {
            for (uint8_t c : values) {
                alignas(32) uint8_t src[w * (h + 2)] = {};
                // Sample i pairs with i + 1 to the right and i + 32 below: a, b / c, d where d
                // runs over the values, one per even position.
                for (int i = 0; i < w; i += 2) {
                    src[i] = a;
                    src[i + 1] = b;
                    src[w + i] = c;
                    // There are 16 even positions and 12 values, so one call covers every d and
                    // then repeats the first four. The loops over a, b and c supply the remaining
                    // combinations in 1728 calls.
                    src[w + i + 1] = values[(i / 2) % std::size(values)];
                }
                alignas(32) uint8_t ph[w], pv[w], phv[w];
                half_sample_planes_avx2(ph, pv, phv, src, w, h);
                // Odd positions are left out because they pair b with the next a rather than
                // forming the intended quad.
                for (int i = 0; i < w; i += 2) {
                    const int d = src[w + i + 1];
                    // An example of the correction at work: for 0, 1, 0, 0 the row averages are 1
                    // and 0 and their rounded average is 1, but the exact result is (1 + 2) >> 2 =
                    // 0.
                    ASSERT_EQ(phv[i], (a + b + c + d + 2) >> 2)
                        << int(a) << " " << int(b) << " " << int(c) << " " << d;
                }
            }
        }
    }
}

TEST(SimdHalfSample, StatedInterpolationValues) {
    // Sample pairs and quads from the flat-array reading: (0,0 / 0,1) and (0,1 / 1,1).
    for (const auto& variant : HALF_SAMPLE_VARIANTS) {
        if (!can_run(variant.needs_any)) continue;
        // A width of 16 suits the SSE2 variant too, so no width test is needed here.
        constexpr int w = 16, h = 2;
        alignas(16) uint8_t src[w * (h + 2)] = {};
        // This quad sums to 1 and must give (1 + 2) >> 2 = 0. A variant that rounds twice would
        // produce 1.
        src[0] = 0, src[1] = 0, src[w] = 0, src[w + 1] = 1;
        // This quad sums to 3, giving (3 + 2) >> 2 = 1. Its upper pair 0, 1 gives the horizontal
        // value (0 + 1 + 1) >> 1 = 1.
        src[4] = 0, src[5] = 1, src[w + 4] = 1, src[w + 5] = 1;
        alignas(16) uint8_t ph[w * h], pv[w * h], phv[w * h];
        variant.fn(ph, pv, phv, src, w, h);
        EXPECT_EQ(phv[0], 0) << variant.name;
        EXPECT_EQ(phv[4], 1) << variant.name;
        EXPECT_EQ(ph[4], 1) << variant.name;
    }
}

// ---- Deinterlacing blend ------------------------------------------------------------------

using BlendFormula = int (*)(int t, int m, int n);
// Weights the three rows 1:2:1 and truncates once, after the full sum. Three samples of 255 give
// 1020 >> 2 = 255.
int blend_plain(int t, int m, int n) {
    return (t + 2 * m + n) >> 2;
}
// Shifts each sample before adding, so up to three fractions are lost. Three samples of 255 give
// 63 + 63 + 127 = 253, which is why the MMX entry has its own flat_255.
int blend_truncating(int t, int m, int n) {
    return (t >> 2) + (n >> 2) + (m >> 1);
}
// Averages the outer rows, then averages that with the middle one, rounding up both times. The
// rows 0, 1, 0 give 0 and then (0 + 1 + 1) >> 1 = 1, where the other two formulas give 0.
int blend_averaging(int t, int m, int n) {
    return (((t + n + 1) >> 1) + m + 1) >> 1;
}

struct BlendVariant {
    const char* name;
    BlendCopyLumaFn fn;
    // The arithmetic this variant must follow exactly. StatedValues also compares this pointer
    // with blend_averaging to choose the expected column.
    BlendFormula formula;
    CpuFeatures needs_any;
    // The first output sample for a picture of nothing but 255, stated as a number so that it does
    // not depend on the formula functions.
    uint8_t flat_255;
};

const BlendVariant BLEND_VARIANTS[] = {
    {"c", blend_copy_luma_c, blend_plain, 0, 255},
    {"mmx", blend_copy_luma_mmx, blend_truncating, CPU_MMX, 253},
    {"sse", blend_copy_luma_sse, blend_averaging, CPU_SSE, 255},
    {"sse2", blend_copy_luma_sse2, blend_averaging, CPU_SSE2, 255},
};

void check_blend(const BlendVariant& v, const uint8_t* src, int width, int height) {
    const size_t n = static_cast<size_t>(width) * height;
    GuardedBuffer dst(n);
    // The source holds exactly width * height samples, with no slack rows like those of the
    // half-sample builder.
    v.fn(dst.data(), src, width, height);
    ASSERT_TRUE(dst.guards_intact()) << v.name;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            // A row blends with the two rows below it, so the last two rows have too few
            // neighbours and are copied. With height 3 only row 0 is blended; with height 2 or 1
            // the whole picture is a copy.
            const int expected =
                y + 2 < height ? v.formula(src[i], src[i + width], src[i + 2 * width]) : src[i];
            ASSERT_EQ(dst.data()[i], expected) << v.name << " at " << x << "," << y;
        }
    }
}

TEST(SimdBlend, EachVariantFollowsItsOwnRounding) {
    std::mt19937 rng(5);
    // The heights 3, 2 and 1 cover one blended row and none at all.
    const int sizes[][2] = {{16, 3}, {32, 20}, {720, 36}, {48, 2}, {64, 1}};
    for (const auto& size : sizes) {
        const size_t n = static_cast<size_t>(size[0]) * size[1];
        GuardedBuffer src(n);
        for (Pattern p : {Pattern::Random, Pattern::Full, Pattern::Alternating, Pattern::Zero}) {
            fill_pattern(src.data(), n, p, rng);
            for (const auto& v : BLEND_VARIANTS)
                if (can_run(v.needs_any)) check_blend(v, src.data(), size[0], size[1]);
        }
    }
}

TEST(SimdBlend, StatedValues) {
    constexpr int w = 16, h = 3;
    struct Case {
        uint8_t t, m, n;
        uint8_t averaging, truncating_or_plain;
    };
    // In both cases the weighted sum is 2, so truncation gives 0 and the averaging form gives 1.
    // The first puts the fraction in the middle row, the second in the outer rows: 1, 0, 1
    // averages to 1 and then (1 + 0 + 1) >> 1 = 1.
    const Case cases[] = {{0, 1, 0, 1, 0}, {1, 0, 1, 1, 0}};
    for (const auto& v : BLEND_VARIANTS) {
        if (!can_run(v.needs_any)) continue;
        uint8_t src[w * h], dst[w * h];
        std::memset(src, 255, sizeof src);
        v.fn(dst, src, w, h);
        EXPECT_EQ(dst[0], v.flat_255) << v.name;
        const bool averaging = v.formula == blend_averaging;
        for (const Case& c : cases) {
            // Each row gets a single value, so one sample per output row is enough to check.
            std::memset(src, c.t, w);
            std::memset(src + w, c.m, w);
            std::memset(src + 2 * w, c.n, w);
            v.fn(dst, src, w, h);
            EXPECT_EQ(dst[3], averaging ? c.averaging : c.truncating_or_plain) << v.name;
            EXPECT_EQ(dst[w + 3], c.m) << v.name << ": second-last row is copied";
            EXPECT_EQ(dst[2 * w + 3], c.n) << v.name << ": last row is copied";
        }
    }
}

// ---- Block difference and reconstruction --------------------------------------------------

struct SubVariant {
    const char* name;
    // The prediction comes first in the argument list for both kinds. The intra forms take it only
    // to share the signature; StatedValues passes them null.
    SubBlockFn fn, plain;
    CpuFeatures needs;
};
struct AddVariant {
    const char* name;
    AddBlockFn fn, plain;
    CpuFeatures needs;
};
const SubVariant SUB_VARIANTS[] = {
    {"sub_intra_8x8_mmx", sub_intra_8x8_mmx, sub_intra_8x8_c, CPU_MMX},
    {"sub_pred_8x8_mmx", sub_pred_8x8_mmx, sub_pred_8x8_c, CPU_MMX},
    {"sub_intra_8x8_sse41", sub_intra_8x8_sse41, sub_intra_8x8_c, CPU_SSE41},
    {"sub_pred_8x8_sse41", sub_pred_8x8_sse41, sub_pred_8x8_c, CPU_SSE41},
};
const AddVariant ADD_VARIANTS[] = {
    {"add_intra_8x8_mmx", add_intra_8x8_mmx, add_intra_8x8_c, CPU_MMX},
    {"add_pred_8x8_mmx", add_pred_8x8_mmx, add_pred_8x8_c, CPU_MMX},
    {"add_intra_8x8_sse41", add_intra_8x8_sse41, add_intra_8x8_c, CPU_SSE41},
    {"add_pred_8x8_sse41", add_pred_8x8_sse41, add_pred_8x8_c, CPU_SSE41},
};

// A block with guard values around it.
struct GuardedBlock {
    static constexpr int16_t GUARD = 0x5A5A;
    // Eight guard values on each side of the 64 coefficients. Eight values take 16 bytes, so the
    // block itself keeps the 16-byte alignment of the array.
    alignas(16) int16_t values[8 + 64 + 8];
    GuardedBlock() { std::fill(std::begin(values), std::end(values), GUARD); }
    int16_t* block() { return values + 8; }
    bool guards_intact() const {
        for (int i = 0; i < 8; ++i)
            if (values[i] != GUARD || values[72 + i] != GUARD) return false;
        return true;
    }
};

// Both bounds are inclusive and must fit int16_t, or the cast would change the value.
void fill_block(int16_t* block, std::mt19937& rng, int lo, int hi) {
    std::uniform_int_distribution<int> value(lo, hi);
    for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(value(rng));
}

TEST(SimdBlockDiff, SubtractionMatchesPlainVariant) {
    if (!can_run(CPU_MMX)) GTEST_SKIP() << "no MMX";
    std::mt19937 rng(11);
    GuardedBuffer pred(16 * 128 + 16), cur(16 * 128 + 16);
    for (int iter = 0; iter < RANDOM_ITERATIONS; ++iter) {
        const int stride = random_stride(rng, 16);
        // The first 16 iterations walk through all pairs of extreme patterns: iteration 6 takes
        // index 2 for the prediction and index 1 for the current block, Alternating against Full.
        // Later iterations are random.
        const Pattern p = iter < 16 ? WORST_PATTERNS[iter % 4] : Pattern::Random;
        const Pattern q = iter < 16 ? WORST_PATTERNS[iter / 4] : Pattern::Random;
        fill_pattern(pred.data(), pred.size(), p, rng);
        fill_pattern(cur.data(), cur.size(), q, rng);
        const uint8_t* pp = pred.data() + rng() % 9;
        const uint8_t* cp = cur.data() + rng() % 9;
        for (const auto& v : SUB_VARIANTS) {
            if (!can_run(v.needs)) continue;
            GuardedBlock expected, actual;
            v.plain(pp, cp, stride, expected.block());
            v.fn(pp, cp, stride, actual.block());
            ASSERT_TRUE(actual.guards_intact()) << v.name;
            // Compares the whole array, guards included; both arrays were filled with the same
            // guard value.
            ASSERT_EQ(0, std::memcmp(actual.values, expected.values, sizeof actual.values))
                << v.name;
        }
    }
}

TEST(SimdBlockDiff, ReconstructionMatchesPlainVariantAndStaysInBlock) {
    if (!can_run(CPU_MMX)) GTEST_SKIP() << "no MMX";
    std::mt19937 rng(12);
    // Eight block rows with one above and one below, so a write just outside the block is found
    // inside the plane.
    constexpr size_t plane_rows = 10;
    GuardedBuffer pred(plane_rows * 128 + 16);
    std::vector<uint8_t> rec_init(plane_rows * 128);
    for (int iter = 0; iter < RANDOM_ITERATIONS; ++iter) {
        const int stride = random_stride(rng, 16);
        const size_t plane_bytes = plane_rows * static_cast<size_t>(stride);
        fill_random(pred.data(), pred.size(), rng);
        fill_random(rec_init.data(), plane_bytes, rng);
        alignas(16) int16_t block[64];
        // Decoded differences, then the whole 16-bit range, where saturation must not matter.
        if (iter % 4 == 3)
            fill_block(block, rng, -32768, 32767);
        else
            fill_block(block, rng, -2048, 2047);
        // The first two iterations replace the random block by the two ends of the 16-bit range in
        // all 64 positions.
        if (iter == 0) std::fill(std::begin(block), std::end(block), int16_t{-32768});
        // Adding 128 to 32767 in wrapping 16-bit arithmetic would give -32641, which clamps to 0
        // instead of 255. The addition has to saturate or use wider lanes.
        if (iter == 1) std::fill(std::begin(block), std::end(block), int16_t{32767});
        const uint8_t* pp = pred.data() + rng() % 9;
        // The block starts in the second row at column 0 to 8. Even with the smallest stride, 16,
        // its eight columns end inside the row.
        const size_t offset = stride + rng() % 9;
        for (const auto& v : ADD_VARIANTS) {
            if (!can_run(v.needs)) continue;
            GuardedBuffer expected(plane_bytes), actual(plane_bytes);
            std::memcpy(expected.data(), rec_init.data(), plane_bytes);
            std::memcpy(actual.data(), rec_init.data(), plane_bytes);
            v.plain(pp, expected.data() + offset, stride, block);
            v.fn(pp, actual.data() + offset, stride, block);
            ASSERT_TRUE(actual.guards_intact()) << v.name;
            ASSERT_EQ(0, std::memcmp(actual.data(), expected.data(), plane_bytes)) << v.name;
            for (size_t i = 0; i < plane_bytes; ++i) {
                // The same inside test as in check_mc_case, with the edge fixed at 8.
                const size_t rel = i - offset;
                const bool inside = i >= offset && rel / stride < 8 && rel % stride < 8;
                if (inside) continue;
                ASSERT_EQ(actual.data()[i], rec_init[i]) << v.name << " byte " << i;
            }
        }
    }
}

TEST(SimdBlockDiff, StatedValues) {
    if (!can_run(CPU_MMX)) GTEST_SKIP() << "no MMX";
    uint8_t cur[64], pred[64], rec[64];
    alignas(16) int16_t block[64];

    std::fill(std::begin(cur), std::end(cur), 0);
    cur[9] = 255;
    // The intra form subtracts 128 from each sample, mapping 0 to -128 and 255 to 127. With stride
    // 8 the sample and coefficient indices are equal, so cur[9] appears in block[9].
    sub_intra_8x8_mmx(nullptr, cur, 8, block);
    EXPECT_EQ(block[0], -128);
    EXPECT_EQ(block[9], 127);

    std::fill(std::begin(block), std::end(block), int16_t{0});
    // Adding 128 back gives -1, 0, 255 and 256: the two outer values must clamp and the two inner
    // ones just fit.
    block[0] = -129, block[1] = -128, block[2] = 127, block[3] = 128;
    add_intra_8x8_mmx(nullptr, rec, 8, block);
    EXPECT_EQ(rec[0], 0);
    EXPECT_EQ(rec[1], 0);
    EXPECT_EQ(rec[2], 255);
    EXPECT_EQ(rec[3], 255);

    std::fill(std::begin(pred), std::end(pred), 100);
    // The sums are 2 - 5 = -3, 250 + 10 = 260 and 100 - 300 = -200, which clamp to 0, 255 and 0.
    pred[0] = 2, block[0] = -5;
    pred[1] = 250, block[1] = 10;
    pred[2] = 100, block[2] = -300;
    add_pred_8x8_mmx(pred, rec, 8, block);
    EXPECT_EQ(rec[0], 0);
    EXPECT_EQ(rec[1], 255);
    EXPECT_EQ(rec[2], 0);

    // Difference and reconstruction against the same prediction restore the block exactly.
    std::mt19937 rng(3);
    fill_random(cur, 64, rng);
    fill_random(pred, 64, rng);
    // The differences lie between -255 and 255, so the 16-bit block holds them exactly, and adding
    // the prediction back lands on the original sample without clamping.
    sub_pred_8x8_mmx(pred, cur, 8, block);
    add_pred_8x8_mmx(pred, rec, 8, block);
    EXPECT_EQ(0, std::memcmp(rec, cur, 64));
}

// ---- Selection ----------------------------------------------------------------------------

struct SelectionCase {
    const char* name;
    CpuFeatures features;
    Sad16x16Fn sad;
    SadBidir16x16Fn bidir;
    MeanAbsDeviation16x16Fn mad;
    // This table probes one subtraction and one addition kernel; BLOCK_SELECTION_CASES covers all
    // four.
    SubBlockFn sub_intra;
    AddBlockFn add_pred;
    BlockCopyFn copy_8x8, avg_8x8, copy_16x16, avg_16x16;
    BlendCopyLumaFn blend;
};

// Features are given explicitly and nothing is called, so the result doesn't depend on the
// machine. The AMD extensions alone bring the SSE forms of the SAD and mean deviation, but leave
// the bidirectional SAD, the averages and the blend at MMX. With SSE2, the 8x8 copy stays MMX and
// the 8x8 average stays SSE.
const SelectionCase SELECTION_CASES[] = {
    {"none", 0, sad_16x16_c, sad_16x16_bidir_c, mean_abs_deviation_16x16_c, sub_intra_8x8_c,
     add_pred_8x8_c, copy_8x8_c, avg_8x8_c, copy_16x16_c, avg_16x16_c, blend_copy_luma_c},
    {"mmx", CPU_MMX, sad_16x16_mmx, sad_16x16_bidir_mmx, mean_abs_deviation_16x16_mmx,
     sub_intra_8x8_mmx, add_pred_8x8_mmx, copy_8x8_mmx, avg_8x8_mmx, copy_16x16_mmx, avg_16x16_mmx,
     blend_copy_luma_mmx},
    {"amd mmx extensions", CPU_MMX | CPU_AMD_EXT, sad_16x16_sse, sad_16x16_bidir_mmx,
     mean_abs_deviation_16x16_sse, sub_intra_8x8_mmx, add_pred_8x8_mmx, copy_8x8_mmx, avg_8x8_mmx,
     copy_16x16_mmx, avg_16x16_mmx, blend_copy_luma_mmx},
    {"sse", CPU_MMX | CPU_SSE, sad_16x16_sse, sad_16x16_bidir_sse, mean_abs_deviation_16x16_sse,
     sub_intra_8x8_mmx, add_pred_8x8_mmx, copy_8x8_mmx, avg_8x8_sse, copy_16x16_mmx, avg_16x16_sse,
     blend_copy_luma_sse},
    {"sse2", CPU_MMX | CPU_SSE | CPU_SSE2, sad_16x16_sse2, sad_16x16_bidir_sse2,
     mean_abs_deviation_16x16_sse2, sub_intra_8x8_mmx, add_pred_8x8_mmx, copy_8x8_mmx, avg_8x8_sse,
     copy_16x16_sse2, avg_16x16_sse2, blend_copy_luma_sse2},
};

TEST(SimdSelection, SlotsFollowTheFeatures) {
    for (const auto& c : SELECTION_CASES) {
        KernelTable t;
        kernel_table_init(&t, c.features, 0);
        EXPECT_EQ(t.match.sad_16x16, c.sad) << c.name;
        EXPECT_EQ(t.match.sad_16x16_bidir, c.bidir) << c.name;
        EXPECT_EQ(t.match.mean_abs_deviation_16x16, c.mad) << c.name;
        EXPECT_EQ(t.diff.sub_intra_8x8, c.sub_intra) << c.name;
        EXPECT_EQ(t.diff.add_pred_8x8, c.add_pred) << c.name;
        EXPECT_EQ(t.mc.copy_8x8, c.copy_8x8) << c.name;
        EXPECT_EQ(t.mc.avg_8x8, c.avg_8x8) << c.name;
        EXPECT_EQ(t.mc.copy_16x16, c.copy_16x16) << c.name;
        EXPECT_EQ(t.mc.avg_16x16, c.avg_16x16) << c.name;
        EXPECT_EQ(t.copy.blend_copy_luma, c.blend) << c.name;
        // The plain plane copy is expected for all feature sets, so it has no column in the table.
        EXPECT_EQ(t.copy.copy_plane, copy_plane_c) << c.name;
    }
}

TEST(SimdSelection, NewerSetsLeaveDifferingKernelsAlone) {
    // The blend rounds differently per variant: SSE4.1 and AVX2 must not change its choice,
    // nor the choice of anything without an exactly equal newer variant.
    const CpuFeatures base = CPU_MMX | CPU_SSE | CPU_SSE2;
    // The two tables differ only by the SSE4.1 and AVX2 bits, so any difference between their
    // slots comes from those.
    KernelTable classic, newer;
    kernel_table_init(&classic, base, 0);
    kernel_table_init(&newer, base | CPU_SSE41 | CPU_AVX2, 0);
    EXPECT_EQ(newer.copy.blend_copy_luma, classic.copy.blend_copy_luma);
    // The transforms and quantisers have AVX2 variants with exactly the SSE2 results (see
    // test_simd_transform and test_simd_quantise); SSE4.1 alone keeps the SSE2 ones, and without
    // SSE2 AVX2 changes nothing.
    EXPECT_EQ(newer.dct.fdct_8x8, fdct_8x8_avx2);
    EXPECT_EQ(newer.dct.idct_8x8, idct_8x8_avx2);
    EXPECT_EQ(newer.quant.quantise_intra, quantise_intra_avx2);
    EXPECT_EQ(newer.quant.quantise_non_intra, quantise_non_intra_avx2);
    KernelTable sse41;
    // Leaves out AVX2, to separate what SSE4.1 changes from what AVX2 changes.
    kernel_table_init(&sse41, base | CPU_SSE41, 0);
    EXPECT_EQ(sse41.dct.fdct_8x8, classic.dct.fdct_8x8);
    EXPECT_EQ(sse41.dct.idct_8x8, classic.dct.idct_8x8);
    EXPECT_EQ(sse41.quant.quantise_intra, classic.quant.quantise_intra);
    EXPECT_EQ(sse41.quant.quantise_non_intra, classic.quant.quantise_non_intra);
    // SAD agrees exactly in every variant, so AVX2 takes it, but only next to SSE2.
    EXPECT_EQ(newer.match.sad_16x16, sad_16x16_avx2);
    KernelTable no_sse2;
    // AVX2 without SSE2 falls back to the best older variant of each kernel, and that differs by
    // slot: the forward transform drops to MMX, while the inverse transform, the SAD and the
    // non-intra quantiser drop to SSE.
    kernel_table_init(&no_sse2, CPU_MMX | CPU_SSE | CPU_AVX2, 0);
    EXPECT_EQ(no_sse2.match.sad_16x16, sad_16x16_sse);
    EXPECT_EQ(no_sse2.dct.fdct_8x8, fdct_8x8_mmx);
    EXPECT_EQ(no_sse2.dct.idct_8x8, idct_8x8_sse);
    EXPECT_EQ(no_sse2.quant.quantise_non_intra, quantise_non_intra_sse);
}

struct BlockSelectionCase {
    const char* name;
    CpuFeatures features;
    // All four block kernels are listed because they must switch together; a table that mixed MMX
    // and SSE4.1 entries would fail here.
    SubBlockFn sub_intra, sub_pred;
    AddBlockFn add_intra, add_pred;
};

// The block kernels agree exactly in every variant: without SSE4.1 they are MMX (or plain), and
// SSE4.1 replaces all four only next to SSE2, whose inverse transform leaves no MMX state.
const BlockSelectionCase BLOCK_SELECTION_CASES[] = {
    {"none", 0, sub_intra_8x8_c, sub_pred_8x8_c, add_intra_8x8_c, add_pred_8x8_c},
    {"mmx", CPU_MMX, sub_intra_8x8_mmx, sub_pred_8x8_mmx, add_intra_8x8_mmx, add_pred_8x8_mmx},
    {"sse2", CPU_MMX | CPU_SSE | CPU_SSE2, sub_intra_8x8_mmx, sub_pred_8x8_mmx, add_intra_8x8_mmx,
     add_pred_8x8_mmx},
    {"sse2 and avx2 without sse4.1", CPU_MMX | CPU_SSE | CPU_SSE2 | CPU_AVX2, sub_intra_8x8_mmx,
     sub_pred_8x8_mmx, add_intra_8x8_mmx, add_pred_8x8_mmx},
    {"sse4.1 without sse2", CPU_MMX | CPU_SSE | CPU_SSE41, sub_intra_8x8_mmx, sub_pred_8x8_mmx,
     add_intra_8x8_mmx, add_pred_8x8_mmx},
    {"sse4.1", CPU_MMX | CPU_SSE | CPU_SSE2 | CPU_SSE41, sub_intra_8x8_sse41, sub_pred_8x8_sse41,
     add_intra_8x8_sse41, add_pred_8x8_sse41},
    {"avx2", CPU_MMX | CPU_SSE | CPU_SSE2 | CPU_SSE41 | CPU_AVX2, sub_intra_8x8_sse41,
     sub_pred_8x8_sse41, add_intra_8x8_sse41, add_pred_8x8_sse41},
};

TEST(SimdSelection, BlockKernelsFollowTheFeatures) {
    for (const auto& c : BLOCK_SELECTION_CASES) {
        // The mode flag must have no influence on the block kernels, so each case is checked with
        // 0 and with 1 against the same expected pointers.
        for (int qdvd_mode = 0; qdvd_mode < 2; ++qdvd_mode) {
            KernelTable t;
            kernel_table_init(&t, c.features, qdvd_mode);
            EXPECT_EQ(t.diff.sub_intra_8x8, c.sub_intra) << c.name;
            EXPECT_EQ(t.diff.sub_pred_8x8, c.sub_pred) << c.name;
            EXPECT_EQ(t.diff.add_intra_8x8, c.add_intra) << c.name;
            EXPECT_EQ(t.diff.add_pred_8x8, c.add_pred) << c.name;
        }
    }
}

}  // namespace
