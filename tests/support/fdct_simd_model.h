// Plain models of the SIMD forward 8x8 DCT variants: the exact arithmetic fdct_8x8_sse2 and
// fdct_8x8_mmx must reproduce, including their 16-bit saturation or wrapping.
//
// fdct_8x8_sse2: the reference factorisation with its products regrouped into 16x16-bit
// multiply-add pairs (exact in 32 bits), saturating 16-bit sums and differences, 16-bit storage
// between the passes, the column rounding merged with the final division by 8, and outputs 0 and
// 4 of the column pass formed from two halves rounded on their own. Shifts left are 16-bit and
// wrap, as a packed shift does; for inputs in -255..255 nothing saturates or wraps.
//
// fdct_8x8_mmx: a different factorisation in wrapping 16-bit arithmetic, columns first, whose
// products are H(x, c) = upper 16 bits of x * c.
#pragma once
#include <array>
#include <cstdint>

#include "engine/dsp/fdct_constants.h"

using namespace qv;

// Transform one block of 64 samples (raster order) in place, as the SIMD variants do.
void fdct_8x8_sse2_model(int16_t* block);
void fdct_8x8_mmx_model(int16_t* block);
