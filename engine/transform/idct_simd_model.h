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

// T(j,k) as idct_simd_row_table[class][k][j]; for k >= 4 T(j,k) = (-1)^j T(j, 7-k).
using IdctSimdRowTable = std::array<std::array<std::array<int16_t, 8>, 8>, 4>;
extern const IdctSimdRowTable idct_simd_row_table;

// The multiplier class of each row.
inline constexpr std::array<int, 8> IDCT_SIMD_ROW_CLASS = {0, 1, 2, 3, 0, 3, 2, 1};
// Added to the even sums of each row; row 0's 65536 (32 * 2048) rounds the column pass's shift,
// the others offset the truncations of the column pass.
inline constexpr std::array<int32_t, 8> IDCT_SIMD_ROW_ROUNDER = {65536, 3597, 2260, 1203,
                                                                 0,     120,  512,  512};
inline constexpr int IDCT_SIMD_ROW_SHIFT = 11;
inline constexpr int IDCT_SIMD_COL_SHIFT = 6;

// Column multipliers: tan(pi/16), tan(2pi/16), tan(3pi/16) - 1 times 65536; cos(pi/4) * 32768.
inline constexpr int16_t IDCT_SIMD_T1 = 13036;
inline constexpr int16_t IDCT_SIMD_T2 = 27146;
inline constexpr int16_t IDCT_SIMD_T3M = -21746;
inline constexpr int16_t IDCT_SIMD_C4 = 23170;

// Transforms one block of 64 coefficients (raster order) in place, as the SIMD variants do.
void idct_8x8_simd_model(int16_t* block);
