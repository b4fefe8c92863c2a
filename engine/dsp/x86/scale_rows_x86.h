// x86 variants of the enhanced scaler's row kernels and the x86 part of their init.
#pragma once
#include <cstdint>

#include "engine/dsp/scale_rows.h"

namespace qv {

void scale_h_sse2(const uint8_t* src, const int32_t* base, const int16_t* w, int taps, int n,
                  int16_t* out);
void scale_v_sse2(const int16_t* const* rows, const int16_t* w, int taps, int n, uint8_t* out);

// Replaces the slots of d the features allow, lowest instruction set first.
void scale_rows_init_x86(ScaleRowDsp* d, CpuFeatures features);

}  // namespace qv
