// MMX block-matching kernels: SAD, bidirectional SAD and mean absolute deviation in 16-bit lanes.
#include <mmintrin.h>

#include "engine/dsp/x86/block_match_x86.h"
#include "engine/dsp/x86/mmx_access.h"

namespace qv {

namespace {

// Scores 16x16 byte blocks eight bytes at a time, without a packed sum-of-differences instruction.
// Bytes are widened against zero and collected in four 16-bit lanes, which sum_u16_lanes reduces
// to an int once the rows are done. Each kernel ends its MMX use with _mm_empty after that
// reduction, because the accumulator lives in an MMX register until then.
constexpr int BLOCK_ROWS = 16;

// |p - q| per byte: one of the two saturating differences is zero.
inline __m64 abs_diff_u8(__m64 p, __m64 q) {
    // With p = 10 and q = 14 the first difference saturates to 0 and the second is 4, so the OR
    // yields 4.
    return _mm_or_si64(_mm_subs_pu8(p, q), _mm_subs_pu8(q, p));
}

inline __m64 abs_diff_u16(__m64 p, __m64 q) {
    return _mm_or_si64(_mm_subs_pu16(p, q), _mm_subs_pu16(q, p));
}

// Adds the eight bytes of v, widened, into the four 16-bit lanes of acc.
inline __m64 accumulate_bytes(__m64 acc, __m64 v) {
    const __m64 zero = _mm_setzero_si64();
    // One call adds two bytes to each lane. A 16x16 block takes 32 calls, so a lane peaks at 64 *
    // 255 = 16320 and the saturating addition never clips.
    acc = _mm_adds_pu16(acc, _mm_unpacklo_pi8(v, zero));
    return _mm_adds_pu16(acc, _mm_unpackhi_pi8(v, zero));
}

// (a + b + 1) >> 1 in 16-bit lanes.
inline __m64 average_u16(__m64 a, __m64 b) {
    // The inputs are widened bytes, so the sum is at most 511 and cannot wrap. Samples 10 and 13
    // give 24 >> 1 = 12, the same upward rounding as pavgb.
    return _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(a, b), _mm_set1_pi16(1)), 1);
}

// Σ |avg(a, b) - cur| over eight samples, added into the 16-bit lanes of acc.
inline __m64 accumulate_bidir(__m64 acc, const uint8_t* a, const uint8_t* b, const uint8_t* cur) {
    const __m64 zero = _mm_setzero_si64();
    const __m64 va = load_m64(a), vb = load_m64(b), vc = load_m64(cur);
    const __m64 lo = average_u16(_mm_unpacklo_pi8(va, zero), _mm_unpacklo_pi8(vb, zero));
    const __m64 hi = average_u16(_mm_unpackhi_pi8(va, zero), _mm_unpackhi_pi8(vb, zero));
    acc = _mm_adds_pu16(acc, abs_diff_u16(lo, _mm_unpacklo_pi8(vc, zero)));
    return _mm_adds_pu16(acc, abs_diff_u16(hi, _mm_unpackhi_pi8(vc, zero)));
}

}  // namespace

int sad_16x16_mmx(const uint8_t* ref, const uint8_t* cur, int stride) {
    __m64 acc = _mm_setzero_si64();
#pragma GCC unroll 16
    for (int r = 0; r < BLOCK_ROWS; ++r) {
        acc = accumulate_bytes(acc, abs_diff_u8(load_m64(ref), load_m64(cur)));
        acc = accumulate_bytes(acc, abs_diff_u8(load_m64(ref + 8), load_m64(cur + 8)));
        ref += stride;
        cur += stride;
    }
    const int sad = sum_u16_lanes(acc);
    // MMX registers alias the x87 stack, so the state must be cleared before any later x87
    // floating-point code runs.
    _mm_empty();
    return sad;
}

int sad_16x16_bidir_mmx(const uint8_t* a, const uint8_t* b, const uint8_t* cur, int stride) {
    __m64 acc = _mm_setzero_si64();
#pragma GCC unroll 16
    for (int r = 0; r < BLOCK_ROWS; ++r) {
        acc = accumulate_bidir(acc, a, b, cur);
        acc = accumulate_bidir(acc, a + 8, b + 8, cur + 8);
        a += stride;
        b += stride;
        cur += stride;
    }
    const int sad = sum_u16_lanes(acc);
    _mm_empty();
    return sad;
}

int mean_abs_deviation_16x16_mmx(const uint8_t* blk, int stride) {
    const __m64 zero = _mm_setzero_si64();
    __m64 sum = zero;
    const uint8_t* p = blk;
#pragma GCC unroll 16
    for (int r = 0; r < BLOCK_ROWS; ++r) {
        sum = accumulate_bytes(sum, load_m64(p));
        sum = accumulate_bytes(sum, load_m64(p + 8));
        p += stride;
    }
    // The shift divides by the 256 samples and truncates: 128 samples of 10 and 128 of 13 sum to
    // 2944, giving mean 11. The second pass then totals 128 * 1 + 128 * 2 = 384.
    const int mean = sum_u16_lanes(sum) >> 8;
    const __m64 vmean = _mm_set1_pi16(static_cast<short>(mean));

    __m64 acc = zero;
    p = blk;
#pragma GCC unroll 16
    for (int r = 0; r < BLOCK_ROWS; ++r) {
        for (int half = 0; half < 16; half += 8) {
            const __m64 v = load_m64(p + half);
            acc = _mm_adds_pu16(acc, abs_diff_u16(_mm_unpacklo_pi8(v, zero), vmean));
            acc = _mm_adds_pu16(acc, abs_diff_u16(_mm_unpackhi_pi8(v, zero), vmean));
        }
        p += stride;
    }
    // This is the sum of the absolute deviations over the block; it is not divided by 256.
    const int deviation = sum_u16_lanes(acc);
    _mm_empty();
    return deviation;
}

}  // namespace qv
