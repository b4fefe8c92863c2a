// MMX motion-compensation block kernels: copies and rounded averages in 16-bit lanes.
#include <mmintrin.h>

#include "engine/dsp/x86/mmx_access.h"
#include "engine/dsp/x86/mc_kernels_x86.h"

namespace qv {

namespace {

// (s + d + 1) >> 1 for eight bytes, widened to 16 bits so the sum cannot overflow.
inline __m64 average_bytes(__m64 s, __m64 d) {
    const __m64 zero = _mm_setzero_si64();
    const __m64 one = _mm_set1_pi16(1);
    // Zero-extension keeps each lane at or below 255 + 255 + 1 = 511. The added one rounds halves
    // up: bytes 1 and 2 give (1 + 2 + 1) >> 1 = 2, where a plain shift would give 1.
    const __m64 lo = _mm_srli_pi16(
        _mm_add_pi16(_mm_add_pi16(_mm_unpacklo_pi8(s, zero), _mm_unpacklo_pi8(d, zero)), one), 1);
    const __m64 hi = _mm_srli_pi16(
        _mm_add_pi16(_mm_add_pi16(_mm_unpackhi_pi8(s, zero), _mm_unpackhi_pi8(d, zero)), one), 1);
    // Lanes are at most 255 here, so the pack's saturation never alters a value; lo goes first to
    // restore the byte order.
    return _mm_packs_pu16(lo, hi);
}

// Reads dst as the second operand and overwrites it, so dst must already hold a prediction.
inline void average_into(const uint8_t* src, uint8_t* dst) {
    store_m64(dst, average_bytes(load_m64(src), load_m64(dst)));
}

}  // namespace

void copy_8x8_mmx(const uint8_t* src, uint8_t* dst, int stride) {
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        store_m64(dst, load_m64(src));
        src += stride;
        dst += stride;
    }
    // MMX registers alias the x87 stack; without this, later floating-point code could see a full
    // stack and produce NaNs.
    _mm_empty();
}

void avg_8x8_mmx(const uint8_t* src, uint8_t* dst, int stride) {
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        average_into(src, dst);
        src += stride;
        dst += stride;
    }
    _mm_empty();
}

void copy_16x16_mmx(const uint8_t* src, uint8_t* dst, int stride) {
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        store_m64(dst, load_m64(src));
        // The right half of the row; a 64-bit register holds only eight of the sixteen pixels.
        store_m64(dst + 8, load_m64(src + 8));
        src += stride;
        dst += stride;
    }
    _mm_empty();
}

void avg_16x16_mmx(const uint8_t* src, uint8_t* dst, int stride) {
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        average_into(src, dst);
        average_into(src + 8, dst + 8);
        src += stride;
        dst += stride;
    }
    _mm_empty();
}

}  // namespace qv
