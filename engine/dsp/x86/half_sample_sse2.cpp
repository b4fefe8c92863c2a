// SSE2 half-sample planes: sixteen samples per step; rows are 16-byte aligned, so only the
// right-hand neighbours are loaded unaligned.
#include <emmintrin.h>

#include <cstddef>

#include "engine/dsp/x86/half_sample_scalar.h"
#include "engine/dsp/x86/half_sample_x86.h"

namespace qv {

namespace {

constexpr size_t STEP = 16;

// The address must be a multiple of 16, otherwise the load faults; the same holds for
// store_aligned.
inline __m128i load_aligned(const uint8_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load_unaligned(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store_aligned(uint8_t* p, __m128i v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
}

// (s + r + b + d + 2) >> 2 for eight 16-bit lanes.
inline __m128i diagonal_u16(__m128i s, __m128i r, __m128i b, __m128i d) {
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(s, r), _mm_add_epi16(b, d));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
}

}  // namespace

void half_sample_planes_sse2(uint8_t* half_h, uint8_t* half_v, uint8_t* half_hv, const uint8_t* src,
                             int width, int height) {
    if (width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width);
    const size_t count = w * static_cast<size_t>(height);
    // Planes under 16 samples skip the vector loop and go wholly to the tail, which has no
    // alignment needs. When w is a multiple of 16, count is too, and the tail has nothing to do.
    const size_t vector_end = count - count % STEP;
    const __m128i zero = _mm_setzero_si128();
    for (size_t i = 0; i < vector_end; i += STEP) {
        const __m128i s = load_aligned(src + i), r = load_unaligned(src + i + 1);
        // The row below is loaded aligned at src + i + w, so once the loop runs, w itself must be
        // a multiple of 16, not just src. With w = 8 and height 4, the first step would already
        // fault here.
        const __m128i b = load_aligned(src + i + w), d = load_unaligned(src + i + w + 1);
        store_aligned(half_h + i, _mm_avg_epu8(s, r));
        store_aligned(half_v + i, _mm_avg_epu8(s, b));
        // Interleaving with zero widens bytes to unsigned 16-bit lanes; low and high halves are
        // packed back in the same order, so samples keep their positions.
        const __m128i lo = diagonal_u16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(r, zero),
                                        _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(d, zero));
        const __m128i hi = diagonal_u16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(r, zero),
                                        _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(d, zero));
        store_aligned(half_hv + i, _mm_packus_epi16(lo, hi));
    }
    half_sample_tail(half_h, half_v, half_hv, src, w, vector_end, count);
}

}  // namespace qv
