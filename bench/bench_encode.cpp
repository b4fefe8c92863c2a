// Speed of the whole engine coding DVD NTSC pictures, by quality level, with the plain and with
// the detected kernels, in both coding modes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/encoder.h"
#include "engine/user_choices.h"
#include "platform/platform_services.h"

using namespace qv;

namespace {

constexpr int WIDTH = 720;
constexpr int HEIGHT = 480;
constexpr int FRAME_RATE_CODE_NTSC = 4;  // 30000/1001
constexpr int BIT_RATE = 6000000;
// Enough distinct pictures for several GOPs of motion before the sequence repeats.
constexpr int CLIP_FRAMES = 60;
constexpr double PI = 3.14159265358979323846;

uint8_t clamp_sample(double v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Repeatable value noise: a fixed texture that moving content can carry with it.
uint8_t texture_at(int x, int y) {
    uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<uint8_t>(h);
}

// One I420 picture of moving content: drifting gradients, a panned texture band, a bouncing
// disc and a sliding bar, with chroma gradients that turn over time.
void make_frame(int t, std::vector<uint8_t>* frame) {
    const int cw = WIDTH / 2, ch = HEIGHT / 2;
    frame->resize(static_cast<size_t>(WIDTH) * HEIGHT + 2 * static_cast<size_t>(cw) * ch);
    uint8_t* y = frame->data();
    uint8_t* cb = y + static_cast<size_t>(WIDTH) * HEIGHT;
    uint8_t* cr = cb + static_cast<size_t>(cw) * ch;

    const double disc_x = WIDTH / 2 + 250 * std::sin(t * 0.07);
    const double disc_y = HEIGHT / 2 + 150 * std::cos(t * 0.05);
    const int bar_x = (t * 7) % (WIDTH + 120) - 60;
    const int pan = t * 3;
    for (int row = 0; row < HEIGHT; ++row) {
        for (int col = 0; col < WIDTH; ++col) {
            double v = 40 + 0.15 * ((col + 2 * t) % WIDTH) + 0.12 * ((row + t) % HEIGHT);
            if (row > HEIGHT / 3 && row < HEIGHT / 2)
                v = 60 + 0.6 * texture_at((col + pan) / 2, row / 2);
            const double dx = col - disc_x, dy = row - disc_y;
            if (dx * dx + dy * dy < 70 * 70) v = 220 - 0.3 * std::sqrt(dx * dx + dy * dy);
            if (col >= bar_x && col < bar_x + 40) v = (row / 8 + t) % 2 ? 235 : 20;
            y[row * WIDTH + col] = clamp_sample(v);
        }
    }
    const double angle = t * 0.03;
    for (int row = 0; row < ch; ++row) {
        for (int col = 0; col < cw; ++col) {
            const double u = (col - cw / 2.0) / cw, w = (row - ch / 2.0) / ch;
            cb[row * cw + col] =
                clamp_sample(128 + 90 * (u * std::cos(angle) - w * std::sin(angle)));
            cr[row * cw + col] =
                clamp_sample(128 + 90 * (u * std::sin(angle) + w * std::cos(angle)));
        }
    }
}

const std::vector<std::vector<uint8_t>>& clip() {
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> f(CLIP_FRAMES);
        for (int t = 0; t < CLIP_FRAMES; ++t) make_frame(t, &f[t]);
        return f;
    }();
    return frames;
}

// Each benchmark run is one stream: opened, fed a picture per iteration, finished and closed.
void bench_encode(benchmark::State& state, CpuFeatures limit, int32_t mode) {
    static const bool installed = [] {
        install_platform_services();
        return true;
    }();
    (void)installed;
    const auto& frames = clip();
    set_cpu_feature_limit(limit);

    UserChoices choices;
    choices.preset = PRESET_INDEX_DVD;
    choices.tv_system = TV_NTSC;
    choices.width = WIDTH;
    choices.height = HEIGHT;
    choices.frame_rate_code = FRAME_RATE_CODE_NTSC;
    choices.bit_rate = BIT_RATE;
    choices.aspect = 1;
    choices.quality = static_cast<int>(state.range(0));
    InputPictureHeader header{WIDTH, HEIGHT, FOURCC_I420, 12};
    EncoderSettings settings;
    SearchOptions options;
    if (settings_from_user_choices(choices, WIDTH, HEIGHT, &settings) != 0 ||
        search_options_for_quality(choices.quality, &options) != 0) {
        state.SkipWithError("settings mapping failed");
        return;
    }
    // Generated pictures are progressive; the blend is for captured fields.
    settings.deinterlace = 0;
    if (encoder_set_input_format(&header, &settings) != 0 || encoder_set_coding_mode(mode) != 0 ||
        encoder_open(&settings, &options) != 0) {
        state.SkipWithError("encoder_open failed");
        return;
    }

    int64_t bytes = 0;
    int index = 0;
    const uint8_t* data = nullptr;
    size_t length = 0;
    for (auto _ : state) {
        if (encoder_encode_frame(&settings, frames[index].data()) != 0) {
            state.SkipWithError("encoder_encode_frame failed");
            break;
        }
        encoder_fetch_output(&data, &length);
        bytes += static_cast<int64_t>(length);
        index = (index + 1) % CLIP_FRAMES;
    }
    // The timer stops with the loop, so draining the last pictures is not counted.
    encoder_finish(&settings);
    encoder_fetch_output(&data, &length);
    bytes += static_cast<int64_t>(length);
    encoder_close();
    set_cpu_feature_limit(~0u);

    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["kbit/s"] = benchmark::Counter(
        state.iterations() > 0 ? bytes * 8.0 / (state.iterations() * 1001.0 / 30000.0) / 1000 : 0);
}

void apply_qualities(benchmark::internal::Benchmark* b) {
    b->ArgName("quality")->Arg(0)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK_CAPTURE(bench_encode, plain, CpuFeatures{0}, CODING_COMPATIBLE)->Apply(apply_qualities);
BENCHMARK_CAPTURE(bench_encode, detected, ~CpuFeatures{0}, CODING_COMPATIBLE)
    ->Apply(apply_qualities);
BENCHMARK_CAPTURE(bench_encode, plain_enhanced, CpuFeatures{0}, CODING_ENHANCED)
    ->Apply(apply_qualities);
BENCHMARK_CAPTURE(bench_encode, detected_enhanced, ~CpuFeatures{0}, CODING_ENHANCED)
    ->Apply(apply_qualities);
