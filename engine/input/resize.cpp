// Letterboxed resizing of the input picture to the sequence size (bilinear or cubic B-spline).
#include "engine/input/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/common/aligned_alloc.h"
#include "engine/input/convert.h"

namespace qv {

namespace {

constexpr int64_t RESIZE_ALIGNMENT = 32;
constexpr int64_t FIXED_ONE = 65536;
constexpr int64_t FIXED_MASK = 0xFFFF;
constexpr int FIXED_SHIFT = 16;
// The spline table samples the kernel every 1/32768 of a sample starting at -2.
constexpr double SPLINE_SCALE = 32768.0;
constexpr uint8_t LUMA_FILL = 0;
constexpr uint8_t CHROMA_FILL = 128;

double cube_plus(double u) {
    return u > 0 ? u * u * u : 0.0;
}

// Cubic B-spline written with truncated powers; zero below -2. Beyond +2 the formula (which
// lacks the last term) turns negative, where the true kernel is zero, so it is cut at 0.
double spline(double x) {
    const double s =
        (cube_plus(x + 2) - 4 * cube_plus(x + 1) + 6 * cube_plus(x) - 4 * cube_plus(x - 1)) / 6.0;
    return s > 0 ? s : 0.0;
}

void build_spline_table(uint16_t* table) {
    for (int i = 0; i < SPLINE_TABLE_ENTRIES; ++i)
        table[i] = static_cast<uint16_t>(std::trunc(65536.0 * spline(i / SPLINE_SCALE - 2.0)));
}

struct PlaneGeometry {
    int w_in, h_in, w_out, h_out, band;
    uint8_t fill;
};

inline int clamp_index(int64_t v, int limit) {
    return static_cast<int>(std::clamp<int64_t>(v, 0, limit - 1));
}

// Taps beyond a row or plane end are clamped to the nearest edge sample.
uint8_t bilinear_sample(const uint8_t* src, const PlaneGeometry& g, int64_t x, int64_t y) {
    const int x0 = clamp_index(x >> FIXED_SHIFT, g.w_in);
    const int x1 = clamp_index((x >> FIXED_SHIFT) + 1, g.w_in);
    const int y0 = clamp_index(y >> FIXED_SHIFT, g.h_in);
    const int y1 = clamp_index((y >> FIXED_SHIFT) + 1, g.h_in);
    const uint64_t fx = static_cast<uint64_t>(x & FIXED_MASK);
    const uint64_t fy = static_cast<uint64_t>(y & FIXED_MASK);
    // Half weights keep 2 * p * weight inside 16.16 for the vector form; a is 32768 at fx = 0.
    const uint64_t a = (FIXED_ONE - fx) >> 1;
    const uint64_t b = fx >> 1;
    const uint8_t* r0 = src + int64_t{y0} * g.w_in;
    const uint8_t* r1 = src + int64_t{y1} * g.w_in;
    const uint64_t h0 = 2 * r0[x0] * a + 2 * r0[x1] * b;
    const uint64_t h1 = 2 * r1[x0] * a + 2 * r1[x1] * b;
    uint64_t v = ((h0 * (FIXED_ONE - fy)) >> FIXED_SHIFT) + ((h1 * fy) >> FIXED_SHIFT);
    if (v & 0x8000) v += FIXED_ONE;
    return static_cast<uint8_t>((v >> FIXED_SHIFT) & 255);
}

// Four B-spline weights for taps at -1, 0, 1, 2 around a position with 16.16 fraction f: the
// table entry at 32768 * (tap - f + 2), truncated.
void spline_weights(const uint16_t* table, int64_t f, uint32_t w[4]) {
    for (int t = 0; t < 4; ++t) w[t] = table[(FIXED_ONE * (t + 1) - f) >> 1];
}

uint8_t cubic_sample(const uint8_t* src, const PlaneGeometry& g, const uint16_t* table, int64_t x,
                     int64_t y) {
    const int64_t x0 = x >> FIXED_SHIFT;
    const int64_t y0 = y >> FIXED_SHIFT;
    uint32_t wx[4], wy[4];
    spline_weights(table, x & FIXED_MASK, wx);
    spline_weights(table, y & FIXED_MASK, wy);
    int cols[4];
    for (int t = 0; t < 4; ++t) cols[t] = clamp_index(x0 - 1 + t, g.w_in);
    uint64_t total = 0;
    for (int dy = 0; dy < 4; ++dy) {
        const uint8_t* row = src + int64_t{clamp_index(y0 - 1 + dy, g.h_in)} * g.w_in;
        uint64_t h = 0;
        for (int t = 0; t < 4; ++t) h += uint64_t{row[cols[t]]} * wx[t];
        total += h * wy[dy];
    }
    // The weights are positive and sum to at most one, so the result needs no clipping.
    return static_cast<uint8_t>((total + (uint64_t{1} << 31)) >> 32);
}

// The columns of one plane kind for the vector row kernels: each column's first tap and weights,
// and the spans whose taps need no clamping (prefix for bilinear, a middle run for cubic).
void build_columns(ResizeColumns& c, int w_in, int w_out, const uint16_t* table) {
    const int64_t sx = resize_step(w_in, w_out);
    int bilinear_end = 0, cubic_begin = -1, cubic_end = 0;
    for (int k = 0; k < w_out; ++k) {
        const int64_t x = k * sx + 1;
        const int x0 = static_cast<int>(x >> FIXED_SHIFT);
        const int64_t fx = x & FIXED_MASK;
        c.bilinear_x[k] = x0;
        c.bilinear_w[2 * k] = static_cast<int16_t>(((FIXED_ONE - fx) >> 1) - 1);
        c.bilinear_w[2 * k + 1] = static_cast<int16_t>(fx >> 1);
        if (x0 + 1 <= w_in - 1) bilinear_end = k + 1;
        if (table == nullptr) continue;
        c.cubic_x[k] = x0 - 1;
        uint32_t w[4];
        spline_weights(table, fx, w);
        for (int t = 0; t < 4; ++t)
            c.cubic_w[4 * k + t] = static_cast<int16_t>(static_cast<int32_t>(w[t]) - 32768);
        if (x0 >= 1 && x0 + 2 <= w_in - 1) {
            if (cubic_begin < 0) cubic_begin = k;
            cubic_end = k + 1;
        }
    }
    // Spans shorter than one vector step are left to the plain samplers.
    c.bilinear_end = bilinear_end >= RESIZE_VECTOR_COLUMNS ? bilinear_end : 0;
    if (cubic_begin < 0 || cubic_end - cubic_begin < RESIZE_VECTOR_COLUMNS)
        cubic_begin = cubic_end = 0;
    c.cubic_begin = cubic_begin;
    c.cubic_end = cubic_end;
}

// Horizontally filtered input rows of the plane being resized, each kept in slot row mod count
// until a later output row needs that slot for another row.
struct FilteredRows {
    int32_t* rows[RESIZE_CUBIC_ROWS];
    int tags[RESIZE_CUBIC_ROWS];
    int count;
    FilteredRows(int32_t* storage, int stride, int n) : count(n) {
        for (int i = 0; i < n; ++i) {
            rows[i] = storage + int64_t{i} * stride;
            tags[i] = -1;
        }
    }
    template <class Filter>
    const int32_t* get(int y, Filter&& filter) {
        const int slot = y % count;
        if (tags[slot] != y) {
            filter(y, rows[slot]);
            tags[slot] = y;
        }
        return rows[slot];
    }
};

void resize_plane(const uint8_t* src, uint8_t* dst, const PlaneGeometry& g, const ResizeState& r,
                  const ResizeColumns* cols) {
    const int filter = r.resize_filter;
    const uint16_t* table = r.spline_table;
    const int rows = g.h_out - 2 * g.band;
    const int64_t sx = resize_step(g.w_in, g.w_out);
    const int64_t sy = resize_step(g.h_in, rows);
    const size_t band_bytes = static_cast<size_t>(g.band) * static_cast<size_t>(g.w_out);
    std::memset(dst, g.fill, band_bytes);
    std::memset(dst + int64_t{g.h_out - g.band} * g.w_out, g.fill, band_bytes);
    FilteredRows bilinear_rows(r.filtered_rows, r.w_out, RESIZE_BILINEAR_ROWS);
    FilteredRows cubic_rows(r.filtered_rows + int64_t{RESIZE_BILINEAR_ROWS} * r.w_out, r.w_out,
                            RESIZE_CUBIC_ROWS);
    const auto bilinear_filter = [&](int y, int32_t* h) {
        r.rows.bilinear_h(src + int64_t{y} * g.w_in, cols->bilinear_x, cols->bilinear_w,
                     cols->bilinear_end, h);
    };
    const auto cubic_filter = [&](int y, int32_t* h) {
        const int k0 = cols->cubic_begin;
        r.rows.cubic_h(src + int64_t{y} * g.w_in, cols->cubic_x + k0, cols->cubic_w + 4 * k0,
                  cols->cubic_end - k0, h + k0);
    };
    for (int j = 0; j < rows; ++j) {
        const int64_t y = j * sy;
        const int64_t y0 = y >> FIXED_SHIFT;
        // The cubic filter's first and last rows fall back to bilinear.
        const bool cubic = filter == RESIZE_CUBIC && y0 >= 1 && y0 < g.h_in - 2;
        uint8_t* out = dst + int64_t{g.band + j} * g.w_out;
        const auto plain = [&](int k_begin, int k_end) {
            for (int k = k_begin; k < k_end; ++k) {
                // The horizontal position starts one 65536th of a sample to the right.
                const int64_t x = k * sx + 1;
                out[k] = cubic ? cubic_sample(src, g, table, x, y) : bilinear_sample(src, g, x, y);
            }
        };
        // The vector kernels take the columns and rows whose taps need no clamping.
        int k_begin = 0, k_end = 0;
        if (cols != nullptr && cubic && cols->cubic_end > cols->cubic_begin) {
            k_begin = cols->cubic_begin;
            k_end = cols->cubic_end;
            const int row = static_cast<int>(y0);
            const int32_t* h[4];
            for (int d = 0; d < 4; ++d) h[d] = cubic_rows.get(row - 1 + d, cubic_filter) + k_begin;
            uint32_t wy[4];
            spline_weights(table, y & FIXED_MASK, wy);
            r.rows.cubic_v(h, wy, k_end - k_begin, out + k_begin);
        } else if (cols != nullptr && !cubic && y0 + 1 < g.h_in && cols->bilinear_end > 0) {
            k_end = cols->bilinear_end;
            const int row = static_cast<int>(y0);
            const int32_t* h0 = bilinear_rows.get(row, bilinear_filter);
            const int32_t* h1 = bilinear_rows.get(row + 1, bilinear_filter);
            r.rows.bilinear_v(h0, h1, static_cast<uint32_t>(y & FIXED_MASK), k_end, out);
        }
        plain(0, k_begin);
        plain(k_end, g.w_out);
    }
}

bool valid_size(int w, int h) {
    return w >= 1 && h >= 1 && w <= INPUT_MAX_DIMENSION && h <= INPUT_MAX_DIMENSION;
}

// Column tables of both plane kinds and the filtered-row buffers of the vector path.
int open_vector_path(ResizeState& r) {
    const int widths[2] = {r.w_out, input_chroma_extent(r.w_out)};
    const bool cubic = r.spline_table != nullptr;
    constexpr int64_t PART_ALIGN = 16;
    const auto part = [](int64_t bytes) {
        return (bytes + PART_ALIGN - 1) / PART_ALIGN * PART_ALIGN;
    };
    int64_t total = 0;
    for (int w : widths)
        total += part(int64_t{w} * 4) + part(int64_t{w} * 4) +
                 (cubic ? part(int64_t{w} * 4) + part(int64_t{w} * 8) : 0);
    r.column_storage = engine_alloc(total, RESIZE_ALIGNMENT);
    r.filtered_rows = static_cast<int32_t*>(engine_alloc(
        int64_t{RESIZE_BILINEAR_ROWS + RESIZE_CUBIC_ROWS} * r.w_out * 4, RESIZE_ALIGNMENT));
    if (r.column_storage == nullptr || r.filtered_rows == nullptr) return -1;
    auto* next = static_cast<uint8_t*>(r.column_storage);
    const auto take = [&](int64_t bytes) {
        uint8_t* p = next;
        next += part(bytes);
        return p;
    };
    const int w_in[2] = {r.w_in, input_chroma_extent(r.w_in)};
    for (int i = 0; i < 2; ++i) {
        ResizeColumns& c = r.columns[i];
        c.bilinear_x = reinterpret_cast<int32_t*>(take(int64_t{widths[i]} * 4));
        c.bilinear_w = reinterpret_cast<int16_t*>(take(int64_t{widths[i]} * 4));
        if (cubic) {
            c.cubic_x = reinterpret_cast<int32_t*>(take(int64_t{widths[i]} * 4));
            c.cubic_w = reinterpret_cast<int16_t*>(take(int64_t{widths[i]} * 8));
        }
        build_columns(c, w_in[i], widths[i], r.spline_table);
    }
    return 0;
}

}  // namespace

int64_t resize_step(int in, int out) {
    if (out <= 0) return 0;
    return static_cast<int64_t>(std::trunc(static_cast<double>(in) * 65536.0 / out));
}

int resize_band(int plane_height, int nominal_band) {
    // Sequences too short for two bands and a scaled row are scaled to their full height.
    return plane_height - 2 * nominal_band >= 1 ? nominal_band : 0;
}

int resize_open(ResizeState* state, int w_in, int h_in, int w_out, int h_out, int64_t min_luma,
                int64_t min_chroma, CpuFeatures features, const ResizeRowDsp& rows) {
    if (state == nullptr) return -1;
    ResizeState& r = *state;
    r = ResizeState{};
    if (!valid_size(w_in, h_in) || !valid_size(w_out, h_out)) return -1;
    r.w_in = w_in;
    r.h_in = h_in;
    r.w_out = w_out;
    r.h_out = h_out;
    if (r.w_in == r.w_out && r.h_in == r.h_out) return 0;
    r.needs_resize = 1;
    const int64_t luma = std::max<int64_t>(int64_t{r.w_out} * r.h_out, min_luma);
    const int64_t chroma = std::max<int64_t>(
        int64_t{input_chroma_extent(r.w_out)} * input_chroma_extent(r.h_out), min_chroma);
    r.output.y = static_cast<uint8_t*>(engine_alloc(luma, RESIZE_ALIGNMENT));
    r.output.cb = static_cast<uint8_t*>(engine_alloc(chroma, RESIZE_ALIGNMENT));
    r.output.cr = static_cast<uint8_t*>(engine_alloc(chroma, RESIZE_ALIGNMENT));
    r.resize_filter = (features & CPU_SSE) ? RESIZE_CUBIC : RESIZE_BILINEAR;
    if (r.resize_filter == RESIZE_CUBIC)
        r.spline_table = static_cast<uint16_t*>(
            engine_alloc(int64_t{SPLINE_TABLE_ENTRIES} * sizeof(uint16_t), RESIZE_ALIGNMENT));
    if (r.output.y == nullptr || r.output.cb == nullptr || r.output.cr == nullptr ||
        (r.resize_filter == RESIZE_CUBIC && r.spline_table == nullptr)) {
        resize_close(&r);
        return -1;
    }
    if (r.spline_table != nullptr) build_spline_table(r.spline_table);
    r.rows = rows;
    if (r.rows.bilinear_h != nullptr && open_vector_path(r) != 0) {
        resize_close(&r);
        return -1;
    }
    return 0;
}

void resize_close(ResizeState* state) {
    if (state == nullptr) return;
    ResizeState& r = *state;
    engine_free(r.output.y);
    engine_free(r.output.cb);
    engine_free(r.output.cr);
    engine_free(r.spline_table);
    engine_free(r.column_storage);
    engine_free(r.filtered_rows);
    r = ResizeState{};
}

int resize_picture(const ResizeState* state, const PlaneSet* in, PlaneSet* out) {
    if (state == nullptr || in == nullptr || out == nullptr || in->y == nullptr ||
        in->cb == nullptr || in->cr == nullptr)
        return -1;
    const ResizeState& r = *state;
    if (!r.needs_resize) {
        *out = *in;
        return 0;
    }
    if (r.output.y == nullptr) return -1;
    const PlaneGeometry luma{
        r.w_in, r.h_in, r.w_out, r.h_out, resize_band(r.h_out, RESIZE_LUMA_BAND), LUMA_FILL};
    const int ch_out = input_chroma_extent(r.h_out);
    const PlaneGeometry chroma{input_chroma_extent(r.w_in),
                               input_chroma_extent(r.h_in),
                               input_chroma_extent(r.w_out),
                               ch_out,
                               resize_band(ch_out, RESIZE_CHROMA_BAND),
                               CHROMA_FILL};
    const bool vector = r.filtered_rows != nullptr;
    resize_plane(in->y, r.output.y, luma, r, vector ? &r.columns[0] : nullptr);
    resize_plane(in->cb, r.output.cb, chroma, r, vector ? &r.columns[1] : nullptr);
    resize_plane(in->cr, r.output.cr, chroma, r, vector ? &r.columns[1] : nullptr);
    *out = r.output;
    return 0;
}

}  // namespace qv
