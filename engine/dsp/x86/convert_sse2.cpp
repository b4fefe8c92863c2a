// SSE2 row kernels of the input conversion: packed RGB to Y, Cb, Cr with the plain form's exact
// fixed-point sums, and packed 4:2:2 byte separation; row ends go to the plain kernels.
#include <emmintrin.h>

#include <cstring>

#include "engine/dsp/colour_weights.h"
#include "engine/dsp/x86/input_rows_x86.h"

namespace qv {

namespace {

constexpr int PIXELS_PER_STEP = 8;
constexpr int PACKED_PIXELS_PER_STEP = 16;

// Weights for two pixels of 16-bit lanes {B, G, R, x}; the fourth byte gets weight 0.
inline __m128i weights(int16_t b, int16_t g, int16_t r) {
    return _mm_set_epi16(0, r, g, b, 0, r, g, b);
}

// {a0 + a1, a2 + a3, b0 + b1, b2 + b3} of 32-bit lanes.
inline __m128i add_pairs(__m128i a, __m128i b) {
    a = _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0));
    b = _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
}

// One component of four pixels, each a 32-bit lane {B, G, R, x}: (sum + bias) >> 15.
inline __m128i component(__m128i pixels, __m128i w, __m128i bias) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i sums = add_pairs(_mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), w),
                                   _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), w));
    return _mm_srai_epi32(_mm_add_epi32(sums, bias), COLOUR_SHIFT);
}

// Eight pixels in two registers of four {B, G, R, x} lanes to eight Y, Cb and Cr bytes, clipped
// to 0..255 by the saturating packs.
inline void convert_eight(__m128i p0, __m128i p1, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    const __m128i y_bias = _mm_set1_epi32(Y_BIAS);
    const __m128i c_bias = _mm_set1_epi32(C_BIAS);
    auto store = [&](uint8_t* out, __m128i w, __m128i bias) {
        const __m128i words = _mm_packs_epi32(component(p0, w, bias), component(p1, w, bias));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
    };
    store(y, weights(Y_FROM_B, Y_FROM_G, Y_FROM_R), y_bias);
    store(cb, weights(CB_FROM_B, CB_FROM_G, CB_FROM_R), c_bias);
    store(cr, weights(CR_FROM_B, CR_FROM_G, CR_FROM_R), c_bias);
}

// Four 3-byte pixels at the start of v, one per 32-bit lane.
inline __m128i spread_rgb24(__m128i v) {
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(v, _mm_srli_si128(v, 3)),
                              _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9)));
}

inline __m128i loadu(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

void rgb24_to_ycc_row_sse2(const uint8_t* bgr, int n, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    int i = 0;
    for (; i + PIXELS_PER_STEP <= n; i += PIXELS_PER_STEP) {
        // 24 bytes read exactly: 16, then the last 8 joined to bytes 12..15.
        const uint8_t* p = bgr + 3 * i;
        const __m128i first = loadu(p);
        const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i second = _mm_or_si128(_mm_srli_si128(first, 12), _mm_slli_si128(last, 4));
        convert_eight(spread_rgb24(first), spread_rgb24(second), y + i, cb + i, cr + i);
    }
    if (i < n) rgb24_to_ycc_row_c(bgr + 3 * i, n - i, y + i, cb + i, cr + i);
}

void rgb32_to_ycc_row_sse2(const uint8_t* bgrx, int n, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    int i = 0;
    for (; i + PIXELS_PER_STEP <= n; i += PIXELS_PER_STEP) {
        const uint8_t* p = bgrx + 4 * i;
        convert_eight(loadu(p), loadu(p + 16), y + i, cb + i, cr + i);
    }
    // The last pixels are repacked to 3 bytes each for the plain kernel.
    uint8_t packed[3 * PIXELS_PER_STEP];
    const int rest = n - i;
    for (int k = 0; k < rest; ++k) std::memcpy(packed + 3 * k, bgrx + 4 * (i + k), 3);
    if (rest > 0) rgb24_to_ycc_row_c(packed, rest, y + i, cb + i, cr + i);
}

void packed422_row_sse2(const uint8_t* src, int n, int y_offset, int u_offset, int v_offset,
                        uint8_t* y, uint8_t* cb, uint8_t* cr) {
    // Luminance in the even (YUY2) or odd (UYVY) bytes, chroma in the others.
    const bool luma_even = y_offset == 0;
    const int chroma_base = luma_even ? 1 : 0;
    const bool known = (y_offset == 0 || y_offset == 1) &&
                       ((u_offset == chroma_base && v_offset == chroma_base + 2) ||
                        (v_offset == chroma_base && u_offset == chroma_base + 2));
    if (!known) return packed422_row_c(src, n, y_offset, u_offset, v_offset, y, cb, cr);
    const bool u_first = u_offset < v_offset;
    const bool with_chroma = cb != nullptr && cr != nullptr;
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    int i = 0;
    for (; i + PACKED_PIXELS_PER_STEP <= n; i += PACKED_PIXELS_PER_STEP) {
        const __m128i a = loadu(src + 2 * i);
        const __m128i b = loadu(src + 2 * i + 16);
        const __m128i even =
            _mm_packus_epi16(_mm_and_si128(a, low_bytes), _mm_and_si128(b, low_bytes));
        const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), luma_even ? even : odd);
        if (!with_chroma) continue;
        // Chroma bytes alternate between the two components.
        const __m128i chroma = luma_even ? odd : even;
        const __m128i zero = _mm_setzero_si128();
        const __m128i first = _mm_packus_epi16(_mm_and_si128(chroma, low_bytes), zero);
        const __m128i second = _mm_packus_epi16(_mm_srli_epi16(chroma, 8), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + i / 2), u_first ? first : second);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + i / 2), u_first ? second : first);
    }
    if (i < n)
        packed422_row_c(src + 2 * i, n - i, y_offset, u_offset, v_offset, y + i,
                        with_chroma ? cb + i / 2 : nullptr, with_chroma ? cr + i / 2 : nullptr);
}

}  // namespace qv
