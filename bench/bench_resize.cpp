// Speed of the resizer's plain and vector paths, both filters, and of enhanced coding's
// Lanczos scaler, on whole 4:2:0 pictures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/common/cpu_features.h"
#include "engine/input/resize.h"
#include "engine/input/scaler.h"
#if QV_HAVE_X86
#include "engine/dsp/x86/resize_rows_x86.h"
#endif
#include "platform/platform_services.h"

using namespace qv;

namespace {

// Installs the platform services before detecting, once; both benchmarks share the result.
CpuFeatures machine_features() {
    static const CpuFeatures features = [] {
        install_platform_services();
        return detect_cpu_features();
    }();
    return features;
}

// One w x h 4:2:0 picture of random samples, the same for every benchmark.
struct RandomPicture {
    // The order matters: members are initialised as declared, and `cr` takes its size from `cb`,
    // which must exist by then.
    std::vector<uint8_t> y, cb, cr;
    // Chroma dimensions round up, so odd sizes keep their last column and row: a 5x3 picture gets
    // 3x2 chroma planes.
    RandomPicture(int w, int h)
        : y(static_cast<size_t>(w) * h),
          cb(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2)),
          cr(cb.size()) {
        // One generator runs on through the three planes, so chroma does not repeat the luminance
        // samples, and a given size always yields the same picture.
        std::mt19937 rng(1);
        for (auto* plane : {&y, &cb, &cr})
            for (auto& s : *plane) s = static_cast<uint8_t>(rng());
    }
    // The pointers refer to this object's vectors and are valid as long as the picture lives.
    PlaneSet planes() { return PlaneSet{y.data(), cb.data(), cr.data()}; }
};

// Resizes one random picture of w_in x h_in into w_out x h_out per iteration; the filter
// follows CPU_SSE and the vector path CPU_SSE2, as at open.
void bench_resize(benchmark::State& state, int w_in, int h_in, int w_out, int h_out, bool cubic,
                  bool vector) {
    if (vector && !(machine_features() & CPU_SSE2)) {
        state.SkipWithError("instruction set not available");
        return;
    }
    RandomPicture picture(w_in, h_in);
    auto r = std::make_unique<ResizeState>();
    // Builds an artificial feature set rather than using the detected one, so filter and path can
    // be chosen separately: cubic without vectors is MMX and SSE, bilinear with vectors is MMX and
    // SSE2. The same set goes to the row kernels and to resize_open, which keeps the two in
    // agreement.
    const CpuFeatures features = (cubic ? CPU_MMX | CPU_SSE : CPU_MMX) | (vector ? CPU_SSE2 : 0);
    ResizeRowDsp rows;
    resize_rows_init(&rows, features);
    // The two products are the sample counts of the output planes, 414720 and 103680 for 720x576.
    if (resize_open(r.get(), w_in, h_in, w_out, h_out, int64_t{w_out} * h_out,
                    int64_t{(w_out + 1) / 2} * ((h_out + 1) / 2), features, rows) != 0) {
        state.SkipWithError("resize_open failed");
        return;
    }
    // `out` starts empty and is passed by address; its luminance pointer is read after the call.
    PlaneSet in = picture.planes(), out{};
    for (auto _ : state) {
        resize_picture(r.get(), &in, &out);
        // Touches the first sample of the middle row, so that the result counts as used.
        benchmark::DoNotOptimize(out.y[w_out * (h_out / 2)]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    resize_close(r.get());
}

// Scales one random picture into the whole of w_out x h_out per iteration with the plain or the
// detected row kernels.
void bench_scale(benchmark::State& state, int w_in, int h_in, int w_out, int h_out, bool vector) {
    RandomPicture picture(w_in, h_in);
    ScaleRowDsp rows;
    scale_rows_init(&rows, vector ? machine_features() : 0);
    // No single feature flag is tested here. If the table still holds the C horizontal kernel
    // after detection, the vector run would merely repeat the plain one, so it is skipped.
    if (vector && rows.scale_h == scale_h_c) {
        state.SkipWithError("no vector kernels on this processor");
        return;
    }
    auto s = std::make_unique<ScalerState>();
    // The active area starts at 0, 0 and has the full output size, so the picture fills the output
    // without borders.
    if (scaler_open(s.get(), w_in, h_in, w_out, h_out, ActiveArea{0, 0, w_out, h_out}, 0, 0,
                    int64_t{w_out} * h_out, int64_t{(w_out + 1) / 2} * ((h_out + 1) / 2),
                    rows) != 0) {
        state.SkipWithError("scaler_open failed");
        return;
    }
    PlaneSet in = picture.planes(), out{};
    for (auto _ : state) {
        scale_picture(s.get(), &in, &out);
        benchmark::DoNotOptimize(out.y[w_out * (h_out / 2)]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    scaler_close(s.get());
}

}  // namespace

// Each size is registered twice, plain and vector, so the pairs compare directly. The arguments
// are input width and height, then output width and height.
BENCHMARK_CAPTURE(bench_scale, lanczos_c_1280x720_to_720x480, 1280, 720, 720, 480, false);
BENCHMARK_CAPTURE(bench_scale, lanczos_vector_1280x720_to_720x480, 1280, 720, 720, 480, true);
BENCHMARK_CAPTURE(bench_scale, lanczos_c_1920x1080_to_720x480, 1920, 1080, 720, 480, false);
BENCHMARK_CAPTURE(bench_scale, lanczos_vector_1920x1080_to_720x480, 1920, 1080, 720, 480, true);
BENCHMARK_CAPTURE(bench_scale, lanczos_c_720x576_to_352x288, 720, 576, 352, 288, false);
BENCHMARK_CAPTURE(bench_scale, lanczos_vector_720x576_to_352x288, 720, 576, 352, 288, true);
// Enlarges the width and keeps the 480 rows, where the cases above shrink in both directions.
BENCHMARK_CAPTURE(bench_scale, lanczos_c_640x480_to_720x480, 640, 480, 720, 480, false);
BENCHMARK_CAPTURE(bench_scale, lanczos_vector_640x480_to_720x480, 640, 480, 720, 480, true);

// The width is unchanged here, so the work of this conversion is in adding rows, 480 to 576.
BENCHMARK_CAPTURE(bench_resize, bilinear_c_720x480_to_720x576, 720, 480, 720, 576, false, false);
BENCHMARK_CAPTURE(bench_resize, bilinear_sse2_720x480_to_720x576, 720, 480, 720, 576, false, true);
BENCHMARK_CAPTURE(bench_resize, cubic_c_720x480_to_720x576, 720, 480, 720, 576, true, false);
BENCHMARK_CAPTURE(bench_resize, cubic_sse2_720x480_to_720x576, 720, 480, 720, 576, true, true);
// The large reduction is measured with the cubic filter alone.
BENCHMARK_CAPTURE(bench_resize, cubic_c_1920x1080_to_720x480, 1920, 1080, 720, 480, true, false);
BENCHMARK_CAPTURE(bench_resize, cubic_sse2_1920x1080_to_720x480, 1920, 1080, 720, 480, true, true);
