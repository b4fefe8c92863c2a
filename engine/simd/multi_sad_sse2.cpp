// SSE2 multi-position SAD: eight current rows held in registers serve all four positions.
#include <emmintrin.h>

#include <cstddef>

#include "engine/motion/multi_sad.h"

namespace {

constexpr int BLOCK_ROWS = 16;
constexpr int ROWS_PER_GROUP = 8;  // current rows kept in registers at a time

inline __m128i load_aligned(const uint8_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i load_unaligned(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

void sad_16x16_x4_sse2(const uint8_t* const* refs, const uint8_t* cur, int stride, int* costs) {
    const ptrdiff_t step = stride;
    __m128i acc[MULTI_SAD_POSITIONS];
    for (auto& a : acc) a = _mm_setzero_si128();
    for (int group = 0; group < BLOCK_ROWS; group += ROWS_PER_GROUP) {
        __m128i c[ROWS_PER_GROUP];
#pragma GCC unroll 8
        for (int r = 0; r < ROWS_PER_GROUP; ++r) c[r] = load_aligned(cur + (group + r) * step);
#pragma GCC unroll 4
        for (int k = 0; k < MULTI_SAD_POSITIONS; ++k) {
            const uint8_t* ref = refs[k] + group * step;
#pragma GCC unroll 8
            for (int r = 0; r < ROWS_PER_GROUP; ++r) {
                acc[k] = _mm_add_epi32(acc[k], _mm_sad_epu8(load_unaligned(ref + r * step), c[r]));
            }
        }
    }
    // Each 64-bit half holds a partial sum below 2^16: pair positions in 32-bit lanes, then add
    // the halves, giving the four totals in order.
    const __m128i pair01 = _mm_or_si128(acc[0], _mm_slli_epi64(acc[1], 32));
    const __m128i pair23 = _mm_or_si128(acc[2], _mm_slli_epi64(acc[3], 32));
    const __m128i totals =
        _mm_add_epi32(_mm_unpacklo_epi64(pair01, pair23), _mm_unpackhi_epi64(pair01, pair23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(costs), totals);
}
