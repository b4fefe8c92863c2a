// SSE2 16x16 motion-compensation kernels: unaligned source rows, aligned destination rows.
#include <emmintrin.h>

#include "engine/dsp/x86/mc_kernels_x86.h"

namespace qv {

// dst must be 16-byte aligned and stride a multiple of 16, or the aligned store faults on some
// row. Only XMM registers are used, so no _mm_empty is needed.
void copy_16x16_sse2(const uint8_t* src, uint8_t* dst, int stride) {
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_store_si128(reinterpret_cast<__m128i*>(dst), v);
        src += stride;
        dst += stride;
    }
}

void avg_16x16_sse2(const uint8_t* src, uint8_t* dst, int stride) {
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        __m128i* d = reinterpret_cast<__m128i*>(dst);
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        // Rounds halves up like the narrower kernels: source 4 over destination 7 stores 6.
        _mm_store_si128(d, _mm_avg_epu8(s, _mm_load_si128(d)));
        src += stride;
        dst += stride;
    }
}

}  // namespace qv
