// The constants of the SIMD-family inverse 8x8 DCT (mmx, sse, sse2): row classes, rounders,
// shifts and the column multipliers.
#pragma once
#include <array>
#include <cstdint>

namespace qv {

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

}  // namespace qv
