// Integer-SSE block-matching kernels on 64-bit registers (psadbw, pavgb), which processors with
// only AMD's MMX extensions also execute.
#include <xmmintrin.h>

#include "engine/dsp/x86/block_match_x86.h"
#include "engine/dsp/x86/mmx_access.h"

namespace qv {

namespace {

// Scores 16x16 byte blocks as two 8-byte columns, letting psadbw do the differencing and
// horizontal adding for each half row. The running sums stay in the low 16-bit lane and are read
// out through low_lane before _mm_empty releases the MMX state. The deviation kernel needs two
// passes, since the mean must be known before differences from it can be summed.
constexpr int BLOCK_ROWS = 16;

// psadbw leaves its sum in the low 16-bit lane and zeroes the others.
inline int low_lane(__m64 v) {
    return _mm_cvtsi64_si32(v) & 0xFFFF;
}

}  // namespace

int sad_16x16_sse(const uint8_t* ref, const uint8_t* cur, int stride) {
    __m64 left = _mm_setzero_si64();
    __m64 right = _mm_setzero_si64();
#pragma GCC unroll 16
    for (int r = 0; r < BLOCK_ROWS; ++r) {
        left = _mm_add_pi16(left, _mm_sad_pu8(load_m64(ref), load_m64(cur)));
        right = _mm_add_pi16(right, _mm_sad_pu8(load_m64(ref + 8), load_m64(cur + 8)));
        ref += stride;
        cur += stride;
    }
    // Each half is at most 16 * 2040 = 32640; the total of 65280 still fits the unsigned lane.
    const int sad = low_lane(_mm_add_pi16(left, right));
    _mm_empty();
    return sad;
}

int sad_16x16_bidir_sse(const uint8_t* a, const uint8_t* b, const uint8_t* cur, int stride) {
    __m64 left = _mm_setzero_si64();
    __m64 right = _mm_setzero_si64();
#pragma GCC unroll 16
    for (int r = 0; r < BLOCK_ROWS; ++r) {
        // pavgb rounds up, (a + b + 1) >> 1, so the prediction is formed at byte width without
        // widening; 10 and 13 average to 12.
        const __m64 avg_left = _mm_avg_pu8(load_m64(a), load_m64(b));
        const __m64 avg_right = _mm_avg_pu8(load_m64(a + 8), load_m64(b + 8));
        left = _mm_add_pi16(left, _mm_sad_pu8(avg_left, load_m64(cur)));
        right = _mm_add_pi16(right, _mm_sad_pu8(avg_right, load_m64(cur + 8)));
        a += stride;
        b += stride;
        cur += stride;
    }
    const int sad = low_lane(_mm_add_pi16(left, right));
    _mm_empty();
    return sad;
}

int mean_abs_deviation_16x16_sse(const uint8_t* blk, int stride) {
    const __m64 zero = _mm_setzero_si64();
    __m64 sum = zero;
    const uint8_t* p = blk;
#pragma GCC unroll 16
    for (int r = 0; r < BLOCK_ROWS; ++r) {
        // Against zero, the absolute differences are the samples themselves, so psadbw acts as a
        // horizontal sum. Both halves share one lane, whose peak of 256 * 255 = 65280 still fits
        // 16 unsigned bits.
        sum = _mm_add_pi16(sum, _mm_sad_pu8(load_m64(p), zero));
        sum = _mm_add_pi16(sum, _mm_sad_pu8(load_m64(p + 8), zero));
        p += stride;
    }
    const int mean = low_lane(sum) >> 8;
    // A mean above 127 turns negative as a signed char, but only the bit pattern matters: 200
    // becomes 0xC8, which psadbw reads as unsigned 200 again.
    const __m64 vmean = _mm_set1_pi8(static_cast<char>(mean));

    __m64 left = zero;
    __m64 right = zero;
    p = blk;
#pragma GCC unroll 16
    for (int r = 0; r < BLOCK_ROWS; ++r) {
        left = _mm_add_pi16(left, _mm_sad_pu8(load_m64(p), vmean));
        right = _mm_add_pi16(right, _mm_sad_pu8(load_m64(p + 8), vmean));
        p += stride;
    }
    // The result is the total deviation, not an average per sample.
    const int deviation = low_lane(_mm_add_pi16(left, right));
    _mm_empty();
    return deviation;
}

}  // namespace qv
