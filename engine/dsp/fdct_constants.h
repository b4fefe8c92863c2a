// The constants of the forward DCT: the 13-bit multipliers of the factorisation (each factor times
// 8192, rounded), and their regrouped forms and roundings in the SSE2 and MMX variants.
#pragma once
#include <array>
#include <cstdint>

namespace qv {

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

// Even outputs 2 and 6 as multipliers of (t0 - t3, t1 - t2).
inline constexpr std::array<std::array<int16_t, 2>, 2> FDCT_SSE2_EVEN_MULTIPLIERS = {{
    {FDCT_FIX_0_541196100 + FDCT_FIX_0_765366865, FDCT_FIX_0_541196100},  // P2
    {FDCT_FIX_0_541196100, FDCT_FIX_0_541196100 - FDCT_FIX_1_847759065},  // P6
}};

// Odd outputs 1, 3, 5, 7 as multipliers of (t4, t5, t6, t7).
inline constexpr std::array<std::array<int16_t, 4>, 4> FDCT_SSE2_ODD_MULTIPLIERS = {{
    {FDCT_FIX_1_175875602 - FDCT_FIX_0_899976223, FDCT_FIX_1_175875602 - FDCT_FIX_0_390180644,
     FDCT_FIX_1_175875602,
     FDCT_FIX_1_175875602 - FDCT_FIX_0_899976223 + FDCT_FIX_1_501321110 -
         FDCT_FIX_0_390180644},  // P1
    {FDCT_FIX_1_175875602 - FDCT_FIX_1_961570560, FDCT_FIX_1_175875602 - FDCT_FIX_2_562915447,
     FDCT_FIX_1_175875602 + FDCT_FIX_3_072711026 - FDCT_FIX_1_961570560 - FDCT_FIX_2_562915447,
     FDCT_FIX_1_175875602},  // P3
    {FDCT_FIX_1_175875602, FDCT_FIX_1_175875602 - FDCT_FIX_0_509795579 - FDCT_FIX_0_390180644,
     FDCT_FIX_1_175875602 - FDCT_FIX_2_562915447,
     FDCT_FIX_1_175875602 - FDCT_FIX_0_390180644},  // P5
    {FDCT_FIX_0_298631336 - FDCT_FIX_0_899976223 + FDCT_FIX_1_175875602 - FDCT_FIX_1_961570560,
     FDCT_FIX_1_175875602, FDCT_FIX_1_175875602 - FDCT_FIX_1_961570560,
     FDCT_FIX_1_175875602 - FDCT_FIX_0_899976223},  // P7
}};

// Row pass rounding of outputs 1, 2, 3, 5, 6, 7 (shift 11), and the column pass's rounding merged
// with the final division by 8 (shift 18).
inline constexpr int32_t FDCT_SSE2_ROW_ROUND = 1 << (FDCT_ROW_SHIFT - 1);
inline constexpr int FDCT_SSE2_COL_SHIFT = FDCT_COL_SHIFT + FDCT_FINAL_SHIFT;
inline constexpr int32_t FDCT_SSE2_COL_ROUND =
    (1 << (FDCT_COL_SHIFT - 1)) + (1 << (FDCT_FINAL_SHIFT - 1)) * (1 << FDCT_COL_SHIFT);
// Column outputs 0 and 4: each half (t0 + t3, t1 + t2) is rounded as (half + 18) >> 5.
inline constexpr int16_t FDCT_SSE2_DC_ROUND = 18;
inline constexpr int FDCT_SSE2_DC_SHIFT = FDCT_PASS1_BITS + FDCT_FINAL_SHIFT;

// fdct_8x8_mmx multipliers: 2 * cos(k pi / 16) * 8192 truncated, and cos(pi/4) * 16384.
inline constexpr int16_t FDCT_MMX_C1 = 16069;
inline constexpr int16_t FDCT_MMX_C2 = 15136;
inline constexpr int16_t FDCT_MMX_C3 = 13622;
inline constexpr int16_t FDCT_MMX_C5 = 9102;
inline constexpr int16_t FDCT_MMX_C6 = 6269;
inline constexpr int16_t FDCT_MMX_C7 = 3196;
inline constexpr int16_t FDCT_MMX_C4 = 11585;
// The column pass scales its sums and differences by 4 before the products.
inline constexpr int FDCT_MMX_COL_PRESCALE_BITS = 2;

}  // namespace qv
