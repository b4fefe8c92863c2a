// Integer-SSE motion-compensation averages: pavgb on 64-bit registers rounds halves up.
#include <xmmintrin.h>

#include "engine/dsp/x86/mmx_access.h"
#include "engine/dsp/x86/mc_kernels_x86.h"

namespace qv {

namespace {

// The instruction keeps a ninth bit for the intermediate sum, so bytes need no widening; 255 and
// 254 give 255, the same result as the MMX version.
inline void average_into(const uint8_t* src, uint8_t* dst) {
    store_m64(dst, _mm_avg_pu8(load_m64(src), load_m64(dst)));
}

}  // namespace

void avg_8x8_sse(const uint8_t* src, uint8_t* dst, int stride) {
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        average_into(src, dst);
        src += stride;
        dst += stride;
    }
    _mm_empty();
}

void avg_16x16_sse(const uint8_t* src, uint8_t* dst, int stride) {
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        average_into(src, dst);
        average_into(src + 8, dst + 8);
        src += stride;
        dst += stride;
    }
    // The averages still ran in MMX registers, so the x87 state has to be released once after the
    // last row.
    _mm_empty();
}

}  // namespace qv
