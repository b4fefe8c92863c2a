// SSE2 shrink to quarter size: four rows of 16 samples summed in 16-bit lanes, then each four
// neighbouring column sums added by two pair-wise multiply-adds, four output samples a step.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/dsp/x86/block_match_x86.h"

namespace qv {

namespace {

constexpr int SIDE = 4;
constexpr int STEP_OUT = 4;  // output samples of one 16-sample step
constexpr int ROUND = 8, SHIFT = 4;

inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

void shrink_4x4_sse2(const uint8_t* src, int stride, uint8_t* dst, int n) {
    const ptrdiff_t s = stride;
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i round = _mm_set1_epi32(ROUND);
    int i = 0;
    for (; i + STEP_OUT <= n; i += STEP_OUT) {
        const uint8_t* p = src + SIDE * i;
        const __m128i r0 = load(p), r1 = load(p + s), r2 = load(p + 2 * s), r3 = load(p + 3 * s);
        // Column sums of the four rows (at most 1020), low and high eight columns.
        const __m128i lo =
            _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(r0, zero), _mm_unpacklo_epi8(r1, zero)),
                          _mm_add_epi16(_mm_unpacklo_epi8(r2, zero), _mm_unpacklo_epi8(r3, zero)));
        const __m128i hi =
            _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(r0, zero), _mm_unpackhi_epi8(r1, zero)),
                          _mm_add_epi16(_mm_unpackhi_epi8(r2, zero), _mm_unpackhi_epi8(r3, zero)));
        // Pairs of columns (at most 2040, so 16 bits hold them again), then pairs of pairs.
        const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(lo, ones), _mm_madd_epi16(hi, ones));
        const __m128i sums = _mm_add_epi32(_mm_madd_epi16(pairs, ones), round);
        const __m128i means = _mm_srli_epi32(sums, SHIFT);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(means, zero), zero);
        const int32_t four = _mm_cvtsi128_si32(bytes);
        std::memcpy(dst + i, &four, sizeof four);
    }
    if (i < n) shrink_4x4_c(src + SIDE * i, stride, dst + i, n - i);
}

}  // namespace qv
