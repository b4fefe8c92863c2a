// The enhanced coding's scaler: separable Lanczos filtering into the active area, bands around.
#include "engine/input/scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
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

// Where the samples of one axis lie on the luminance grid of their picture: sample k at
// luminance index step * k + sited (chroma: step 2; one field's rows: step 2, or 4 for its
// chroma). An output sample's luminance position is mapped to the input by the ratio r of the
// extents (sample centres at index + 0.5) and back onto the input's lattice.
struct Lattice {
    int step;
    double sited_in, sited_out;
};

double input_position(int k, double r, const Lattice& l) {
    return ((l.step * k + l.sited_out + 0.5) * r - 0.5 - l.sited_in) / l.step;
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

void build_axis(ScaleAxis& a, double luma_ratio, const Lattice& lattice) {
    const double scale = kernel_scale(luma_ratio);
    for (int k = 0; k < a.n_out; ++k)
        build_taps(input_position(k, luma_ratio, lattice), scale, a.n_in, a.taps, &a.base[k],
                   a.weights + static_cast<int64_t>(k) * a.taps);
}

bool valid_area(const ActiveArea& a, int w, int h, int fields) {
    const int rows = fields ? 4 : 2;
    return a.width >= 2 && a.height >= rows && a.x >= 0 && a.y >= 0 && a.x % 2 == 0 &&
           a.y % rows == 0 && a.width % 2 == 0 && a.height % rows == 0 && a.x + a.width <= w &&
           a.y + a.height <= h;
}

ScaleAxis axis_of(int n_in, int n_out, double ratio) {
    return ScaleAxis{n_in, n_out, n_out > 0 ? taps_for(kernel_scale(ratio), n_in) : 0};
}

// The lattices of the vertical axes: whole pictures, or each field's rows (field f on the
// frame rows 2i + f, its chroma on the luminance positions 4i + 2f + 1/2).
constexpr Lattice LUMA_FRAME{1, 0, 0};
constexpr Lattice CHROMA_FRAME{2, SITED_BETWEEN, SITED_BETWEEN};
constexpr Lattice LUMA_FIELD[2] = {{2, 0, 0}, {2, 1, 1}};
constexpr Lattice CHROMA_FIELD[2] = {{4, SITED_BETWEEN, SITED_BETWEEN},
                                     {4, 2 + SITED_BETWEEN, 2 + SITED_BETWEEN}};

int open_axes(ScalerState& s, int mpeg1_syntax) {
    const ActiveArea& a = s.area;
    const double rx = static_cast<double>(s.w_in) / a.width;
    const double ry = static_cast<double>(s.h_in) / a.height;
    const int cw = input_chroma_extent(s.w_in), ch = input_chroma_extent(s.h_in);
    const int f = s.fields ? 2 : 1;  // rows of a lattice step of the vertical axes
    ScaleAxis(&ax)[AXIS_COUNT] = s.axes;
    ax[AXIS_LUMA_H] = axis_of(s.w_in, a.width, rx);
    ax[AXIS_CHROMA_H] = axis_of(cw, a.width / 2, rx);
    ax[AXIS_LUMA_V] = axis_of(s.h_in / f, a.height / f, ry);
    ax[AXIS_LUMA_V_BOTTOM] = axis_of(s.h_in / f, s.fields ? a.height / f : 0, ry);
    ax[AXIS_CHROMA_V] = axis_of(ch / f, a.height / 2 / f, ry);
    ax[AXIS_CHROMA_V_BOTTOM] = axis_of(ch / f, s.fields ? a.height / 2 / f : 0, ry);
    int64_t bytes = 0;
    int vertical_taps = 0;
    for (const ScaleAxis& x : ax) {
        bytes += int64_t{x.n_out} * (4 + 2 * x.taps) + SCALE_ALIGNMENT;
        vertical_taps = std::max(vertical_taps, x.taps);
    }
    s.axis_storage = engine_alloc(bytes, SCALE_ALIGNMENT);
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
    build_axis(ax[AXIS_LUMA_H], rx, LUMA_FRAME);
    build_axis(ax[AXIS_CHROMA_H], rx,
               Lattice{2, SITED_ON, mpeg1_syntax ? SITED_BETWEEN : SITED_ON});
    build_axis(ax[AXIS_LUMA_V], ry, s.fields ? LUMA_FIELD[0] : LUMA_FRAME);
    build_axis(ax[AXIS_LUMA_V_BOTTOM], ry, LUMA_FIELD[1]);
    build_axis(ax[AXIS_CHROMA_V], ry, s.fields ? CHROMA_FIELD[0] : CHROMA_FRAME);
    build_axis(ax[AXIS_CHROMA_V_BOTTOM], ry, CHROMA_FIELD[1]);
    return 0;
}

void fill_bands(uint8_t* plane, int width, int height, const ActiveArea& a, uint8_t fill) {
    const auto row = [&](int r) { return plane + int64_t{r} * width; };
    for (int r = 0; r < a.y; ++r) std::memset(row(r), fill, static_cast<size_t>(width));
    for (int r = a.y + a.height; r < height; ++r)
        std::memset(row(r), fill, static_cast<size_t>(width));
    const int right = width - a.x - a.width;
    for (int r = a.y; r < a.y + a.height && (a.x > 0 || right > 0); ++r) {
        std::memset(row(r), fill, static_cast<size_t>(a.x));
        std::memset(row(r) + a.x + a.width, fill, static_cast<size_t>(right));
    }
}

// The rows of one scaling: a whole plane's, or one field's (every second row).
struct RowJob {
    const uint8_t* src;
    int64_t src_stride;
    uint8_t* dst;  // the area's first sample
    int64_t dst_stride;
    int width, rows;
    const ScaleAxis* h;
    const ScaleAxis* v;
};

// Each output row takes its vertical taps from a ring of filtered input rows: the taps of later
// rows start no earlier, so a row stays in its slot (row mod taps) while it is needed.
void scale_rows(const ScalerState& s, const RowJob& j) {
    const int taps = j.v->taps;
    int tags[SCALE_MAX_TAPS];
    std::fill(tags, tags + taps, -1);
    const int16_t* rows[SCALE_MAX_TAPS];
    for (int r = 0; r < j.rows; ++r) {
        const int first = j.v->base[r];
        for (int t = 0; t < taps; ++t) {
            const int in_row = first + t;
            const int slot = in_row % taps;
            int16_t* ring = s.filtered + int64_t{slot} * s.filtered_stride;
            if (tags[slot] != in_row) {
                s.rows.scale_h(j.src + in_row * j.src_stride, j.h->base, j.h->weights, j.h->taps,
                               j.width, ring);
                tags[slot] = in_row;
            }
            rows[t] = ring;
        }
        s.rows.scale_v(rows, j.v->weights + int64_t{r} * taps, taps, j.width,
                       j.dst + r * j.dst_stride);
    }
}

// One plane: its bands, then its area, as a whole or field by field.
void scale_plane(const ScalerState& s, const uint8_t* src, int src_width, uint8_t* dst,
                 int dst_width, int dst_height, const ActiveArea& a, uint8_t fill,
                 const ScaleAxis* h, const ScaleAxis* v_top, const ScaleAxis* v_bottom) {
    fill_bands(dst, dst_width, dst_height, a, fill);
    uint8_t* area = dst + int64_t{a.y} * dst_width + a.x;
    if (!s.fields) {
        scale_rows(s, {src, src_width, area, dst_width, a.width, a.height, h, v_top});
        return;
    }
    for (int f = 0; f < 2; ++f)
        scale_rows(s, {src + f * src_width, 2 * int64_t{src_width}, area + f * dst_width,
                       2 * int64_t{dst_width}, a.width, a.height / 2, h, f ? v_bottom : v_top});
}

}  // namespace

