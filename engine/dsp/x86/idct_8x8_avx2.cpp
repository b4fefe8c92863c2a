// AVX2 inverse 8x8 DCT: the arithmetic of idct_8x8_sse2, step for step, two rows per register,
// so that its results are those of the SSE2 variant exactly.
//
// The row pass transforms rows (0, 3), (4, 5), (2, 1), (6, 7) together, each half with its own
// row's multipliers and rounder. The column pass then finds steps of the same form in the two
// halves: (x2, x6) with tan(2pi/16) beside (x1, x7) with tan(pi/16), and (x0, x4) beside
// (x3, x5), where a zero multiplier leaves x0 and x4 as they are.
#include <immintrin.h>

#include "engine/dsp/x86/dct_x86.h"
#include "engine/dsp/x86/idct_simd_common.h"

namespace qv {

#define QV_IDCT_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace {

constexpr int ROW_PAIRS = 4;
// Rows of each register, lower half first.
constexpr int PAIR_ROWS[ROW_PAIRS][2] = {{0, 3}, {4, 5}, {2, 1}, {6, 7}};
constexpr int PAIR_FIRST[4] = {0, 4, 1, 5};  // coefficient pairs (0,2), (4,6), (1,3), (5,7)
constexpr int UPPER_HALF = 0xF0;             // 32-bit blend mask of the upper 128 bits

// For each row pair and coefficient pair, the multipliers of outputs 0..3 in both halves.
struct Avx2RowTable {
    alignas(32) int16_t m[ROW_PAIRS][4][16];
    alignas(32) int32_t rounder[ROW_PAIRS][8];
};

constexpr Avx2RowTable build_table() {
    Avx2RowTable t{};
    for (int r = 0; r < ROW_PAIRS; ++r)
        for (int half = 0; half < 2; ++half) {
            const int y = PAIR_ROWS[r][half];
            const int c = IDCT_SIMD_ROW_CLASS[y];
            for (int p = 0; p < 4; ++p)
                for (int k = 0; k < 4; ++k) {
                    t.m[r][p][8 * half + 2 * k] = idct_row_multiplier(c, PAIR_FIRST[p], k);
                    t.m[r][p][8 * half + 2 * k + 1] = idct_row_multiplier(c, PAIR_FIRST[p] + 2, k);
                }
            for (int k = 0; k < 4; ++k) t.rounder[r][4 * half + k] = IDCT_SIMD_ROW_ROUNDER[y];
        }
    return t;
}

alignas(32) constexpr Avx2RowTable ROW_TABLE = build_table();

QV_IDCT_AVX2 __m256i load_table(const void* p) {
    return _mm256_load_si256(static_cast<const __m256i*>(p));
}

QV_IDCT_AVX2 __m256i row_pair(const __m128i* rows, int r) {
    const __m256i x =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(rows + PAIR_ROWS[r][0])),
                                _mm_load_si128(rows + PAIR_ROWS[r][1]), 1);
    // {c0 c2 c1 c3 c4 c6 c5 c7} in each half, then each pair broadcast
    const __m256i s = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0)),
                                             _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i c02 = _mm256_shuffle_epi32(s, _MM_SHUFFLE(0, 0, 0, 0));
    const __m256i c13 = _mm256_shuffle_epi32(s, _MM_SHUFFLE(1, 1, 1, 1));
    const __m256i c46 = _mm256_shuffle_epi32(s, _MM_SHUFFLE(2, 2, 2, 2));
    const __m256i c57 = _mm256_shuffle_epi32(s, _MM_SHUFFLE(3, 3, 3, 3));
    const auto& m = ROW_TABLE.m[r];
    const __m256i even =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(c02, load_table(m[0])),
                                          _mm256_madd_epi16(c46, load_table(m[1]))),
                         load_table(ROW_TABLE.rounder[r]));
    const __m256i odd = _mm256_add_epi32(_mm256_madd_epi16(c13, load_table(m[2])),
                                         _mm256_madd_epi16(c57, load_table(m[3])));
    const __m256i first = _mm256_srai_epi32(_mm256_add_epi32(even, odd), IDCT_SIMD_ROW_SHIFT);
    // {y7 y6 y5 y4} reversed into {y4 y5 y6 y7}
    const __m256i second =
        _mm256_shuffle_epi32(_mm256_srai_epi32(_mm256_sub_epi32(even, odd), IDCT_SIMD_ROW_SHIFT),
                             _MM_SHUFFLE(0, 1, 2, 3));
    return _mm256_packs_epi32(first, second);
}

// Halves: the lower of a with the upper of b.
QV_IDCT_AVX2 __m256i lower_upper(__m256i a, __m256i b) {
    return _mm256_blend_epi32(a, b, UPPER_HALF);
}

}  // namespace

