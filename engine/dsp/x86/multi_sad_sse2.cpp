// SSE2 multi-position SAD: each current row loaded once (aligned) for all four positions.
#include <emmintrin.h>

#include <cstddef>

#include "engine/dsp/x86/block_match_x86.h"

namespace qv {

namespace {

constexpr int BLOCK_ROWS = 16;

inline __m128i load_aligned(const uint8_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i load_unaligned(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

void sad_16x16_x4_sse2(const uint8_t* const* refs, const uint8_t* cur, int stride, int* costs) {
    const ptrdiff_t step = stride;
    const uint8_t* const r0 = refs[0];
    const uint8_t* const r1 = refs[1];
    const uint8_t* const r2 = refs[2];
    const uint8_t* const r3 = refs[3];
    __m128i acc0 = _mm_setzero_si128(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    ptrdiff_t offset = 0;
#pragma GCC unroll 16
    for (int r = 0; r < BLOCK_ROWS; ++r) {
        const __m128i c = load_aligned(cur + offset);
        acc0 = _mm_add_epi32(_mm_sad_epu8(load_unaligned(r0 + offset), c), acc0);
        acc1 = _mm_add_epi32(_mm_sad_epu8(load_unaligned(r1 + offset), c), acc1);
        acc2 = _mm_add_epi32(_mm_sad_epu8(load_unaligned(r2 + offset), c), acc2);
        acc3 = _mm_add_epi32(_mm_sad_epu8(load_unaligned(r3 + offset), c), acc3);
        offset += step;
        // Keeps each row's work in place and the row offset in a register: left free, the
        // compiler hoists the loads of the unrolled loop, spills sums and recomputes addresses.
        __asm__("" : "+x"(acc0), "+x"(acc1), "+x"(acc2), "+x"(acc3), "+r"(offset));
    }
    // Each 64-bit half holds a partial sum below 2^16: pair positions in 32-bit lanes, then add
    // the halves, giving the four totals in order.
    const __m128i pair01 = _mm_or_si128(acc0, _mm_slli_epi64(acc1, 32));
    const __m128i pair23 = _mm_or_si128(acc2, _mm_slli_epi64(acc3, 32));
    const __m128i totals =
        _mm_add_epi32(_mm_unpacklo_epi64(pair01, pair23), _mm_unpackhi_epi64(pair01, pair23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(costs), totals);
}

}  // namespace qv
