// Letterboxed resizing of the input picture to the sequence size (bilinear or cubic B-spline).
#pragma once
#include <cstdint>

#include "engine/common/cpu_features.h"
#include "engine/common/picture.h"
#include "engine/dsp/resize_rows.h"

namespace qv {

constexpr int RESIZE_BILINEAR = 2;
constexpr int RESIZE_CUBIC = 4;
constexpr int SPLINE_TABLE_ENTRIES = 140000;
// Black bands above and below the scaled luminance area (half as many chroma rows).
constexpr int RESIZE_LUMA_BAND = 40;
constexpr int RESIZE_CHROMA_BAND = 20;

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
    // Vector path, taken at open from the row kernels; empty slots mean every sample takes the
    // plain path.
    ResizeRowDsp rows;
    ResizeColumns columns[2];  // luminance, chrominance
    void* column_storage = nullptr;
    // Filtered rows, w_out samples each: the bilinear ones, then the cubic ones.
    int32_t* filtered_rows = nullptr;
};

// Sets up the resizer from w_in x h_in to w_out x h_out; its planes hold at least min_luma and
// min_chroma samples (they travel on as coded-size planes). Processors with SSE get the cubic
// filter, others the bilinear one. -1 (nothing left allocated) for a bad size or failed
// allocation.
int resize_open(ResizeState* r, int w_in, int h_in, int w_out, int h_out, int64_t min_luma,
                int64_t min_chroma, CpuFeatures features, const ResizeRowDsp& rows);
void resize_close(ResizeState* r);
// Returns the resized picture (or the input itself when no resize is needed); -1 for null input.
int resize_picture(const ResizeState* r, const PlaneSet* in, PlaneSet* out);

// 16.16 step from an input extent to an output extent: trunc(in * 65536 / out).
int64_t resize_step(int in, int out);
// Band height for a plane of plane_height output rows: the nominal band, or 0 when two bands
// would leave no row for the picture (sequence heights of 80 lines or fewer).
int resize_band(int plane_height, int nominal_band);

}  // namespace qv
