// SSE2 inverse 8x8 DCT: each row's even and odd sums as multiply-adds of coefficient pairs
// (four outputs per register), then the column pass on all eight columns at once.
#include <emmintrin.h>

#include "engine/dsp/x86/idct_simd_common.h"
#include "engine/dsp/x86/dct_x86.h"

namespace qv {

namespace {

// For each row class and coefficient pair (0,2), (4,6), (1,3), (5,7): the multipliers of
// outputs 0..3, {T(j,0), T(j+2,0), T(j,1), T(j+2,1), ..., T(j,3), T(j+2,3)}.
struct Sse2RowTable {
    alignas(16) int16_t m[4][4][8];  // [class][coefficient pair][lane]
};

constexpr int PAIR_FIRST[4] = {0, 4, 1, 5};

constexpr Sse2RowTable build_table() {
    Sse2RowTable t{};
    for (int c = 0; c < 4; ++c)
        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < 4; ++k) {
                t.m[c][p][2 * k] = idct_row_multiplier(c, PAIR_FIRST[p], k);
                t.m[c][p][2 * k + 1] = idct_row_multiplier(c, PAIR_FIRST[p] + 2, k);
            }
    return t;
}

alignas(16) constexpr Sse2RowTable ROW_TABLE = build_table();

__m128i row(__m128i x, int y) {
    // {c0 c2 c1 c3 c4 c6 c5 c7}, then each pair broadcast
    const __m128i s = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0)),
                                          _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i c02 = _mm_shuffle_epi32(s, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128i c13 = _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128i c46 = _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128i c57 = _mm_shuffle_epi32(s, _MM_SHUFFLE(3, 3, 3, 3));
    const auto& m = ROW_TABLE.m[IDCT_SIMD_ROW_CLASS[y]];
    auto table = [&](int p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m[p])); };
    const __m128i even =
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(c02, table(0)), _mm_madd_epi16(c46, table(1))),
                      _mm_set1_epi32(IDCT_SIMD_ROW_ROUNDER[y]));
    const __m128i odd = _mm_add_epi32(_mm_madd_epi16(c13, table(2)), _mm_madd_epi16(c57, table(3)));
    const __m128i first = _mm_srai_epi32(_mm_add_epi32(even, odd), IDCT_SIMD_ROW_SHIFT);
    // {y7 y6 y5 y4} reversed into {y4 y5 y6 y7}
    const __m128i second = _mm_shuffle_epi32(
        _mm_srai_epi32(_mm_sub_epi32(even, odd), IDCT_SIMD_ROW_SHIFT), _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_packs_epi32(first, second);
}

void columns(__m128i x[8]) {
    const __m128i t1 = _mm_set1_epi16(IDCT_SIMD_T1);
    const __m128i t2 = _mm_set1_epi16(IDCT_SIMD_T2);
    const __m128i t3m = _mm_set1_epi16(IDCT_SIMD_T3M);
    const __m128i c4 = _mm_set1_epi16(IDCT_SIMD_C4);

    const __m128i s04 = _mm_adds_epi16(x[0], x[4]), d04 = _mm_subs_epi16(x[0], x[4]);
    const __m128i r26 = _mm_subs_epi16(_mm_mulhi_epi16(x[2], t2), x[6]);
    const __m128i r62 = _mm_adds_epi16(x[2], _mm_mulhi_epi16(x[6], t2));
    const __m128i e0 = _mm_adds_epi16(s04, r62), e3 = _mm_subs_epi16(s04, r62);
    const __m128i e1 = _mm_adds_epi16(d04, r26), e2 = _mm_subs_epi16(d04, r26);

    const __m128i r17 = _mm_subs_epi16(_mm_mulhi_epi16(x[1], t1), x[7]);
    const __m128i r71 = _mm_adds_epi16(x[1], _mm_mulhi_epi16(x[7], t1));
    // tan(3pi/16) does not fit a signed 16-bit multiplier: multiply by it minus 1, add x.
    const __m128i r35 = _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(x[3], t3m), x[3]), x[5]);
    const __m128i r53 = _mm_adds_epi16(x[3], _mm_adds_epi16(_mm_mulhi_epi16(x[5], t3m), x[5]));
    const __m128i o0 = _mm_adds_epi16(r71, r53), o3 = _mm_subs_epi16(r17, r35);
    const __m128i p = _mm_subs_epi16(r71, r53), q = _mm_adds_epi16(r17, r35);
    // c4 is cos(pi/4) at half scale; doubling restores it.
    const __m128i h1 = _mm_mulhi_epi16(_mm_adds_epi16(p, q), c4);
    const __m128i h2 = _mm_mulhi_epi16(_mm_subs_epi16(p, q), c4);
    const __m128i o1 = _mm_adds_epi16(h1, h1), o2 = _mm_adds_epi16(h2, h2);

    x[0] = _mm_srai_epi16(_mm_adds_epi16(e0, o0), IDCT_SIMD_COL_SHIFT);
    x[7] = _mm_srai_epi16(_mm_subs_epi16(e0, o0), IDCT_SIMD_COL_SHIFT);
    x[1] = _mm_srai_epi16(_mm_adds_epi16(e1, o1), IDCT_SIMD_COL_SHIFT);
    x[6] = _mm_srai_epi16(_mm_subs_epi16(e1, o1), IDCT_SIMD_COL_SHIFT);
    x[2] = _mm_srai_epi16(_mm_adds_epi16(e2, o2), IDCT_SIMD_COL_SHIFT);
    x[5] = _mm_srai_epi16(_mm_subs_epi16(e2, o2), IDCT_SIMD_COL_SHIFT);
    x[3] = _mm_srai_epi16(_mm_adds_epi16(e3, o3), IDCT_SIMD_COL_SHIFT);
    x[4] = _mm_srai_epi16(_mm_subs_epi16(e3, o3), IDCT_SIMD_COL_SHIFT);
}

}  // namespace

void idct_8x8_sse2(int16_t* block) {
    __m128i* rows = reinterpret_cast<__m128i*>(block);
    __m128i x[8];
    for (int y = 0; y < 4; ++y) x[y] = row(_mm_load_si128(rows + y), y);
    // Dequantised blocks often have no coefficients in rows 4..7; their rounders are below
    // 1 << IDCT_SIMD_ROW_SHIFT, so such rows transform to zero.
    static_assert(IDCT_SIMD_ROW_ROUNDER[4] < (1 << IDCT_SIMD_ROW_SHIFT) &&
                  IDCT_SIMD_ROW_ROUNDER[5] < (1 << IDCT_SIMD_ROW_SHIFT) &&
                  IDCT_SIMD_ROW_ROUNDER[6] < (1 << IDCT_SIMD_ROW_SHIFT) &&
                  IDCT_SIMD_ROW_ROUNDER[7] < (1 << IDCT_SIMD_ROW_SHIFT));
    const __m128i upper = _mm_or_si128(_mm_or_si128(_mm_load_si128(rows + 4), rows[5]),
                                       _mm_or_si128(rows[6], rows[7]));
    const __m128i zero = _mm_setzero_si128();
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(upper, zero)) == 0xFFFF) {
        for (int y = 4; y < 8; ++y) x[y] = zero;
    } else {
        for (int y = 4; y < 8; ++y) x[y] = row(_mm_load_si128(rows + y), y);
    }
    columns(x);
    for (int y = 0; y < 8; ++y) _mm_store_si128(rows + y, x[y]);
}

}  // namespace qv
