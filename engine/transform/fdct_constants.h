// The 13-bit multipliers of the forward DCT factorisation (each factor times 8192, rounded).
#pragma once
#include <cstdint>

inline constexpr int32_t FDCT_FIX_0_298631336 = 2446;
inline constexpr int32_t FDCT_FIX_0_390180644 = 3196;
inline constexpr int32_t FDCT_FIX_0_509795579 = 4176;  // 2.562915447 - 2.053119869
inline constexpr int32_t FDCT_FIX_0_541196100 = 4433;
inline constexpr int32_t FDCT_FIX_0_765366865 = 6270;
inline constexpr int32_t FDCT_FIX_0_899976223 = 7373;
inline constexpr int32_t FDCT_FIX_1_175875602 = 9633;
inline constexpr int32_t FDCT_FIX_1_501321110 = 12299;
inline constexpr int32_t FDCT_FIX_1_847759065 = 15137;
inline constexpr int32_t FDCT_FIX_1_961570560 = 16069;
inline constexpr int32_t FDCT_FIX_2_562915447 = 20995;
inline constexpr int32_t FDCT_FIX_3_072711026 = 25172;

// Pass 1 keeps two extra bits of precision; its 13-bit products drop 13 - 2 bits.
inline constexpr int FDCT_PASS1_BITS = 2;
inline constexpr int FDCT_CONST_BITS = 13;
inline constexpr int FDCT_ROW_SHIFT = FDCT_CONST_BITS - FDCT_PASS1_BITS;
inline constexpr int FDCT_COL_SHIFT = FDCT_CONST_BITS + FDCT_PASS1_BITS;
// Both passes together leave eight times the DCT.
inline constexpr int FDCT_FINAL_SHIFT = 3;
