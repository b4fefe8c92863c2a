// Speed of each variant of the forward and inverse 8x8 DCT, of the four quantisers and of the
// rate-distortion lowering.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>

#include "engine/common/cpu_features.h"
#include "engine/dsp/dct.h"
#include "engine/dsp/quantise.h"
#if QV_HAVE_X86
#include "engine/dsp/x86/dct_x86.h"
#include "engine/dsp/x86/quantise_x86.h"
#endif
#include "platform/platform_services.h"

using namespace qv;

namespace {

// At 128 bytes a block the set takes 96 * 128 = 12288 bytes, and a transform run touches two such
// sets, source and work.
constexpr int SET_BLOCKS = 96;  // cycled through so that no single block stays in registers
constexpr int MB_VALUES = 6 * 64;

// Gate called first by each benchmark. The static initialiser runs once, on the first call, and
// installs the platform services before it detects the features. A needs of 0 marks portable code
// and passes on any machine. Otherwise one shared bit is enough, which suits the registrations
// below, as each passes 0 or a single named flag.
bool runnable(benchmark::State& state, CpuFeatures needs) {
    static const CpuFeatures features = [] {
        install_platform_services();
        return detect_cpu_features();
    }();
    if (needs != 0 && !(features & needs)) {
        // SkipWithError only marks the run; it does not leave the function, so callers must return
        // on false before they call fn.
        state.SkipWithError("instruction set not available");
        return false;
    }
    return true;
}

// The alignment is one 32-byte AVX2 register. Each row is 128 bytes, a multiple of 32, so every
// block in the array is aligned as well, not just the first.
struct alignas(32) Blocks {
    int16_t v[SET_BLOCKS][64];
};

const Blocks& sample_blocks() {
    static const Blocks b = [] {
        Blocks s;
        // The fixed seed gives every variant in a run the same input, so their times can be
        // compared.
        std::mt19937 rng(5);
        // This is the range of a difference between two 8-bit samples.
        std::uniform_int_distribution<int> d(-255, 255);
        for (auto& block : s.v)
            for (auto& x : block) x = static_cast<int16_t>(d(rng));
        return s;
    }();
    return b;
}

const Blocks& coefficient_blocks() {
    static const Blocks b = [] {
        // Works on a copy, because the transform overwrites its block and sample_blocks() must
        // stay as it is for the forward benchmarks. The C transform is used whatever variant is
        // timed, so all inverse variants read identical coefficients.
        Blocks s = sample_blocks();
        for (auto& block : s.v) fdct_8x8_c(block);
        return s;
    }();
    return b;
}

// Shared loop of both directions; the inverse function pointer is passed through the same
// parameter type.
void run_transform(benchmark::State& state, Fdct8x8Fn fn, CpuFeatures needs, const Blocks& src) {
    if (!runnable(state, needs)) return;
    // Allocated and zeroed before timing starts, so the loop does not pay for it.
    auto work = std::make_unique<Blocks>();
    int i = 0;
    for (auto _ : state) {
        // fn transforms in place, so each pass starts from a fresh copy; otherwise the second
        // round over the set would transform earlier results. The 64-value copy is part of the
        // measured time, equally for all variants.
        std::copy(src.v[i], src.v[i] + 64, work->v[i]);
        fn(work->v[i]);
        benchmark::DoNotOptimize(work->v[i][0]);
        // Steps 0, 1, ... 95 and back to 0.
        i = (i + 1) % SET_BLOCKS;
    }
}

void BM_fdct(benchmark::State& state, Fdct8x8Fn fn, CpuFeatures needs) {
    run_transform(state, fn, needs, sample_blocks());
}

void BM_idct(benchmark::State& state, Idct8x8Fn fn, CpuFeatures needs) {
    run_transform(state, fn, needs, coefficient_blocks());
}

struct alignas(32) Macroblock {
    int16_t v[MB_VALUES];
};

// Builds the tables from the default intra matrix and a flat matrix of 16s. The features argument
// decides the form of the tables, so it has to match the function that will read them.
std::unique_ptr<QuantTables> tables(CpuFeatures features) {
    auto t = std::make_unique<QuantTables>();
    std::array<uint8_t, 64> flat;
    flat.fill(16);
    build_quant_tables(t.get(), DEFAULT_INTRA_MATRIX, flat.data(), 0, features);
    return t;
}

// Table form for a variant: the MMX one reads the MMX-form tables.
CpuFeatures table_form(CpuFeatures needs) {
    // Only a needs of exactly CPU_MMX selects the MMX form; the C variants (0), SSE, SSE2 and AVX2
    // all get the other one.
    return needs == CPU_MMX ? CPU_MMX : CPU_MMX | CPU_SSE | CPU_SSE2;
}

// Joins the first six coefficient blocks end to end: block b starts at 64 * b, so the last one
// fills values 320 to 383.
Macroblock coefficient_macroblock() {
    Macroblock m;
    for (int b = 0; b < 6; ++b)
        std::copy(coefficient_blocks().v[b], coefficient_blocks().v[b] + 64, m.v + 64 * b);
    return m;
}

void BM_quantise_intra(benchmark::State& state, QuantiseIntraFn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    const auto t = tables(table_form(needs));
    const Macroblock in = coefficient_macroblock();
    Macroblock out;
    for (auto _ : state) {
        // fn receives q by pointer and may change it, so it is set again in each iteration to give
        // every call the same starting quantiser.
        int q = 8;
        fn(t.get(), in.v, out.v, 0, &q);
        benchmark::DoNotOptimize(out.v[1]);
    }
}

void BM_quantise_non_intra(benchmark::State& state, QuantiseNonIntraFn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    const auto t = tables(table_form(needs));
    const Macroblock in = coefficient_macroblock();
    Macroblock out;
    for (auto _ : state) {
        int q = 8;
        // Here the return value is what keeps the call's result in use, where the intra benchmark
        // uses an output value.
        benchmark::DoNotOptimize(fn(t.get(), in.v, out.v, &q));
    }
}

// Makes the input of both dequantiser benchmarks with the C intra quantiser, whatever variant is
// timed. It starts from quantiser 8, the value the dequantisers are then given.
Macroblock level_macroblock() {
    Macroblock in = coefficient_macroblock(), out;
    const auto t = tables(CPU_SSE2);
    int q = 8;
    quantise_intra_c(t.get(), in.v, out.v, 0, &q);
    return out;
}

void BM_dequantise_intra(benchmark::State& state, DequantiseIntraFn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    const auto t = tables(table_form(needs));
    const Macroblock in = level_macroblock();
    Macroblock out;
    for (auto _ : state) {
        fn(t.get(), in.v, out.v, 0, 8);
        benchmark::DoNotOptimize(out.v[1]);
    }
}

void BM_dequantise_non_intra(benchmark::State& state, DequantiseNonIntraFn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    const auto t = tables(table_form(needs));
    const Macroblock in = level_macroblock();
    Macroblock out;
    for (auto _ : state) {
        fn(t.get(), in.v, out.v, 8, 63);
        benchmark::DoNotOptimize(out.v[1]);
    }
}

// One block of non-intra levels at a fine quantiser (most of them 2 and more) and a worth that
// lowers about half; the levels are restored before every call, which the time includes.
void BM_lower_non_intra(benchmark::State& state, LowerNonIntraFn fn, CpuFeatures needs) {
    if (!runnable(state, needs)) return;
    const auto t = tables(CPU_SSE2);
    const Macroblock in = coefficient_macroblock();
    Macroblock levels;
    int q = 4;
    // The coefficients are kept in in.v because fn reads them beside the levels. q is passed by
    // pointer, and the value it holds after this call is the one handed to fn.
    quantise_non_intra_c(t.get(), in.v, levels.v, &q);
    alignas(32) int32_t worth[64];
    // The worth depends only on j % 8: it climbs from 640 to 5120 in steps of 640, then starts
    // again at the next group of eight.
    for (int j = 0; j < 64; ++j) worth[j] = 16 * 40 * (j % 8 + 1);
    alignas(32) int16_t work[64];
    for (auto _ : state) {
        // fn lowers the levels in place; without this copy later iterations would time a block
        // that had already been lowered.
        std::copy(levels.v, levels.v + 64, work);
        fn(t.get(), in.v, work, worth, q);
        benchmark::DoNotOptimize(work[1]);
    }
}

}  // namespace

