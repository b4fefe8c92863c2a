// Row kernels of the resizer's vector path: horizontal tap sums per input row, vertical blends.
//
// Rules: a horizontal kernel filters one input row at n output columns into exact 32-bit sums; a
// vertical kernel blends such rows into n output samples. n is at least RESIZE_VECTOR_COLUMNS and
// every tap lies inside the row. Every variant gives exactly the plain path's samples.
#pragma once
#include <cstdint>

#include "engine/common/cpu_features.h"

namespace qv {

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

// The slots of the family. Without a vector form they stay empty and the resizer samples one by
// one (its plain path).
struct ResizeRowDsp {
    ResizeBilinearH bilinear_h = nullptr;
    ResizeBilinearV bilinear_v = nullptr;
    ResizeCubicH cubic_h = nullptr;
    ResizeCubicV cubic_v = nullptr;
};

// Empties every slot, then lets each instruction set the features allow fill the slots it
// implements, lowest set first.
void resize_rows_init(ResizeRowDsp* d, CpuFeatures features);

}  // namespace qv
