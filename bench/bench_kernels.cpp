// Speed of each variant of the block-matching, prediction, half-sample and blend kernels, and of
// the quarter-size kernels of the coarse searches.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/common/cpu_features.h"
#include "engine/dsp/block_diff.h"
#include "engine/dsp/block_match.h"
#include "engine/dsp/deinterlace.h"
#include "engine/dsp/half_sample.h"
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
#include "platform/platform_services.h"

using namespace qv;

namespace {

constexpr int PLANE_W = 720;
constexpr int PLANE_H = 480;

// A 720x480 luminance plane with the frame store's two slack rows, 32-byte aligned.
struct Plane {
    // The 64 spare bytes cover the shift to an aligned start, which is at most 31. `data` points
    // into this vector, so a copied Plane would still point at the original's samples; planes are
    // therefore built in place and handed out by reference.
    std::vector<uint8_t> storage;
    uint8_t* data;
    Plane() : storage(PLANE_W * (PLANE_H + 2) + 64) {
        // Rounds the address up to a multiple of 32: one ending in 0x10 becomes 0x2F after the
        // addition and 0x20 after the mask, while an aligned address stays as it is.
        data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage.data()) + 31) &
                                          ~uintptr_t{31});
        // Every plane starts from the same seed and so holds the same samples. The comparing
        // benchmarks read their references at an offset from the current block, which keeps them
        // from matching a block with its own copy.
        std::mt19937 rng(1);
        for (int i = 0; i < PLANE_W * (PLANE_H + 2); ++i) data[i] = static_cast<uint8_t>(rng());
    }
};

// `which` must be 0 to 3. The benchmarks use 0 and 2 as references or sources, 1 as the current
// picture and 3 as the destination of block writes. The first call builds all four.
Plane& plane(int which) {
    static Plane planes[4];
    return planes[which];
}

// Any one bit of `needs_any` is enough, which lets a kernel name two features that each provide
// its instructions; 0 means no requirement. After false the caller must return before its timed
// loop, since the kernel could hit an illegal instruction.
bool runnable(benchmark::State& state, CpuFeatures needs_any) {
    static const CpuFeatures features = [] {
        // Services are installed before detection runs, once for the whole program.
        install_platform_services();
        return detect_cpu_features();
    }();
    if (needs_any != 0 && !(features & needs_any)) {
        state.SkipWithError("instruction set not available");
        return false;
    }
    return true;
}

// Walks block positions over the plane as a search would: cur on the macroblock grid, the
// reference at odd offsets around it.
template <class Fn>
void bench_sad(benchmark::State& state, Fn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    const uint8_t* ref = plane(0).data;
    const uint8_t* cur = plane(1).data;
    int pos = 0;
    for (auto _ : state) {
        // Runs through 40 columns and 26 rows, 1040 positions, then repeats; pos = 41 gives x =
        // 32, y = 32. x stays in 16..640 and y in 16..416, so a block moved by a few samples is
        // still inside the plane.
        const int x = 16 + (pos % 40) * 16, y = 16 + ((pos / 40) % 26) * 16;
        // The current block is 16-byte aligned, as the plane is aligned and 720 is a multiple of
        // 16. The reference, 3 rows up and 5 samples right, is not, so the kernels have to do
        // unaligned loads there.
        benchmark::DoNotOptimize(
            fn(ref + (y - 3) * PLANE_W + x + 5, cur + y * PLANE_W + x, PLANE_W));
        ++pos;
    }
}

// Four positions around each block as the half-sample refinement scores them: one call of
// the four-position kernel, against four calls of a single-block kernel on the same blocks.
const uint8_t* const* four_positions(int pos, const uint8_t** refs) {
    // The same walk as in bench_sad. block_of() repeats it, and the two must stay in step or the
    // references would no longer lie around the current block.
    const int x = 16 + (pos % 40) * 16, y = 16 + ((pos / 40) % 26) * 16;
    const uint8_t* r = plane(0).data + (y - 3) * PLANE_W + x + 5;
    // The block itself, then one sample right, one row down, and both. The array belongs to the
    // caller and needs room for four pointers; it is returned so that the call can stand as a
    // kernel argument.
    refs[0] = r;
    refs[1] = r + 1;
    refs[2] = r + PLANE_W;
    refs[3] = r + PLANE_W + 1;
    return refs;
}

