// x86 variants of the input row family and the x86 part of its init.
#pragma once
#include <cstdint>

#include "engine/dsp/input_rows.h"

namespace qv {

void rgb24_to_ycc_row_sse2(const uint8_t* bgr, int n, uint8_t* y, uint8_t* cb, uint8_t* cr);
void rgb32_to_ycc_row_sse2(const uint8_t* bgrx, int n, uint8_t* y, uint8_t* cb, uint8_t* cr);
void packed422_row_sse2(const uint8_t* src, int n, int y_offset, int u_offset, int v_offset,
                        uint8_t* y, uint8_t* cb, uint8_t* cr);

// Replaces the slots of d the features allow, lowest instruction set first.
void input_rows_init_x86(InputRowDsp* d, CpuFeatures features);

}  // namespace qv
