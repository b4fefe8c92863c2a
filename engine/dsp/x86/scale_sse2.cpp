// SSE2 row kernels of the enhanced scaler: four horizontal outputs per step from whole groups of
// eight taps, eight vertical outputs per step from pairs of rows; the plain kernels' exact sums.
#include <emmintrin.h>

#include "engine/dsp/x86/scale_rows_x86.h"

namespace qv {

namespace {

// Filters in two passes: scale_h_sse2 turns bytes into 16-bit samples that keep SCALE_ROW_BITS of
// fraction, and scale_v_sse2 weighs rows of such samples and shifts that fraction out with the
// weights' own scale. Columns that don't fill a vector step go to the plain kernels, so both paths
// must round alike.
constexpr int H_SHIFT = SCALE_WEIGHT_BITS - SCALE_ROW_BITS;
constexpr int V_SHIFT = SCALE_WEIGHT_BITS + SCALE_ROW_BITS;
constexpr int H_STEP = 4;
constexpr int V_STEP = 8;

// Sum of the taps of one output: groups of eight samples times eight weights.
inline __m128i tap_sums(const uint8_t* p, const int16_t* w, int taps) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    // Each pass reads eight samples and eight weights whatever remains, so taps must be a multiple
    // of the group.
    for (int t = 0; t < taps; t += SCALE_TAP_GROUP) {
        const __m128i s =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + t)), zero);
        acc = _mm_add_epi32(
            acc, _mm_madd_epi16(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + t))));
    }
    return acc;
}

// The four lanes of each of a0..a3 summed: (sum a0, sum a1, sum a2, sum a3).
inline __m128i lane_sums(__m128i a0, __m128i a1, __m128i a2, __m128i a3) {
    // SSE2 has no horizontal add, so interleaving lines the lanes up: s01 holds a0[0]+a0[2],
    // a1[0]+a1[2], a0[1]+a0[3], a1[1]+a1[3].
    const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(a0, a1), _mm_unpackhi_epi32(a0, a1));
    const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(a2, a3), _mm_unpackhi_epi32(a2, a3));
    return _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
}

}  // namespace

void scale_h_sse2(const uint8_t* src, const int32_t* base, const int16_t* w, int taps, int n,
                  int16_t* out) {
    if (taps % SCALE_TAP_GROUP != 0) {
        scale_h_c(src, base, w, taps, n, out);
        return;
    }
    // Half a unit before an arithmetic shift rounds ties upward: with a shift of 4, -8 gives 0 and
    // -9 gives -1.
    const __m128i round = _mm_set1_epi32(1 << (H_SHIFT - 1));
    int k = 0;
    for (; k + H_STEP <= n; k += H_STEP) {
        __m128i a[H_STEP];
        for (int i = 0; i < H_STEP; ++i)
            a[i] = tap_sums(src + base[k + i], w + static_cast<int64_t>(k + i) * taps, taps);
        const __m128i sums =
            _mm_srai_epi32(_mm_add_epi32(lane_sums(a[0], a[1], a[2], a[3]), round), H_SHIFT);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(sums, sums));
    }
    // src stays put because base holds offsets into it; with n = 10, k is 8 and two outputs
    // remain.
    if (k < n) scale_h_c(src, base + k, w + static_cast<int64_t>(k) * taps, taps, n - k, out + k);
}

void scale_v_sse2(const int16_t* const* rows, const int16_t* w, int taps, int n, uint8_t* out) {
    const __m128i round = _mm_set1_epi32(1 << (V_SHIFT - 1));
    const __m128i zero = _mm_setzero_si128();
    int k = 0;
    for (; k + V_STEP <= n; k += V_STEP) {
        __m128i lo = zero, hi = zero;
        // An odd last row is paired with zeros, so rows[taps] is never read.
        for (int t = 0; t < taps; t += 2) {
            const bool pair = t + 1 < taps;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + k));
            const __m128i b =
                pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + k)) : zero;
            // The uint16_t cast stops a negative w[t] from sign-extending over w[t + 1] in the
            // upper half.
            const uint32_t w_pair =
                static_cast<uint16_t>(w[t]) |
                (pair ? static_cast<uint32_t>(static_cast<uint16_t>(w[t + 1])) << 16 : 0u);
            const __m128i wv = _mm_set1_epi32(static_cast<int32_t>(w_pair));
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), wv));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), wv));
        }
        lo = _mm_srai_epi32(_mm_add_epi32(lo, round), V_SHIFT);
        hi = _mm_srai_epi32(_mm_add_epi32(hi, round), V_SHIFT);
        // Both packs saturate, so overshoot clamps instead of wrapping: 300 becomes 255 and -5
        // becomes 0.
        const __m128i words = _mm_packs_epi32(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(words, words));
    }
    if (k < n) {
        // The caller's row pointers are const, so advanced copies are passed on.
        const int16_t* tail[SCALE_MAX_TAPS];
        for (int t = 0; t < taps && t < SCALE_MAX_TAPS; ++t) tail[t] = rows[t] + k;
        scale_v_c(tail, w, taps, n - k, out + k);
    }
}

}  // namespace qv
