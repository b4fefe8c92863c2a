// Shared pieces of the SIMD inverse 8x8 DCTs: the row multipliers and the 64-bit column pass.
#pragma once
#include <mmintrin.h>

#include <array>
#include <cstdint>

#include "engine/dsp/idct_simd_constants.h"

namespace qv {

// T(j, k) for outputs k = 0..3 of each row class, j = coefficient 0..7:
// round(16384 * sqrt(2) * C(j) * cos((2k + 1) j pi / 16) * g(class)).
inline constexpr int16_t IDCT_ROW_MULTIPLIERS[4][4][8] = {
    {
        {16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520},
        {16384, 19266, 8867, -4520, -16384, -22725, -21407, -12873},
        {16384, 12873, -8867, -22725, -16384, 4520, 21407, 19266},
        {16384, 4520, -21407, -12873, 16384, 19266, -8867, -22725},
    },
    {
        {22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
        {22725, 26722, 12299, -6270, -22725, -31521, -29692, -17855},
        {22725, 17855, -12299, -31521, -22725, 6270, 29692, 26722},
        {22725, 6270, -29692, -17855, 22725, 26722, -12299, -31521},
    },
    {
        {21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906},
        {21407, 25172, 11585, -5906, -21407, -29692, -27969, -16819},
        {21407, 16819, -11585, -29692, -21407, 5906, 27969, 25172},
        {21407, 5906, -27969, -16819, 21407, 25172, -11585, -29692},
    },
    {
        {19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
        {19266, 22654, 10426, -5315, -19266, -26722, -25172, -15137},
        {19266, 15137, -10426, -26722, -19266, 5315, 25172, 22654},
        {19266, 5315, -25172, -15137, 19266, 22654, -10426, -26722},
    },
};

// Any output k = 0..7: the second half mirrors the first, odd coefficients with a sign change.
constexpr int16_t idct_row_multiplier(int row_class, int j, int k) {
    if (k < 4) return IDCT_ROW_MULTIPLIERS[row_class][k][j];
    const int16_t t = IDCT_ROW_MULTIPLIERS[row_class][7 - k][j];
    return static_cast<int16_t>((j & 1) ? -t : t);
}

// Column pass on four columns, one row per register, in saturating 16-bit arithmetic.
inline void idct_columns_m64(__m64 x[8]) {
    const __m64 t1 = _mm_set1_pi16(IDCT_SIMD_T1);
    const __m64 t2 = _mm_set1_pi16(IDCT_SIMD_T2);
    const __m64 t3m = _mm_set1_pi16(IDCT_SIMD_T3M);
    const __m64 c4 = _mm_set1_pi16(IDCT_SIMD_C4);

    const __m64 s04 = _mm_adds_pi16(x[0], x[4]), d04 = _mm_subs_pi16(x[0], x[4]);
    const __m64 r26 = _mm_subs_pi16(_mm_mulhi_pi16(x[2], t2), x[6]);
    const __m64 r62 = _mm_adds_pi16(x[2], _mm_mulhi_pi16(x[6], t2));
    const __m64 e0 = _mm_adds_pi16(s04, r62), e3 = _mm_subs_pi16(s04, r62);
    const __m64 e1 = _mm_adds_pi16(d04, r26), e2 = _mm_subs_pi16(d04, r26);

    const __m64 r17 = _mm_subs_pi16(_mm_mulhi_pi16(x[1], t1), x[7]);
    const __m64 r71 = _mm_adds_pi16(x[1], _mm_mulhi_pi16(x[7], t1));
    // tan(3pi/16) does not fit a signed 16-bit multiplier: multiply by it minus 1, add x.
    const __m64 r35 = _mm_subs_pi16(_mm_adds_pi16(_mm_mulhi_pi16(x[3], t3m), x[3]), x[5]);
    const __m64 r53 = _mm_adds_pi16(x[3], _mm_adds_pi16(_mm_mulhi_pi16(x[5], t3m), x[5]));
    const __m64 o0 = _mm_adds_pi16(r71, r53), o3 = _mm_subs_pi16(r17, r35);
    const __m64 p = _mm_subs_pi16(r71, r53), q = _mm_adds_pi16(r17, r35);
    // c4 is cos(pi/4) at half scale; doubling restores it.
    const __m64 h1 = _mm_mulhi_pi16(_mm_adds_pi16(p, q), c4);
    const __m64 h2 = _mm_mulhi_pi16(_mm_subs_pi16(p, q), c4);
    const __m64 o1 = _mm_adds_pi16(h1, h1), o2 = _mm_adds_pi16(h2, h2);

    x[0] = _mm_srai_pi16(_mm_adds_pi16(e0, o0), IDCT_SIMD_COL_SHIFT);
    x[7] = _mm_srai_pi16(_mm_subs_pi16(e0, o0), IDCT_SIMD_COL_SHIFT);
    x[1] = _mm_srai_pi16(_mm_adds_pi16(e1, o1), IDCT_SIMD_COL_SHIFT);
    x[6] = _mm_srai_pi16(_mm_subs_pi16(e1, o1), IDCT_SIMD_COL_SHIFT);
    x[2] = _mm_srai_pi16(_mm_adds_pi16(e2, o2), IDCT_SIMD_COL_SHIFT);
    x[5] = _mm_srai_pi16(_mm_subs_pi16(e2, o2), IDCT_SIMD_COL_SHIFT);
    x[3] = _mm_srai_pi16(_mm_adds_pi16(e3, o3), IDCT_SIMD_COL_SHIFT);
    x[4] = _mm_srai_pi16(_mm_subs_pi16(e3, o3), IDCT_SIMD_COL_SHIFT);
}

}  // namespace qv