// The second argument becomes the suffix of the reported name, as in BM_fdct/c, and the rest are
// passed on after state. The final 0 lets these portable variants run everywhere.
BENCHMARK_CAPTURE(BM_fdct, c, fdct_8x8_c, 0);
BENCHMARK_CAPTURE(BM_idct, c, idct_8x8_c, 0);
BENCHMARK_CAPTURE(BM_quantise_intra, c, quantise_intra_c, 0);
BENCHMARK_CAPTURE(BM_quantise_non_intra, c, quantise_non_intra_c, 0);
BENCHMARK_CAPTURE(BM_dequantise_intra, c, dequantise_intra_c, 0);
BENCHMARK_CAPTURE(BM_dequantise_non_intra, c, dequantise_non_intra_c, 0);
BENCHMARK_CAPTURE(BM_lower_non_intra, c, lower_non_intra_c, 0);
#if QV_HAVE_X86
// These are compiled for x86 builds only, and the last argument still lets runnable() skip a
// variant at run time. It also picks the table form for the quantisers, so it must name the
// instruction set of the function beside it.
BENCHMARK_CAPTURE(BM_fdct, mmx, fdct_8x8_mmx, CPU_MMX);
BENCHMARK_CAPTURE(BM_fdct, sse2, fdct_8x8_sse2, CPU_SSE2);
BENCHMARK_CAPTURE(BM_fdct, avx2, fdct_8x8_avx2, CPU_AVX2);
BENCHMARK_CAPTURE(BM_idct, mmx, idct_8x8_mmx, CPU_MMX);
BENCHMARK_CAPTURE(BM_idct, sse, idct_8x8_sse, CPU_SSE);
BENCHMARK_CAPTURE(BM_idct, sse2, idct_8x8_sse2, CPU_SSE2);
BENCHMARK_CAPTURE(BM_idct, avx2, idct_8x8_avx2, CPU_AVX2);
BENCHMARK_CAPTURE(BM_quantise_intra, mmx, quantise_intra_mmx, CPU_MMX);
BENCHMARK_CAPTURE(BM_quantise_intra, sse, quantise_intra_sse, CPU_SSE);
BENCHMARK_CAPTURE(BM_quantise_intra, sse2, quantise_intra_sse2, CPU_SSE2);
BENCHMARK_CAPTURE(BM_quantise_intra, avx2, quantise_intra_avx2, CPU_AVX2);
BENCHMARK_CAPTURE(BM_quantise_non_intra, mmx, quantise_non_intra_mmx, CPU_MMX);
BENCHMARK_CAPTURE(BM_quantise_non_intra, sse, quantise_non_intra_sse, CPU_SSE);
BENCHMARK_CAPTURE(BM_quantise_non_intra, sse2, quantise_non_intra_sse2, CPU_SSE2);
BENCHMARK_CAPTURE(BM_quantise_non_intra, avx2, quantise_non_intra_avx2, CPU_AVX2);
BENCHMARK_CAPTURE(BM_dequantise_intra, mmx, dequantise_intra_mmx, CPU_MMX);
BENCHMARK_CAPTURE(BM_dequantise_intra, sse, dequantise_intra_sse, CPU_SSE);
BENCHMARK_CAPTURE(BM_dequantise_intra, sse2, dequantise_intra_sse2, CPU_SSE2);
BENCHMARK_CAPTURE(BM_dequantise_intra, avx2, dequantise_intra_avx2, CPU_AVX2);
BENCHMARK_CAPTURE(BM_dequantise_non_intra, mmx, dequantise_non_intra_mmx, CPU_MMX);
BENCHMARK_CAPTURE(BM_dequantise_non_intra, sse, dequantise_non_intra_sse, CPU_SSE);
BENCHMARK_CAPTURE(BM_dequantise_non_intra, sse2, dequantise_non_intra_sse2, CPU_SSE2);
BENCHMARK_CAPTURE(BM_dequantise_non_intra, avx2, dequantise_non_intra_avx2, CPU_AVX2);
BENCHMARK_CAPTURE(BM_lower_non_intra, avx2, lower_non_intra_avx2, CPU_AVX2);
#endif
