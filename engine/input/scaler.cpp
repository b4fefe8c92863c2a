// The enhanced coding's scaler: separable Lanczos filtering into the active area, bands around.
#include "engine/input/scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/common/aligned_alloc.h"
#include "engine/input/convert.h"

namespace qv {

namespace {

constexpr int64_t SCALE_ALIGNMENT = 32;
constexpr double LANCZOS_LOBES = 3.0;
constexpr double PI = 3.14159265358979323846;
constexpr int32_t WEIGHT_ONE = 1 << SCALE_WEIGHT_BITS;
// Where a chroma sample sits, in luminance samples after the first of its pair: MPEG-2 4:2:0
// chroma is co-sited with the even columns and between the rows; MPEG-1 chroma is between both.
constexpr double SITED_ON = 0.0;
constexpr double SITED_BETWEEN = 0.5;

double sinc(double x) {
    return x == 0 ? 1.0 : std::sin(PI * x) / (PI * x);
}

double lanczos(double x) {
    return std::fabs(x) < LANCZOS_LOBES ? sinc(x) * sinc(x / LANCZOS_LOBES) : 0.0;
}

// The filter's reach in input samples at a ratio of input to output extent: widened when
// shrinking so that it also low-passes, and cut to the kernels' most taps.
double kernel_scale(double ratio) {
    const double widest = (SCALE_MAX_TAPS - 1) / (2 * LANCZOS_LOBES);
    return std::min(std::max(ratio, 1.0), widest);
}

// Taps of every output sample: the kernel is zero from its reach on, so at most the integers
// inside an open interval of twice the reach.
int taps_for(double scale, int n_in) {
    const int full = static_cast<int>(std::ceil(2 * LANCZOS_LOBES * scale));
    const int padded = (full + SCALE_TAP_GROUP - 1) / SCALE_TAP_GROUP * SCALE_TAP_GROUP;
    return std::min({padded, SCALE_MAX_TAPS, n_in});
}

// Position of an output sample in input sample coordinates. luma_ratio is the luminance extent
// of the source over that of the area; for chroma (sited) the sample's luminance position is
// mapped and halved.
using Position = double (*)(int k, double luma_ratio, double sited_in, double sited_out);

double luma_position(int k, double r, double, double) {
    return (k + 0.5) * r - 0.5;
}

double chroma_position(int k, double r, double sited_in, double sited_out) {
    return ((2 * k + sited_out + 0.5) * r - 0.5 - sited_in) / 2;
}

// Q14 weights of one output sample, summing to exactly WEIGHT_ONE (the rounding left over goes
// to the largest tap); taps beyond the input's ends fold onto its edge samples.
void build_taps(double centre, double scale, int n_in, int taps, int32_t* base, int16_t* w) {
    const double radius = LANCZOS_LOBES * scale;
    const int first = static_cast<int>(std::floor(centre - radius)) + 1;
    *base = std::clamp(first, 0, n_in - taps);
    std::vector<double> weights(static_cast<size_t>(taps), 0.0);
    double total = 0;
    for (int i = first; i - centre < radius; ++i) {
        const double v = lanczos((i - centre) / scale);
        weights[static_cast<size_t>(std::clamp(i, 0, n_in - 1) - *base)] += v;
        total += v;
    }
    int32_t sum = 0, largest = 0;
    for (int t = 0; t < taps; ++t) {
        const auto q = static_cast<int32_t>(std::lround(weights[t] / total * WEIGHT_ONE));
        w[t] = static_cast<int16_t>(q);
        sum += q;
        if (w[t] > w[largest]) largest = t;
    }
    w[largest] = static_cast<int16_t>(w[largest] + WEIGHT_ONE - sum);
}

void build_axis(ScaleAxis& a, double luma_ratio, Position position, double sited_in,
                double sited_out) {
    const double scale = kernel_scale(luma_ratio);
    for (int k = 0; k < a.n_out; ++k)
        build_taps(position(k, luma_ratio, sited_in, sited_out), scale, a.n_in, a.taps, &a.base[k],
                   a.weights + static_cast<int64_t>(k) * a.taps);
}

bool valid_area(const ActiveArea& a, int w, int h) {
    return a.width >= 2 && a.height >= 2 && a.x >= 0 && a.y >= 0 && a.x % 2 == 0 && a.y % 2 == 0 &&
           a.width % 2 == 0 && a.height % 2 == 0 && a.x + a.width <= w && a.y + a.height <= h;
}

int open_axes(ScalerState& s, int mpeg1_syntax) {
    const ActiveArea& a = s.area;
    const double rx = static_cast<double>(s.w_in) / a.width;
    const double ry = static_cast<double>(s.h_in) / a.height;
    ScaleAxis(&ax)[AXIS_COUNT] = s.axes;
    ax[AXIS_LUMA_H] = {s.w_in, a.width, taps_for(kernel_scale(rx), s.w_in)};
    ax[AXIS_LUMA_V] = {s.h_in, a.height, taps_for(kernel_scale(ry), s.h_in)};
    const int cw = input_chroma_extent(s.w_in), ch = input_chroma_extent(s.h_in);
    ax[AXIS_CHROMA_H] = {cw, a.width / 2, taps_for(kernel_scale(rx), cw)};
    ax[AXIS_CHROMA_V] = {ch, a.height / 2, taps_for(kernel_scale(ry), ch)};
    int64_t bytes = 0;
    for (const ScaleAxis& x : ax) bytes += int64_t{x.n_out} * (4 + 2 * x.taps) + SCALE_ALIGNMENT;
    s.axis_storage = engine_alloc(bytes, SCALE_ALIGNMENT);
    const int vertical_taps = std::max(ax[AXIS_LUMA_V].taps, ax[AXIS_CHROMA_V].taps);
    s.filtered_stride = (a.width + 15) / 16 * 16;
    s.filtered = static_cast<int16_t*>(
        engine_alloc(int64_t{vertical_taps} * s.filtered_stride * 2, SCALE_ALIGNMENT));
    if (s.axis_storage == nullptr || s.filtered == nullptr) return -1;
    auto* next = static_cast<uint8_t*>(s.axis_storage);
    for (ScaleAxis& x : ax) {
        x.base = reinterpret_cast<int32_t*>(next);
        x.weights = reinterpret_cast<int16_t*>(next + int64_t{x.n_out} * 4);
        next += (int64_t{x.n_out} * (4 + 2 * x.taps) + SCALE_ALIGNMENT - 1) / SCALE_ALIGNMENT *
                SCALE_ALIGNMENT;
    }
    build_axis(ax[AXIS_LUMA_H], rx, luma_position, 0, 0);
    build_axis(ax[AXIS_LUMA_V], ry, luma_position, 0, 0);
    build_axis(ax[AXIS_CHROMA_H], rx, chroma_position, SITED_ON,
               mpeg1_syntax ? SITED_BETWEEN : SITED_ON);
    build_axis(ax[AXIS_CHROMA_V], ry, chroma_position, SITED_BETWEEN, SITED_BETWEEN);
    return 0;
}

struct PlaneJob {
    const uint8_t* src;
    int src_width;
    uint8_t* dst;
    int dst_width, dst_height;
    int x, y, width, height;  // the area in this plane
    uint8_t fill;
    const ScaleAxis* h;
    const ScaleAxis* v;
};

void fill_bands(const PlaneJob& j) {
    const auto row = [&](int r) { return j.dst + int64_t{r} * j.dst_width; };
    for (int r = 0; r < j.y; ++r) std::memset(row(r), j.fill, static_cast<size_t>(j.dst_width));
    for (int r = j.y + j.height; r < j.dst_height; ++r)
        std::memset(row(r), j.fill, static_cast<size_t>(j.dst_width));
    const int right = j.dst_width - j.x - j.width;
    for (int r = j.y; r < j.y + j.height && (j.x > 0 || right > 0); ++r) {
        std::memset(row(r), j.fill, static_cast<size_t>(j.x));
        std::memset(row(r) + j.x + j.width, j.fill, static_cast<size_t>(right));
    }
}

// Each output row takes its vertical taps from a ring of filtered input rows: the taps of later
// rows start no earlier, so a row stays in its slot (row mod taps) while it is needed.
void scale_plane(const ScalerState& s, const PlaneJob& j) {
    fill_bands(j);
    const int taps = j.v->taps;
    int tags[SCALE_MAX_TAPS];
    std::fill(tags, tags + taps, -1);
    const int16_t* rows[SCALE_MAX_TAPS];
    for (int r = 0; r < j.height; ++r) {
        const int first = j.v->base[r];
        for (int t = 0; t < taps; ++t) {
            const int in_row = first + t;
            const int slot = in_row % taps;
            int16_t* ring = s.filtered + int64_t{slot} * s.filtered_stride;
            if (tags[slot] != in_row) {
                s.rows.scale_h(j.src + int64_t{in_row} * j.src_width, j.h->base, j.h->weights,
                               j.h->taps, j.width, ring);
                tags[slot] = in_row;
            }
            rows[t] = ring;
        }
        s.rows.scale_v(rows, j.v->weights + int64_t{r} * taps, taps, j.width,
                       j.dst + int64_t{j.y + r} * j.dst_width + j.x);
    }
}

}  // namespace

int scaler_open(ScalerState* state, int w_in, int h_in, int w_out, int h_out,
                const ActiveArea& area, int mpeg1_syntax, int64_t min_luma, int64_t min_chroma,
                const ScaleRowDsp& rows) {
    if (state == nullptr) return -1;
    ScalerState& s = *state;
    s = ScalerState{};
    const auto valid = [](int w, int h) {
        return w >= 1 && h >= 1 && w <= INPUT_MAX_DIMENSION && h <= INPUT_MAX_DIMENSION;
    };
    if (!valid(w_in, h_in) || !valid(w_out, h_out)) return -1;
    s.w_in = w_in;
    s.h_in = h_in;
    s.w_out = w_out;
    s.h_out = h_out;
    s.area = area;
    const bool whole = area.x == 0 && area.y == 0 && area.width == w_out && area.height == h_out;
    if (whole && w_in == w_out && h_in == h_out) return 0;
    if (!valid_area(area, w_out, h_out) || rows.scale_h == nullptr || rows.scale_v == nullptr)
        return -1;
    s.needs_scaling = 1;
    s.rows = rows;
    const int64_t luma = std::max<int64_t>(int64_t{w_out} * h_out, min_luma);
    const int64_t chroma = std::max<int64_t>(
        int64_t{input_chroma_extent(w_out)} * input_chroma_extent(h_out), min_chroma);
    s.output.y = static_cast<uint8_t*>(engine_alloc(luma, SCALE_ALIGNMENT));
    s.output.cb = static_cast<uint8_t*>(engine_alloc(chroma, SCALE_ALIGNMENT));
    s.output.cr = static_cast<uint8_t*>(engine_alloc(chroma, SCALE_ALIGNMENT));
    if (s.output.y == nullptr || s.output.cb == nullptr || s.output.cr == nullptr ||
        open_axes(s, mpeg1_syntax) != 0) {
        scaler_close(&s);
        return -1;
    }
    return 0;
}

void scaler_close(ScalerState* state) {
    if (state == nullptr) return;
    engine_free(state->output.y);
    engine_free(state->output.cb);
    engine_free(state->output.cr);
    engine_free(state->axis_storage);
    engine_free(state->filtered);
    *state = ScalerState{};
}

int scale_picture(const ScalerState* state, const PlaneSet* in, PlaneSet* out) {
    if (state == nullptr || in == nullptr || out == nullptr || in->y == nullptr ||
        in->cb == nullptr || in->cr == nullptr)
        return -1;
    const ScalerState& s = *state;
    if (!s.needs_scaling) {
        *out = *in;
        return 0;
    }
    const ActiveArea& a = s.area;
    const int cw_in = input_chroma_extent(s.w_in);
    const int cw = input_chroma_extent(s.w_out), ch = input_chroma_extent(s.h_out);
    const ScaleAxis* ax = s.axes;
    scale_plane(s, {in->y, s.w_in, s.output.y, s.w_out, s.h_out, a.x, a.y, a.width, a.height,
                    SCALE_BAND_LUMA, &ax[AXIS_LUMA_H], &ax[AXIS_LUMA_V]});
    const PlaneJob chroma{nullptr,
                          cw_in,
                          nullptr,
                          cw,
                          ch,
                          a.x / 2,
                          a.y / 2,
                          a.width / 2,
                          a.height / 2,
                          SCALE_BAND_CHROMA,
                          &ax[AXIS_CHROMA_H],
                          &ax[AXIS_CHROMA_V]};
    PlaneJob cb = chroma, cr = chroma;
    cb.src = in->cb;
    cb.dst = s.output.cb;
    cr.src = in->cr;
    cr.dst = s.output.cr;
    scale_plane(s, cb);
    scale_plane(s, cr);
    *out = s.output;
    return 0;
}

}  // namespace qv
