// Speed of rate control's activity measure and of the coefficient block writers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/bitstream/bit_writer.h"
#include "engine/bitstream/macroblock_writer.h"
#include "engine/common/cpu_features.h"
#include "engine/common/scan.h"
#include "engine/dsp/block_variance.h"
#include "engine/dsp/nonzero_mask.h"
#if QV_HAVE_X86
#include "engine/dsp/x86/block_variance_x86.h"
#include "engine/dsp/x86/nonzero_mask_x86.h"
#endif
#include "platform/platform_services.h"

using namespace qv;

namespace {

// The standard scan with the raster-mask kernel this processor selects, found once: the feature
// detection is far slower than the writers measured.
const BlockScan& best_scan() {
    // The table is built on the first call and the same reference is returned afterwards. The
    // block writers call this inside their timed loops, so a later call must cost no more than the
    // check that the static is initialised.
    static const BlockScan scan = [] {
        NonzeroMaskDsp d;
        nonzero_mask_init(&d, detect_cpu_features());
        return BlockScan{ZIGZAG_SCAN, d.nonzero_mask_8x8};
    }();
    return scan;
}

constexpr int PLANE_W = 720;
constexpr int PLANE_H = 480;
// 45 macroblocks across by 30 down, 1350 in all. Both plane dimensions are multiples of 16, so the
// divisions drop no samples.
constexpr int MACROBLOCKS = (PLANE_W / 16) * (PLANE_H / 16);
constexpr int BLOCK_POOL = 1024;
constexpr int WRITER_BYTES = 1 << 20;
// The fill level is checked after a block is written, not before, so the 4096 bytes above this
// mark must hold whatever a single block can add.
constexpr int WRITER_REWIND_BYTES = WRITER_BYTES - 4096;

// Returns true when at least one bit of `needs` is present, or when `needs` is 0, as for the plain
// C kernels. On false the run is already marked as skipped, and the caller must return without
// entering its timed loop.
bool runnable(benchmark::State& state, CpuFeatures needs) {
    static const CpuFeatures features = [] {
        // The platform services go in before detection, and the static makes both steps happen
        // once for all the benchmarks that ask.
        install_platform_services();
        return detect_cpu_features();
    }();
    if (needs != 0 && !(features & needs)) {
        state.SkipWithError("instruction set not available");
        return false;
    }
    return true;
}

const std::vector<uint8_t>& luma_plane() {
    static const std::vector<uint8_t> plane = [] {
        std::vector<uint8_t> p(PLANE_W * PLANE_H);
        // A fixed seed gives the same plane on every run, so timings of different kernels refer to
        // the same samples.
        std::mt19937 rng(1);
        // Smooth gradients with noise, so the blocks' variances differ as in pictures.
        for (int y = 0; y < PLANE_H; ++y)
            for (int x = 0; x < PLANE_W; ++x)
                p[y * PLANE_W + x] = static_cast<uint8_t>(
                    std::clamp((x * 7 + y * 3) % 256 + static_cast<int>(rng() % 17) - 8, 0, 255));
        return p;
    }();
    return plane;
}

// The activity pass of one picture: the flattest of the four blocks of every macroblock, by
// four block calls or by one macroblock call.
void BM_activity_by_blocks(benchmark::State& state, BlockVarianceFn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    const uint8_t* luma = luma_plane().data();
    for (auto _ : state) {
        // The sum exists so that the result of every call is used; without it and the
        // DoNotOptimize below, the compiler could drop the calls.
        int64_t total = 0;
        for (int n = 0; n < MACROBLOCKS; ++n) {
            // Macroblock n in raster order. For n = 46 the row is 46 / 45 = 1 and the column 46 %
            // 45 = 1, so p is 16 * 720 + 16 = 11536 bytes into the plane.
            const uint8_t* p =
                luma + (n / (PLANE_W / 16)) * 16 * PLANE_W + (n % (PLANE_W / 16)) * 16;
            total +=
                std::min(std::min(fn(p, PLANE_W), fn(p + 8, PLANE_W)),
                         std::min(fn(p + 8 * PLANE_W, PLANE_W), fn(p + 8 * PLANE_W + 8, PLANE_W)));
        }
        benchmark::DoNotOptimize(total);
    }
    // Both activity benchmarks count macroblocks as items, so their items per second compare
    // directly even though this one makes four calls for each.
    state.SetItemsProcessed(state.iterations() * MACROBLOCKS);
}

// Visits the same macroblocks in the same order as the version by blocks, but leaves the choice of
// the minimum to the kernel.
void BM_activity_by_macroblocks(benchmark::State& state, MacroblockMinVarianceFn fn,
                                CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    const uint8_t* luma = luma_plane().data();
    for (auto _ : state) {
        int64_t total = 0;
        for (int n = 0; n < MACROBLOCKS; ++n)
            total +=
                fn(luma + (n / (PLANE_W / 16)) * 16 * PLANE_W + (n % (PLANE_W / 16)) * 16, PLANE_W);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * MACROBLOCKS);
}

// Quantised blocks as a picture gives them: non-zero levels get rarer along the scan, most of
// them small. `mean_coefficients` sets how many a block holds on average.
const std::vector<int16_t>& block_pool(int mean_coefficients) {
    // One pool for each density, indexed directly, so `mean_coefficients` must lie in 0..64. A
    // pool is filled on first use and not resized after that, which keeps the returned references
    // and the pointers taken from them valid.
    static std::vector<int16_t> pools[65];
    std::vector<int16_t>& pool = pools[mean_coefficients];
    if (!pool.empty()) return pool;
    pool.assign(BLOCK_POOL * 64, 0);
    // The density is the seed, so each pool is repeatable and differs from the others.
    std::mt19937 rng(static_cast<uint32_t>(mean_coefficients));
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const double decay = mean_coefficients / 2.0 + 1.0;  // scan positions per e-fold
    // Chosen so that scale * exp(-x / decay), integrated over 0..64, gives the requested mean. For
    // 15, decay is 8.5 and scale about 1.77. The chance is capped at 1 below, so positions 1 to 4
    // are then always filled, and the true average is only near the request.
    const double scale = mean_coefficients / (decay * (1.0 - std::exp(-64.0 / decay)));
    for (int b = 0; b < BLOCK_POOL; ++b) {
        int16_t* level = pool.data() + 64 * b;
        // Always 50 to 149, so no block in the pool is empty.
        level[0] = static_cast<int16_t>(50 + rng() % 100);  // intra DC, or a large first level
        for (int i = 1; i < 64; ++i) {
            // A skipped position keeps the zero that assign() put there.
            if (uniform(rng) >= std::min(1.0, scale * std::exp(-i / decay))) continue;
            // Gives magnitude 1 in 70% of cases, 2 to 4 in 24% (0.3 * 0.8) and 5 to 64 in the
            // remaining 6%.
            const int magnitude = uniform(rng) < 0.7   ? 1
                                  : uniform(rng) < 0.8 ? 2 + rng() % 3
                                                       : 5 + rng() % 60;
            // i counts along the scan, while the block is stored in raster order, so the position
            // goes through the scan table.
            level[ZIGZAG_SCAN[i]] = static_cast<int16_t>(rng() & 1 ? -magnitude : magnitude);
        }
    }
    return pool;
}

// A bit writer over its own buffer. The writer is set up with the address of the vector's storage,
// so `buffer` must not be resized or replaced while `w` is in use.
struct BenchWriter {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(WRITER_BYTES);
    BitWriter w;
    BenchWriter() { bit_writer_init(&w, buffer.data(), WRITER_BYTES); }
    // Call after each block. Until 1044480 bytes are pending it costs a subtraction and a compare;
    // past that it takes the output, so that a run of any length fits the fixed buffer. The rare
    // take is part of the measured time.
    void rewind_when_full() {
        if (w.write_ptr - w.start < WRITER_REWIND_BYTES) return;
        const uint8_t* data = nullptr;
        size_t length = 0;
        take_output(&w, &data, &length);
        benchmark::DoNotOptimize(data);
    }
};

// The benchmark argument selects the density of the pool, and each iteration writes one block of
// it, returning to the first after 1024.
void BM_put_non_intra_block(benchmark::State& state) {
    const std::vector<int16_t>& pool = block_pool(static_cast<int>(state.range(0)));
    BenchWriter out;
    int b = 0;
    for (auto _ : state) {
        put_non_intra_block(&out.w, pool.data() + 64 * b, 0, best_scan());
        b = (b + 1) % BLOCK_POOL;
        out.rewind_when_full();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_put_intra_block(benchmark::State& state) {
    const std::vector<int16_t>& pool = block_pool(static_cast<int>(state.range(0)));
    BenchWriter out;
    // Declared outside the loop, so whatever the writer leaves in the predictors carries over to
    // the next block, as within a run of intra blocks.
    int32_t predictor[3] = {0, 0, 0};
    int b = 0;
    for (auto _ : state) {
        put_intra_block(&out.w, pool.data() + 64 * b, 0, predictor, 0, best_scan());
        b = (b + 1) % BLOCK_POOL;
        out.rewind_when_full();
    }
    state.SetItemsProcessed(state.iterations());
}

// Times the raster-order mask kernel alone, on the pool of density 15.
void BM_nonzero_mask(benchmark::State& state, NonzeroMaskFn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    const std::vector<int16_t>& pool = block_pool(15);
    int b = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(pool.data() + 64 * b));
        b = (b + 1) % BLOCK_POOL;
    }
}

// Times the mask in scan order on the same blocks as BM_nonzero_mask, so the difference between
// the two shows the cost of going from raster to scan order.
void BM_nonzero_scan_mask(benchmark::State& state) {
    const std::vector<int16_t>& pool = block_pool(15);
    int b = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            nonzero_scan_mask(pool.data() + 64 * b, ZIGZAG_SCAN, best_scan().raster_mask));
        b = (b + 1) % BLOCK_POOL;
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_activity_by_blocks, c, block_variance_8x8_c, 0);
BENCHMARK_CAPTURE(BM_activity_by_macroblocks, c, min_variance_16x16_c, 0);
#if QV_HAVE_X86
// The last argument is the feature the kernel needs; a processor without it reports the run as
// skipped instead of executing the kernel.
BENCHMARK_CAPTURE(BM_activity_by_blocks, sse2, block_variance_8x8_sse2, CPU_SSE2);
BENCHMARK_CAPTURE(BM_activity_by_macroblocks, sse2, min_variance_16x16_sse2, CPU_SSE2);
#endif
// Average coefficients per block: 3 (sparse), 15 (as the DVD preset codes a test clip), 40.
BENCHMARK(BM_put_non_intra_block)->Arg(3)->Arg(15)->Arg(40);
BENCHMARK(BM_put_intra_block)->Arg(3)->Arg(15)->Arg(40);
BENCHMARK_CAPTURE(BM_nonzero_mask, c, nonzero_mask_8x8_c, 0);
#if QV_HAVE_X86
BENCHMARK_CAPTURE(BM_nonzero_mask, sse2, nonzero_mask_8x8_sse2, CPU_SSE2);
#endif
// Takes no kernel argument, because best_scan() supplies the one for this processor.
BENCHMARK(BM_nonzero_scan_mask);