// The current block that goes with four_positions() for the same `pos`.
const uint8_t* block_of(int pos) {
    const int x = 16 + (pos % 40) * 16, y = 16 + ((pos / 40) % 26) * 16;
    return plane(1).data + y * PLANE_W + x;
}

void bench_sad4(benchmark::State& state, Sad16x16x4Fn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    const uint8_t* refs[MULTI_SAD_POSITIONS];
    int costs[MULTI_SAD_POSITIONS];
    int pos = 0;
    for (auto _ : state) {
        // The positions are worked out inside the timed loop, here and in bench_sad_four_singles
        // alike, so that overhead does not favour either side.
        fn(four_positions(pos, refs), block_of(pos), PLANE_W, costs);
        // The kernel returns its results through memory. Exposing the array and then clobbering
        // memory makes the compiler treat the costs as read in each iteration.
        benchmark::DoNotOptimize(costs);
        benchmark::ClobberMemory();
        ++pos;
    }
}

// Quarter-size picture of the plane (180 x 120, stride 192) as the coarse searches see it: one
// row SAD per eight positions around each macroblock's block.
void bench_row_sad(benchmark::State& state, Sad4x4Row8Fn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    // The random bytes of the big planes are simply read with this smaller stride; no shrunken
    // picture has to be made first.
    constexpr int QUARTER_STRIDE = 192;
    const uint8_t* ref = plane(0).data;
    const uint8_t* cur = plane(1).data;
    int costs[ROW_SAD_POSITIONS];
    int pos = 0;
    for (auto _ : state) {
        // A 16x16 macroblock is 4x4 at quarter size, hence steps of 4. x runs from 8 to 164 and y
        // from 8 to 108, which leaves room for the reference to start 4 samples left and 3 rows
        // up: for pos = 0 it starts at row 5, column 4.
        const int x = 8 + (pos % 40) * 4, y = 8 + ((pos / 40) % 26) * 4;
        fn(ref + (y - 3) * QUARTER_STRIDE + x - 4, cur + y * QUARTER_STRIDE + x, QUARTER_STRIDE,
           costs);
        benchmark::DoNotOptimize(costs);
        benchmark::ClobberMemory();
        ++pos;
    }
}