int scaler_open(ScalerState* state, int w_in, int h_in, int w_out, int h_out,
                const ActiveArea& area, int mpeg1_syntax, int fields, int64_t min_luma,
                int64_t min_chroma, const ScaleRowDsp& rows) {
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
    // Fields of an odd number of chroma rows have no lattice of their own.
    s.fields = fields && h_in % 4 == 0 ? 1 : 0;
    const bool whole = area.x == 0 && area.y == 0 && area.width == w_out && area.height == h_out;
    if (whole && w_in == w_out && h_in == h_out) return 0;
    if (!valid_area(area, w_out, h_out, s.fields) || rows.scale_h == nullptr ||
        rows.scale_v == nullptr)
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
    const ActiveArea c{a.x / 2, a.y / 2, a.width / 2, a.height / 2};
    const ScaleAxis* ax = s.axes;
    scale_plane(s, in->y, s.w_in, s.output.y, s.w_out, s.h_out, a, SCALE_BAND_LUMA,
                &ax[AXIS_LUMA_H], &ax[AXIS_LUMA_V], &ax[AXIS_LUMA_V_BOTTOM]);
    for (const auto& [from, to] : {std::pair{in->cb, s.output.cb}, std::pair{in->cr, s.output.cr}})
        scale_plane(s, from, cw_in, to, cw, ch, c, SCALE_BAND_CHROMA, &ax[AXIS_CHROMA_H],
                    &ax[AXIS_CHROMA_V], &ax[AXIS_CHROMA_V_BOTTOM]);
    *out = s.output;
    return 0;
}

}  // namespace qv
