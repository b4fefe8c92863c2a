// SSE2 block variance: sums by sum of absolute differences against zero, sums of squares by
// multiply-add of the samples widened to 16 bits; exact integer arithmetic throughout.
#include <emmintrin.h>

#include <cstddef>

#include "engine/dsp/x86/block_variance_x86.h"

namespace qv {

namespace {

constexpr int BLOCK_SAMPLES_LOG2 = 6;  // 64 samples per 8x8 block

inline __m128i load_row(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Adds the squares of a 16-sample row: the left eight go to `left`, the right eight to `right`,
// each as four 32-bit partial sums.
inline void add_squares(__m128i row, __m128i* left, __m128i* right) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(row, zero);
    const __m128i hi = _mm_unpackhi_epi8(row, zero);
    *left = _mm_add_epi32(*left, _mm_madd_epi16(lo, lo));
    *right = _mm_add_epi32(*right, _mm_madd_epi16(hi, hi));
}

// The two 64-bit lane sums (each below 2^15) as 32-bit lanes 0 and 1.
inline __m128i lane_sums_to_32(__m128i s) {
    return _mm_shuffle_epi32(s, _MM_SHUFFLE(3, 3, 2, 0));
}

// 64 * squares - sums^2 per 32-bit lane. Every sum is below 2^15, so the multiply-add of a lane
// (sum, 0) with itself is the exact square; the result never exceeds 266342400.
inline __m128i variance_lanes(__m128i sums, __m128i squares) {
    return _mm_sub_epi32(_mm_slli_epi32(squares, BLOCK_SAMPLES_LOG2), _mm_madd_epi16(sums, sums));
}

inline __m128i min_epi32(__m128i a, __m128i b) {
    const __m128i a_greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(a_greater, b), _mm_andnot_si128(a_greater, a));
}

}  // namespace

int64_t block_variance_8x8_sse2(const uint8_t* p, int stride) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    __m128i squares_a = zero, squares_b = zero;
    // Two rows of eight per register: the lane sums add up to the block's.
    for (int y = 0; y < 8; y += 2, p += 2 * stride) {
        const __m128i row =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(row, zero));
        add_squares(row, &squares_a, &squares_b);
    }
    const __m128i squares = _mm_add_epi32(squares_a, squares_b);
    const __m128i sum = _mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums));
    const __m128i sq2 = _mm_add_epi32(squares, _mm_unpackhi_epi64(squares, squares));
    const __m128i sq1 = _mm_add_epi32(sq2, _mm_shuffle_epi32(sq2, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_cvtsi128_si32(variance_lanes(sum, sq1));
}

int64_t min_variance_16x16_sse2(const uint8_t* p, int stride) {
    // One pass over the 16 rows, rows y and y + 8 together. A row's left and right halves belong
    // to two blocks: the sum of absolute differences gives both halves' sums in its two lanes,
    // and the squares of the even and of the odd samples (widened by mask and shift) add up to
    // 32-bit lanes 0-1 for the left half and 2-3 for the right.
    const __m128i zero = _mm_setzero_si128();
    const __m128i even_samples = _mm_set1_epi16(0x00FF);
    const uint8_t* q = p + static_cast<ptrdiff_t>(8) * stride;
    __m128i sums_top = zero, sums_bottom = zero;
    __m128i squares_top = zero, squares_bottom = zero;
    // Unrolled in full, the loop's temporaries no longer fit the sixteen registers.
#pragma GCC unroll 2
    for (int y = 0; y < 8; ++y, p += stride, q += stride) {
        const __m128i top = load_row(p);
        const __m128i bottom = load_row(q);
        sums_top = _mm_add_epi64(sums_top, _mm_sad_epu8(top, zero));
        sums_bottom = _mm_add_epi64(sums_bottom, _mm_sad_epu8(bottom, zero));
        const __m128i top_even = _mm_and_si128(top, even_samples);
        const __m128i top_odd = _mm_srli_epi16(top, 8);
        const __m128i bottom_even = _mm_and_si128(bottom, even_samples);
        const __m128i bottom_odd = _mm_srli_epi16(bottom, 8);
        squares_top = _mm_add_epi32(squares_top, _mm_add_epi32(_mm_madd_epi16(top_even, top_even),
                                                               _mm_madd_epi16(top_odd, top_odd)));
        squares_bottom =
            _mm_add_epi32(squares_bottom, _mm_add_epi32(_mm_madd_epi16(bottom_even, bottom_even),
                                                        _mm_madd_epi16(bottom_odd, bottom_odd)));
    }
    const __m128i sums =
        _mm_unpacklo_epi64(lane_sums_to_32(sums_top), lane_sums_to_32(sums_bottom));
    // [t0 t1 t2 t3] [b0 b1 b2 b3] -> [t0+t1, t2+t3, b0+b1, b2+b3]: blocks 0, 1, 2, 3.
    const __m128i pairs_first = _mm_castps_si128(_mm_shuffle_ps(
        _mm_castsi128_ps(squares_top), _mm_castsi128_ps(squares_bottom), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i pairs_second = _mm_castps_si128(_mm_shuffle_ps(
        _mm_castsi128_ps(squares_top), _mm_castsi128_ps(squares_bottom), _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i v = variance_lanes(sums, _mm_add_epi32(pairs_first, pairs_second));
    const __m128i m = min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtsi128_si32(min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))));
}

}  // namespace qv
