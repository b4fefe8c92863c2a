// Plain model of the SIMD-family inverse 8x8 DCT (mmx, sse, sse2): the arithmetic those variants
// must reproduce exactly, with the same 32-bit wrapping sums and 16-bit saturation.
//
// Row pass: rows 0/4, 1/7, 2/6, 3/5 form four classes, each with multipliers
// T(j,k) = round(16384 * sqrt(2) * C(j) * cos((2k+1) j pi / 16) * g(class)), C(0) = 1/sqrt(2),
// g(0) = 1, g(c) = sqrt(2) * cos(c pi / 16); y_k = sat16((E_k + R + O_k) >> 11),
// y_(7-k) = sat16((E_k + R - O_k) >> 11) with E over even j, O over odd j and the row's rounder R.
// Column pass: saturating 16-bit arithmetic, x*t meaning the upper 16 bits of the product.
// The output is not clamped (DC 2047 alone gives 256).
#pragma once
#include <array>
#include <cstdint>

#include "engine/dsp/idct_simd_constants.h"

using namespace qv;

// T(j,k) as idct_simd_row_table[class][k][j]; for k >= 4 T(j,k) = (-1)^j T(j, 7-k).
using IdctSimdRowTable = std::array<std::array<std::array<int16_t, 8>, 8>, 4>;
extern const IdctSimdRowTable idct_simd_row_table;

// Transforms one block of 64 coefficients (raster order) in place, as the SIMD variants do.
void idct_8x8_simd_model(int16_t* block);
