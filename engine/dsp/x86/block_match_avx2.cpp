// AVX2 block-matching SAD: two rows per 32-byte register; exactly the sum of the other variants.
#include <immintrin.h>

#include "engine/dsp/x86/block_match_x86.h"

namespace qv {

namespace {

// Computes the sum of absolute differences between two 16x16 byte blocks that share one stride.
// Rows are loaded in pairs, so eight loop steps cover the block before the lane sums are folded
// into one int.
constexpr int BLOCK_ROWS = 16;

__attribute__((target("avx2"))) inline __m256i load_row_pair(const uint8_t* p, int stride) {
    const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride));
    // The cast leaves the upper 128 bits undefined, and the insert then fills them with the second
    // row.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(upper), lower, 1);
}

}  // namespace

__attribute__((target("avx2"))) int sad_16x16_avx2(const uint8_t* ref, const uint8_t* cur,
                                                   int stride) {
    __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int r = 0; r < BLOCK_ROWS; r += 2) {
        acc = _mm256_add_epi32(
            acc, _mm256_sad_epu8(load_row_pair(ref, stride), load_row_pair(cur, stride)));
        ref += 2 * stride;
        cur += 2 * stride;
    }
    // A 64-bit lane collects 8 bytes in each of 8 steps, at most 64 * 255 = 16320, so 32-bit
    // additions lose nothing. The fold adds the two 128-bit halves, then 32-bit lanes 0 and 2.
    const __m128i halves =
        _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return _mm_cvtsi128_si32(halves) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(halves, halves));
}

}  // namespace qv
