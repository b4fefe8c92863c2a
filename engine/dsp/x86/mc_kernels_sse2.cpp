// SSE2 16x16 motion-compensation kernels: unaligned source rows, aligned destination rows.
#include <emmintrin.h>

#include "engine/dsp/x86/mc_kernels_x86.h"

namespace qv {

// The store needs dst on a 16-byte boundary and faults otherwise, while src may sit at any
// address; both advance by the same stride.
void copy_16x16_sse2(const uint8_t* src, uint8_t* dst, int stride) {
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_store_si128(reinterpret_cast<__m128i*>(dst), v);
        src += stride;
        dst += stride;
    }
}

// dst must already hold the samples to blend with. The byte average rounds halves up: 10 and 13
// give 12.
void avg_16x16_sse2(const uint8_t* src, uint8_t* dst, int stride) {
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        __m128i* d = reinterpret_cast<__m128i*>(dst);
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_store_si128(d, _mm_avg_epu8(s, _mm_load_si128(d)));
        src += stride;
        dst += stride;
    }
}

namespace {

// Eight samples widened to 16 bits (any address).
inline __m128i load8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
}

// Eight predicted samples of a row, exact: the means in 16 bits.
inline __m128i field_samples(const uint8_t* src, const uint8_t* below, int hx, int hy) {
    __m128i sum = load8(src);
    if (hx) sum = _mm_add_epi16(sum, load8(src + 1));
    if (hy) sum = _mm_add_epi16(sum, load8(below));
    if (hx && hy) sum = _mm_add_epi16(sum, load8(below + 1));
    const int shift = hx + hy;
    // hx and hy must be 0 or 1, since their sum is the shift: the rounder is 0, 1 or 2 for one,
    // two or four samples. Rounding once matters: 0, 1, 0, 0 give (1 + 2) >> 2 = 0, where chained
    // byte averages would give 1.
    const __m128i round = _mm_set1_epi16(static_cast<int16_t>((1 << shift) >> 1));
    return _mm_srl_epi16(_mm_add_epi16(sum, round), _mm_cvtsi32_si128(shift));
}

}  // namespace

// Columns go in eights, so a width that is not a multiple of 8 is overrun. Setting hx reads one
// extra column, hy one extra row.
void field_block_sse2(const uint8_t* src, uint8_t* dst, int stride, int width, int rows, int hx,
                      int hy) {
    for (int r = 0; r < rows; ++r, src += stride, dst += stride) {
        for (int c = 0; c < width; c += 8) {
            const __m128i v = field_samples(src + c, src + c + stride, hx, hy);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + c), _mm_packus_epi16(v, v));
        }
    }
}

}  // namespace qv
