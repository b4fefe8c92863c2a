// AVX2 multi-position SAD: two rows per 32-byte register, each current row pair loaded once for
// all four reference blocks.
#include <immintrin.h>

#include <cstddef>

#include "engine/dsp/x86/block_match_x86.h"

namespace qv {

namespace {

constexpr int ROW_PAIRS = 8;

// Rows `upper` and `lower` of the block at p, one per 16-byte half.
__attribute__((target("avx2"))) inline __m256i load_row_pair(const uint8_t* p, ptrdiff_t upper,
                                                             ptrdiff_t lower) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + upper));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + lower));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
}

}  // namespace

__attribute__((target("avx2"))) void sad_16x16_x4_avx2(const uint8_t* const* refs,
                                                       const uint8_t* cur, int stride, int* costs) {
    const ptrdiff_t pair_step = 2 * static_cast<ptrdiff_t>(stride);
    const uint8_t* const r0 = refs[0];
    const uint8_t* const r1 = refs[1];
    const uint8_t* const r2 = refs[2];
    const uint8_t* const r3 = refs[3];
    __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    // Row pairs outermost: the current pair is loaded once and the four sums stay in registers.
    ptrdiff_t upper = 0, lower = stride;
#pragma GCC unroll 8
    for (int r = 0; r < ROW_PAIRS; ++r) {
        const __m256i c = load_row_pair(cur, upper, lower);
        acc0 = _mm256_add_epi32(_mm256_sad_epu8(load_row_pair(r0, upper, lower), c), acc0);
        acc1 = _mm256_add_epi32(_mm256_sad_epu8(load_row_pair(r1, upper, lower), c), acc1);
        acc2 = _mm256_add_epi32(_mm256_sad_epu8(load_row_pair(r2, upper, lower), c), acc2);
        acc3 = _mm256_add_epi32(_mm256_sad_epu8(load_row_pair(r3, upper, lower), c), acc3);
        upper += pair_step;
        lower += pair_step;
        // Keeps each row pair's work in place, the two row offsets in registers: left free, the
        // compiler hoists the loads of the unrolled loop, spills sums and recomputes addresses.
        __asm__("" : "+x"(acc0), "+x"(acc1), "+x"(acc2), "+x"(acc3), "+r"(upper), "+r"(lower));
    }
    // Each 64-bit lane holds a partial sum below 2^16: pair positions in 32-bit lanes, add the
    // lanes within each half, then the two halves, giving the four totals in order.
    const __m256i pair01 = _mm256_or_si256(acc0, _mm256_slli_epi64(acc1, 32));
    const __m256i pair23 = _mm256_or_si256(acc2, _mm256_slli_epi64(acc3, 32));
    const __m256i halves = _mm256_add_epi32(_mm256_unpacklo_epi64(pair01, pair23),
                                            _mm256_unpackhi_epi64(pair01, pair23));
    const __m128i totals =
        _mm_add_epi32(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(costs), totals);
}

}  // namespace qv