__attribute__((target("avx2"))) void idct_8x8_avx2(int16_t* block) {
    __m128i* rows = reinterpret_cast<__m128i*>(block);
    const __m256i x03 = row_pair(rows, 0);
    const __m256i x21 = row_pair(rows, 2);
    // Rows 4..7 are often all zero; as in the SSE2 variant their transforms are then zero.
    const __m128i upper = _mm_or_si128(_mm_or_si128(_mm_load_si128(rows + 4), rows[5]),
                                       _mm_or_si128(rows[6], rows[7]));
    __m256i x45 = _mm256_setzero_si256(), x67 = x45;
    if (!_mm_testz_si128(upper, upper)) {
        x45 = row_pair(rows, 1);
        x67 = row_pair(rows, 3);
    }

    // (r26 | r17) and (r62 | r71).
    const __m256i t21 =
        _mm256_inserti128_si256(_mm256_set1_epi16(IDCT_SIMD_T2), _mm_set1_epi16(IDCT_SIMD_T1), 1);
    const __m256i r26_r17 = _mm256_subs_epi16(_mm256_mulhi_epi16(x21, t21), x67);
    const __m256i r62_r71 = _mm256_adds_epi16(x21, _mm256_mulhi_epi16(x67, t21));
    // (d04 | r35) and (s04 | r53): tan(3pi/16) - 1 in the upper half, then x added back.
    const __m256i t3m =
        _mm256_inserti128_si256(_mm256_setzero_si256(), _mm_set1_epi16(IDCT_SIMD_T3M), 1);
    const __m256i y03 = _mm256_adds_epi16(_mm256_mulhi_epi16(x03, t3m), x03);
    const __m256i y45 = _mm256_adds_epi16(_mm256_mulhi_epi16(x45, t3m), x45);
    const __m256i d04_r35 = _mm256_subs_epi16(y03, x45);
    const __m256i s04_r53 = _mm256_adds_epi16(x03, y45);

    // (e0 | o0), (e3 | p) from (s04 | r71) and (r62 | r53); (e1 | q), (e2 | o3) from
    // (d04 | r17) and (r26 | r35).
    const __m256i a = lower_upper(s04_r53, r62_r71), b = lower_upper(r62_r71, s04_r53);
    const __m256i e0_o0 = _mm256_adds_epi16(a, b), e3_p = _mm256_subs_epi16(a, b);
    const __m256i c = lower_upper(d04_r35, r26_r17), d = lower_upper(r26_r17, d04_r35);
    const __m256i e1_q = _mm256_adds_epi16(c, d), e2_o3 = _mm256_subs_epi16(c, d);

    // o1, o2 in the upper halves; c4 is cos(pi/4) at half scale, doubling restores it.
    const __m256i c4 = _mm256_set1_epi16(IDCT_SIMD_C4);
    const __m256i h1 = _mm256_mulhi_epi16(_mm256_adds_epi16(e3_p, e1_q), c4);
    const __m256i h2 = _mm256_mulhi_epi16(_mm256_subs_epi16(e3_p, e1_q), c4);
    const __m256i o1 = _mm256_adds_epi16(h1, h1), o2 = _mm256_adds_epi16(h2, h2);

    const __m256i e01 = _mm256_permute2x128_si256(e0_o0, e1_q, 0x20);
    const __m256i o01 = _mm256_permute2x128_si256(e0_o0, o1, 0x31);
    const __m256i e23 = _mm256_permute2x128_si256(e2_o3, e3_p, 0x20);
    const __m256i o23 = _mm256_permute2x128_si256(o2, e2_o3, 0x31);
    const __m256i y01 = _mm256_srai_epi16(_mm256_adds_epi16(e01, o01), IDCT_SIMD_COL_SHIFT);
    const __m256i y76 = _mm256_srai_epi16(_mm256_subs_epi16(e01, o01), IDCT_SIMD_COL_SHIFT);
    const __m256i y23 = _mm256_srai_epi16(_mm256_adds_epi16(e23, o23), IDCT_SIMD_COL_SHIFT);
    const __m256i y54 = _mm256_srai_epi16(_mm256_subs_epi16(e23, o23), IDCT_SIMD_COL_SHIFT);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + 0), y01);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + 2), y23);
    _mm_store_si128(rows + 4, _mm256_extracti128_si256(y54, 1));
    _mm_store_si128(rows + 5, _mm256_castsi256_si128(y54));
    _mm_store_si128(rows + 6, _mm256_extracti128_si256(y76, 1));
    _mm_store_si128(rows + 7, _mm256_castsi256_si128(y76));
}

}  // namespace qv
