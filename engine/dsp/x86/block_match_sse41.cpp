// SSE4.1 quarter-size row SAD: mpsadbw scores a 4-sample row against eight consecutive positions
// at once; four rows summed give the eight 4x4 SADs.
#include <smmintrin.h>

#include <cstddef>
#include <cstring>

#include "engine/dsp/x86/block_match_x86.h"

namespace qv {

#define QV_SSE41 __attribute__((target("sse4.1")))

namespace {

constexpr int SIDE = 4;

}  // namespace

QV_SSE41 void sad_4x4_row8_sse41(const uint8_t* ref, const uint8_t* cur, int stride, int* costs) {
    __m128i sums = _mm_setzero_si128();
    for (int j = 0; j < SIDE; ++j) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(j) * stride;
        int32_t row;
        std::memcpy(&row, cur + at, sizeof row);
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + at));
        sums = _mm_add_epi16(sums, _mm_mpsadbw_epu8(r, _mm_cvtsi32_si128(row), 0));
    }
    // Eight sums below 2^12 each, widened to 32 bits.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(costs), _mm_cvtepu16_epi32(sums));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(costs + 4),
                     _mm_cvtepu16_epi32(_mm_unpackhi_epi64(sums, sums)));
}

}  // namespace qv
