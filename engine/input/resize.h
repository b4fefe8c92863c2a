// Letterboxed resizing of the input picture to the sequence size (bilinear or cubic B-spline).
#pragma once
#include <cstdint>

#include "engine/common/settings.h"
#include "engine/frames/frame_store.h"

struct EncoderContext;

constexpr int RESIZE_BILINEAR = 2;
constexpr int RESIZE_CUBIC = 4;
constexpr int SPLINE_TABLE_ENTRIES = 140000;
// Black bands above and below the scaled luminance area (half as many chroma rows).
constexpr int RESIZE_LUMA_BAND = 40;
constexpr int RESIZE_CHROMA_BAND = 20;

// Output columns the vector row kernels take per step; the rest of a row is sampled one by one.
constexpr int RESIZE_VECTOR_COLUMNS = 8;

// Row kernels of the vector path. A horizontal kernel filters one input row at n output columns
// into exact 32-bit sums; a vertical kernel blends such rows into n output samples. n is at least
// RESIZE_VECTOR_COLUMNS and every tap lies inside the row.
// Bilinear: x[k] = x0, w[2k], w[2k + 1] = a - 1, b; h[k] = 2 p(x0) a + 2 p(x0 + 1) b.
using ResizeBilinearH = void (*)(const uint8_t* src, const int32_t* x, const int16_t* w, int n,
                                 int32_t* h);
// out = ((((h0 * (65536 - fy)) >> 16) + ((h1 * fy) >> 16) + 32768) >> 16) & 255.
using ResizeBilinearV = void (*)(const int32_t* h0, const int32_t* h1, uint32_t fy, int n,
                                 uint8_t* out);
// Cubic: x[k] = x0 - 1, w[4k + t] = weight of tap x0 - 1 + t minus 32768; h[k] = sum p * weight.
using ResizeCubicH = void (*)(const uint8_t* src, const int32_t* x, const int16_t* w, int n,
                              int32_t* h);
// out = (sum over the four rows of h[d] * wy[d] + 2^31) >> 32.
using ResizeCubicV = void (*)(const int32_t* const h[4], const uint32_t wy[4], int n, uint8_t* out);

// Sampling positions and weights of every output column of one plane kind (luminance or
// chrominance), built at open for the vector row kernels.
struct ResizeColumns {
    // Bilinear columns [0, bilinear_end) and cubic columns [cubic_begin, cubic_end) have no tap
    // beyond the row ends; each is empty or at least RESIZE_VECTOR_COLUMNS long.
    int32_t bilinear_end = 0;
    int32_t cubic_begin = 0, cubic_end = 0;
    int32_t* bilinear_x = nullptr;
    int16_t* bilinear_w = nullptr;
    int32_t* cubic_x = nullptr;
    int16_t* cubic_w = nullptr;
};

// Number of horizontally filtered rows kept while a plane is resized: two bilinear, four cubic.
constexpr int RESIZE_BILINEAR_ROWS = 2;
constexpr int RESIZE_CUBIC_ROWS = 4;

struct ResizeState {
    int32_t needs_resize = 0;
    int32_t w_in = 0, h_in = 0, w_out = 0, h_out = 0;
    int32_t resize_filter = RESIZE_BILINEAR;
    PlaneSet output;
    uint16_t* spline_table = nullptr;
    // Vector path, chosen at open; null kernels mean every sample takes the plain path.
    ResizeBilinearH bilinear_h = nullptr;
    ResizeBilinearV bilinear_v = nullptr;
    ResizeCubicH cubic_h = nullptr;
    ResizeCubicV cubic_v = nullptr;
    ResizeColumns columns[2];  // luminance, chrominance
    void* column_storage = nullptr;
    // Filtered rows, w_out samples each: the bilinear ones, then the cubic ones.
    int32_t* filtered_rows = nullptr;
};

int resize_open(const EncoderSettings* s, EncoderContext* ctx);
void resize_close(EncoderContext* ctx);
// Returns the resized picture (or the input itself when no resize is needed); -1 for null input.
int resize_picture(EncoderContext* ctx, const PlaneSet* in, PlaneSet* out);

// 16.16 step from an input extent to an output extent: trunc(in * 65536 / out).
int64_t resize_step(int in, int out);
// Band height for a plane of plane_height output rows: the nominal band, or 0 when two bands
// would leave no row for the picture (sequence heights of 80 lines or fewer).
int resize_band(int plane_height, int nominal_band);

#if QV_HAVE_X86
void resize_bilinear_h_sse2(const uint8_t* src, const int32_t* x, const int16_t* w, int n,
                            int32_t* h);
void resize_bilinear_v_sse2(const int32_t* h0, const int32_t* h1, uint32_t fy, int n, uint8_t* out);
void resize_cubic_h_sse2(const uint8_t* src, const int32_t* x, const int16_t* w, int n, int32_t* h);
void resize_cubic_v_sse2(const int32_t* const h[4], const uint32_t wy[4], int n, uint8_t* out);
#endif
