// Integer-SSE inverse 8x8 DCT: as the MMX variant, with word shuffles that pair the even and the
// odd coefficients so that each row needs half the multiply-adds.
#include <xmmintrin.h>

#include "engine/dsp/x86/idct_simd_common.h"
#include "engine/dsp/x86/mmx_access.h"
#include "engine/dsp/x86/dct_x86.h"

namespace qv {

namespace {

// For each row class, coefficient pair (j, j + 2) with j = 0, 4 (even) or 1, 5 (odd), and output
// pair (k, k + 1) with k = 0, 2: {T(j,k), T(j+2,k), T(j,k+1), T(j+2,k+1)}.
struct SseRowTable {
    alignas(16) int16_t m[4][4][2][4];  // [class][coefficient pair 0/4/1/5][output pair][lane]
};

constexpr int PAIR_FIRST[4] = {0, 4, 1, 5};

constexpr SseRowTable build_table() {
    SseRowTable t{};
    for (int c = 0; c < 4; ++c)
        for (int p = 0; p < 4; ++p)
            for (int kp = 0; kp < 2; ++kp) {
                const int j = PAIR_FIRST[p], k = 2 * kp;
                t.m[c][p][kp][0] = idct_row_multiplier(c, j, k);
                t.m[c][p][kp][1] = idct_row_multiplier(c, j + 2, k);
                t.m[c][p][kp][2] = idct_row_multiplier(c, j, k + 1);
                t.m[c][p][kp][3] = idct_row_multiplier(c, j + 2, k + 1);
            }
    return t;
}

constexpr SseRowTable ROW_TABLE = build_table();

void row(int16_t* r, int y) {
    const __m64 lo = load_m64(r), hi = load_m64(r + 4);
    // {c0 c2 c0 c2}, {c4 c6 c4 c6}, {c1 c3 c1 c3}, {c5 c7 c5 c7}
    const __m64 pairs[4] = {_mm_shuffle_pi16(lo, _MM_SHUFFLE(2, 0, 2, 0)),
                            _mm_shuffle_pi16(hi, _MM_SHUFFLE(2, 0, 2, 0)),
                            _mm_shuffle_pi16(lo, _MM_SHUFFLE(3, 1, 3, 1)),
                            _mm_shuffle_pi16(hi, _MM_SHUFFLE(3, 1, 3, 1))};
    const auto& m = ROW_TABLE.m[IDCT_SIMD_ROW_CLASS[y]];
    const __m64 rounder = _mm_set1_pi32(IDCT_SIMD_ROW_ROUNDER[y]);
    __m64 first[2], second[2];  // outputs {k, k+1} and {7-k, 6-k}
    for (int kp = 0; kp < 2; ++kp) {
        const __m64 even = _mm_add_pi32(_mm_add_pi32(_mm_madd_pi16(pairs[0], load_m64(m[0][kp])),
                                                     _mm_madd_pi16(pairs[1], load_m64(m[1][kp]))),
                                        rounder);
        const __m64 odd = _mm_add_pi32(_mm_madd_pi16(pairs[2], load_m64(m[2][kp])),
                                       _mm_madd_pi16(pairs[3], load_m64(m[3][kp])));
        first[kp] = _mm_srai_pi32(_mm_add_pi32(even, odd), IDCT_SIMD_ROW_SHIFT);
        second[kp] = _mm_srai_pi32(_mm_sub_pi32(even, odd), IDCT_SIMD_ROW_SHIFT);
    }
    store_m64(r, _mm_packs_pi32(first[0], first[1]));
    // {y7 y6} and {y5 y4} packed as {y5 y4 y7 y6}, then put in order.
    store_m64(r + 4,
              _mm_shuffle_pi16(_mm_packs_pi32(second[1], second[0]), _MM_SHUFFLE(2, 3, 0, 1)));
}

}  // namespace

void idct_8x8_sse(int16_t* block) {
    for (int y = 0; y < 8; ++y) row(block + 8 * y, y);
    for (int half = 0; half < 8; half += 4) {
        __m64 x[8];
        for (int y = 0; y < 8; ++y) x[y] = load_m64(block + 8 * y + half);
        idct_columns_m64(x);
        for (int y = 0; y < 8; ++y) store_m64(block + 8 * y + half, x[y]);
    }
    _mm_empty();
}

}  // namespace qv
