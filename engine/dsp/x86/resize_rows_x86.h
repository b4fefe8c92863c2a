// x86 variants of the resizer's row kernels and the x86 part of their init.
#pragma once
#include <cstdint>

#include "engine/dsp/resize_rows.h"

namespace qv {

void resize_bilinear_h_sse2(const uint8_t* src, const int32_t* x, const int16_t* w, int n,
                            int32_t* h);
void resize_bilinear_v_sse2(const int32_t* h0, const int32_t* h1, uint32_t fy, int n, uint8_t* out);
void resize_cubic_h_sse2(const uint8_t* src, const int32_t* x, const int16_t* w, int n, int32_t* h);
void resize_cubic_v_sse2(const int32_t* const h[4], const uint32_t wy[4], int n, uint8_t* out);

// Replaces the slots of d the features allow, lowest instruction set first.
void resize_rows_init_x86(ResizeRowDsp* d, CpuFeatures features);

}  // namespace qv
