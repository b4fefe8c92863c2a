// Integer-SSE half-sample planes: pavgb for the one-dimensional phases, 16-bit sums for the
// diagonal one (two chained averages would round twice).
#include <xmmintrin.h>

#include <cstddef>

#include "engine/dsp/x86/half_sample_scalar.h"
#include "engine/dsp/x86/mmx_access.h"
#include "engine/dsp/x86/half_sample_x86.h"

namespace qv {

namespace {

constexpr size_t STEP = 8;

// (s + r + b + d + 2) >> 2 for four 16-bit lanes.
inline __m64 diagonal_u16(__m64 s, __m64 r, __m64 b, __m64 d) {
    // Summing all four before the one shift rounds once. For 0, 1, 0, 0 this gives 3 >> 2 = 0,
    // where averaging the averages 1 and 0 would give 1.
    const __m64 sum = _mm_add_pi16(_mm_add_pi16(s, r), _mm_add_pi16(b, d));
    return _mm_srli_pi16(_mm_add_pi16(sum, _mm_set1_pi16(2)), 2);
}

}  // namespace

void half_sample_planes_sse(uint8_t* half_h, uint8_t* half_v, uint8_t* half_hv, const uint8_t* src,
                            int width, int height) {
    if (width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width);
    const size_t count = w * static_cast<size_t>(height);
    const size_t vector_end = count - count % STEP;
    const __m64 zero = _mm_setzero_si64();
    for (size_t i = 0; i < vector_end; i += STEP) {
        // The last right-hand and diagonal neighbours lie beyond the plane: reads reach src[count
        // + w], so src needs one more row plus one sample after its count samples.
        const __m64 s = load_m64(src + i), r = load_m64(src + i + 1);
        const __m64 b = load_m64(src + i + w), d = load_m64(src + i + w + 1);
        // pavgb computes (x + y + 1) >> 1 without losing the carry, so these bytes match the
        // tail's formula exactly and need no widening.
        store_m64(half_h + i, _mm_avg_pu8(s, r));
        store_m64(half_v + i, _mm_avg_pu8(s, b));
        const __m64 lo = diagonal_u16(_mm_unpacklo_pi8(s, zero), _mm_unpacklo_pi8(r, zero),
                                      _mm_unpacklo_pi8(b, zero), _mm_unpacklo_pi8(d, zero));
        const __m64 hi = diagonal_u16(_mm_unpackhi_pi8(s, zero), _mm_unpackhi_pi8(r, zero),
                                      _mm_unpackhi_pi8(b, zero), _mm_unpackhi_pi8(d, zero));
        // Lanes are at most 1022 >> 2 = 255, so the pack's saturation never alters a value.
        store_m64(half_hv + i, _mm_packs_pu16(lo, hi));
    }
    _mm_empty();
    half_sample_tail(half_h, half_v, half_hv, src, w, vector_end, count);
}

}  // namespace qv