// One whole 720x480 plane to quarter size, row by row.
void bench_shrink(benchmark::State& state, Shrink4x4Fn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    // Holds one output row of 180 samples, and each call overwrites it. The shrunken picture
    // itself is not needed, and the small buffer stays in cache.
    static uint8_t out[PLANE_W / 4];
    for (auto _ : state) {
        // 120 calls per iteration, each starting four source rows below the last.
        for (int y = 0; y < PLANE_H / 4; ++y)
            fn(plane(0).data + 4 * y * PLANE_W, PLANE_W, out, PLANE_W / 4);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

// The baseline for bench_sad4: the same references and current blocks, with one kernel call per
// position. Compare the two within one instruction set.
void bench_sad_four_singles(benchmark::State& state, Sad16x16Fn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    const uint8_t* refs[MULTI_SAD_POSITIONS];
    int costs[MULTI_SAD_POSITIONS];
    int pos = 0;
    for (auto _ : state) {
        four_positions(pos, refs);
        const uint8_t* cur = block_of(pos);
        for (int k = 0; k < MULTI_SAD_POSITIONS; ++k) costs[k] = fn(refs[k], cur, PLANE_W);
        benchmark::DoNotOptimize(costs);
        benchmark::ClobberMemory();
        ++pos;
    }
}

// Scores one block against two references at a time. Template parameter Fn lets the kernel's type
// follow from the registration.
template <class Fn>
void bench_bidir(benchmark::State& state, Fn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    const uint8_t* a = plane(0).data;
    const uint8_t* b = plane(2).data;
    const uint8_t* cur = plane(1).data;
    int pos = 0;
    for (auto _ : state) {
        const int x = 16 + (pos % 40) * 16, y = 16 + ((pos / 40) % 26) * 16;
        const int at = y * PLANE_W + x;
        // The references are shifted by +1 and -3 samples, so both are unaligned and, although
        // planes 0 and 2 hold equal samples, the two predictions differ.
        benchmark::DoNotOptimize(fn(a + at + 1, b + at - 3, cur + at, PLANE_W));
        ++pos;
    }
}

template <class Fn>
void bench_mad(benchmark::State& state, Fn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    const uint8_t* cur = plane(1).data;
    int pos = 0;
    for (auto _ : state) {
        // This kernel reads no reference, so no margin is needed and the walk covers all 45 x 30
        // macroblocks. The last one, at x = 704 and y = 464, ends exactly at the plane's right and
        // bottom edges.
        const int x = (pos % 45) * 16, y = ((pos / 45) % 30) * 16;
        benchmark::DoNotOptimize(fn(cur + y * PLANE_W + x, PLANE_W));
        ++pos;
    }
}

// Serves the 8x8 and the 16x16 kernels, which share one signature; both walk the 16-sample grid.
void bench_block(benchmark::State& state, BlockCopyFn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    const uint8_t* src = plane(0).data;
    uint8_t* dst = plane(3).data;
    int pos = 0;
    for (auto _ : state) {
        const int x = 16 + (pos % 40) * 16, y = 16 + ((pos / 40) % 26) * 16;
        // The source lies one row down and one sample left of the destination's position, so it is
        // unaligned while the destination is 16-byte aligned.
        fn(src + (y + 1) * PLANE_W + x - 1, dst + y * PLANE_W + x, PLANE_W);
        // The destination belongs to a static plane, so clobbering memory is enough to keep the
        // kernel's writes from being optimised away.
        benchmark::ClobberMemory();
        ++pos;
    }
}

// Block difference into a coefficient block and reconstruction from it, on 8x8 blocks of the
// macroblock grid against an unaligned prediction.
void bench_sub(benchmark::State& state, SubBlockFn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    const uint8_t* pred = plane(0).data;
    const uint8_t* cur = plane(1).data;
    // Aligned to 16 bytes so that vector kernels may use aligned access to the coefficients.
    alignas(16) int16_t block[64];
    int pos = 0;
    for (auto _ : state) {
        // Steps of 8 over 80 columns and 52 rows: the same 640x416 area that the macroblock walks
        // cover, inside a margin of 16.
        const int x = 16 + (pos % 80) * 8, y = 16 + ((pos / 80) % 52) * 8;
        fn(pred + (y + 1) * PLANE_W + x - 1, cur + y * PLANE_W + x, PLANE_W, block);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
        ++pos;
    }
}

void bench_add(benchmark::State& state, AddBlockFn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    const uint8_t* pred = plane(0).data;
    uint8_t* rec = plane(3).data;
    alignas(16) int16_t block[64];
    std::mt19937 rng(2);
    // Differences from -300 to 300, wide enough that sums with 8-bit samples can leave 0..255 at
    // both ends. The inner cast to int comes before the subtraction because rng() is unsigned, and
    // a remainder below 300 would otherwise wrap around.
    for (int16_t& v : block) v = static_cast<int16_t>(static_cast<int>(rng() % 601) - 300);
    int pos = 0;
    for (auto _ : state) {
        const int x = 16 + (pos % 80) * 8, y = 16 + ((pos / 80) % 52) * 8;
        fn(pred + (y + 1) * PLANE_W + x - 1, rec + y * PLANE_W + x, PLANE_W, block);
        benchmark::ClobberMemory();
        ++pos;
    }
}

void bench_half_sample(benchmark::State& state, HalfSamplePlanesFn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    // Static, so the three output planes are built once and shared by all the variants run through
    // this function, outside the timed loop.
    static Plane h, v, hv;
    for (auto _ : state) {
        fn(h.data, v.data, hv.data, plane(0).data, PLANE_W, PLANE_H);
        benchmark::ClobberMemory();
    }
    // Counts the source samples, not the three planes written, so the rate reads as luminance
    // bytes handled per second.
    state.SetBytesProcessed(state.iterations() * PLANE_W * PLANE_H);
}

// A DVD chroma plane (360x240): its rows do not start on 16-byte boundaries.
void bench_half_sample_chroma(benchmark::State& state, HalfSamplePlanesFn fn, CpuFeatures needs) {
    // Width 360 leaves 8 over when divided by 16, so every second row starts 8 bytes past a
    // 16-byte boundary. The kernel gets one width and no separate stride, so the start of plane 0
    // is read as tightly packed 360-byte rows.
    constexpr int CHROMA_W = PLANE_W / 2, CHROMA_H = PLANE_H / 2;
    if (!runnable(state, needs)) return;
    static Plane h, v, hv;
    for (auto _ : state) {
        fn(h.data, v.data, hv.data, plane(0).data, CHROMA_W, CHROMA_H);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * CHROMA_W * CHROMA_H);
}

// One iteration covers the whole plane, from plane 0 and with plane 3 as the other buffer.
void bench_blend(benchmark::State& state, BlendCopyLumaFn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    for (auto _ : state) {
        fn(plane(3).data, plane(0).data, PLANE_W, PLANE_H);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * PLANE_W * PLANE_H);
}

// The plain C kernels pass 0 as their requirement, so they run on every processor and give the
// baseline for the vector variants. The kernel's name appears twice: first as the label in the
// report, then as the function.
BENCHMARK_CAPTURE(bench_sad, sad_16x16_c, sad_16x16_c, 0);
BENCHMARK_CAPTURE(bench_bidir, sad_16x16_bidir_c, sad_16x16_bidir_c, 0);
BENCHMARK_CAPTURE(bench_mad, mean_abs_deviation_16x16_c, mean_abs_deviation_16x16_c, 0);
BENCHMARK_CAPTURE(bench_block, copy_8x8_c, copy_8x8_c, 0);
BENCHMARK_CAPTURE(bench_block, avg_8x8_c, avg_8x8_c, 0);
BENCHMARK_CAPTURE(bench_block, copy_16x16_c, copy_16x16_c, 0);
BENCHMARK_CAPTURE(bench_block, avg_16x16_c, avg_16x16_c, 0);
BENCHMARK_CAPTURE(bench_sub, sub_intra_8x8_c, sub_intra_8x8_c, 0);
BENCHMARK_CAPTURE(bench_sub, sub_pred_8x8_c, sub_pred_8x8_c, 0);
BENCHMARK_CAPTURE(bench_add, add_intra_8x8_c, add_intra_8x8_c, 0);
BENCHMARK_CAPTURE(bench_add, add_pred_8x8_c, add_pred_8x8_c, 0);
BENCHMARK_CAPTURE(bench_half_sample, half_sample_planes_c, half_sample_planes_c, 0);
BENCHMARK_CAPTURE(bench_sad4, sad_16x16_x4_c, sad_16x16_x4_c, 0);
// Registered for the same three variants as bench_sad4 (C, SSE2 and AVX2), so each four-position
// kernel has its counterpart.
BENCHMARK_CAPTURE(bench_sad_four_singles, sad_16x16_c, sad_16x16_c, 0);
BENCHMARK_CAPTURE(bench_blend, blend_copy_luma_c, blend_copy_luma_c, 0);
BENCHMARK_CAPTURE(bench_row_sad, sad_4x4_row8_c, sad_4x4_row8_c, 0);
BENCHMARK_CAPTURE(bench_shrink, shrink_4x4_c, shrink_4x4_c, 0);

// The vector variants exist only in x86 builds.
#if QV_HAVE_X86
BENCHMARK_CAPTURE(bench_sad, sad_16x16_mmx, sad_16x16_mmx, CPU_MMX);
// Either feature will do: runnable() accepts a processor that reports just one of the two.
BENCHMARK_CAPTURE(bench_sad, sad_16x16_sse, sad_16x16_sse, CPU_SSE | CPU_AMD_EXT);
BENCHMARK_CAPTURE(bench_sad, sad_16x16_sse2, sad_16x16_sse2, CPU_SSE2);
BENCHMARK_CAPTURE(bench_sad, sad_16x16_avx2, sad_16x16_avx2, CPU_AVX2);
BENCHMARK_CAPTURE(bench_bidir, sad_16x16_bidir_mmx, sad_16x16_bidir_mmx, CPU_MMX);
BENCHMARK_CAPTURE(bench_bidir, sad_16x16_bidir_sse, sad_16x16_bidir_sse, CPU_SSE);
BENCHMARK_CAPTURE(bench_bidir, sad_16x16_bidir_sse2, sad_16x16_bidir_sse2, CPU_SSE2);
BENCHMARK_CAPTURE(bench_mad, mean_abs_deviation_16x16_mmx, mean_abs_deviation_16x16_mmx, CPU_MMX);
BENCHMARK_CAPTURE(bench_mad, mean_abs_deviation_16x16_sse, mean_abs_deviation_16x16_sse,
                  CPU_SSE | CPU_AMD_EXT);
BENCHMARK_CAPTURE(bench_block, copy_8x8_mmx, copy_8x8_mmx, CPU_MMX);
BENCHMARK_CAPTURE(bench_block, avg_8x8_mmx, avg_8x8_mmx, CPU_MMX);
BENCHMARK_CAPTURE(bench_block, avg_8x8_sse, avg_8x8_sse, CPU_SSE);
BENCHMARK_CAPTURE(bench_block, copy_16x16_mmx, copy_16x16_mmx, CPU_MMX);
BENCHMARK_CAPTURE(bench_block, copy_16x16_sse2, copy_16x16_sse2, CPU_SSE2);
BENCHMARK_CAPTURE(bench_block, avg_16x16_mmx, avg_16x16_mmx, CPU_MMX);
BENCHMARK_CAPTURE(bench_block, avg_16x16_sse, avg_16x16_sse, CPU_SSE);
BENCHMARK_CAPTURE(bench_block, avg_16x16_sse2, avg_16x16_sse2, CPU_SSE2);
BENCHMARK_CAPTURE(bench_sub, sub_intra_8x8_mmx, sub_intra_8x8_mmx, CPU_MMX);
BENCHMARK_CAPTURE(bench_sub, sub_pred_8x8_mmx, sub_pred_8x8_mmx, CPU_MMX);
BENCHMARK_CAPTURE(bench_add, add_intra_8x8_mmx, add_intra_8x8_mmx, CPU_MMX);
BENCHMARK_CAPTURE(bench_add, add_pred_8x8_mmx, add_pred_8x8_mmx, CPU_MMX);
BENCHMARK_CAPTURE(bench_sub, sub_intra_8x8_sse41, sub_intra_8x8_sse41, CPU_SSE41);
BENCHMARK_CAPTURE(bench_sub, sub_pred_8x8_sse41, sub_pred_8x8_sse41, CPU_SSE41);
BENCHMARK_CAPTURE(bench_add, add_intra_8x8_sse41, add_intra_8x8_sse41, CPU_SSE41);
BENCHMARK_CAPTURE(bench_add, add_pred_8x8_sse41, add_pred_8x8_sse41, CPU_SSE41);
// The luminance run takes every vector variant, the chroma run below just SSE and AVX2, to show
// what the unaligned rows cost them.
BENCHMARK_CAPTURE(bench_half_sample, half_sample_planes_mmx, half_sample_planes_mmx, CPU_MMX);
BENCHMARK_CAPTURE(bench_half_sample, half_sample_planes_sse, half_sample_planes_sse, CPU_SSE);
BENCHMARK_CAPTURE(bench_half_sample, half_sample_planes_sse2, half_sample_planes_sse2, CPU_SSE2);
BENCHMARK_CAPTURE(bench_half_sample, half_sample_planes_avx2, half_sample_planes_avx2, CPU_AVX2);
BENCHMARK_CAPTURE(bench_half_sample_chroma, half_sample_planes_sse, half_sample_planes_sse,
                  CPU_SSE);
BENCHMARK_CAPTURE(bench_half_sample_chroma, half_sample_planes_avx2, half_sample_planes_avx2,
                  CPU_AVX2);
BENCHMARK_CAPTURE(bench_sad4, sad_16x16_x4_sse2, sad_16x16_x4_sse2, CPU_SSE2);
BENCHMARK_CAPTURE(bench_sad4, sad_16x16_x4_avx2, sad_16x16_x4_avx2, CPU_AVX2);
BENCHMARK_CAPTURE(bench_sad_four_singles, sad_16x16_sse2, sad_16x16_sse2, CPU_SSE2);
BENCHMARK_CAPTURE(bench_sad_four_singles, sad_16x16_avx2, sad_16x16_avx2, CPU_AVX2);
BENCHMARK_CAPTURE(bench_blend, blend_copy_luma_mmx, blend_copy_luma_mmx, CPU_MMX);
BENCHMARK_CAPTURE(bench_blend, blend_copy_luma_sse, blend_copy_luma_sse, CPU_SSE);
BENCHMARK_CAPTURE(bench_blend, blend_copy_luma_sse2, blend_copy_luma_sse2, CPU_SSE2);
BENCHMARK_CAPTURE(bench_mad, mean_abs_deviation_16x16_sse2, mean_abs_deviation_16x16_sse2,
                  CPU_SSE2);
BENCHMARK_CAPTURE(bench_row_sad, sad_4x4_row8_sse41, sad_4x4_row8_sse41, CPU_SSE41);
BENCHMARK_CAPTURE(bench_shrink, shrink_4x4_sse2, shrink_4x4_sse2, CPU_SSE2);
#endif

}  // namespace
