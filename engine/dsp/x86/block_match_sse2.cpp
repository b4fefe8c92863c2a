// SSE2 block-matching kernels: psadbw on whole 16-byte rows; the current block is read aligned.
// The residual SADs keep 8-column halves apart; the deviation sums the block with psadbw
// against zero, then against the broadcast mean.
#include <emmintrin.h>

#include "engine/dsp/x86/block_match_x86.h"

namespace qv {

namespace {

constexpr int BLOCK_ROWS = 16;
constexpr int ROWS_PER_GROUP = 8;
constexpr int HALF_ROWS = 8;

inline int total_of_halves(__m128i v) {
    // psadbw leaves one sum in each 64-bit half. After 16 rows a half is at most 16 * 2040 =
    // 32640, so its low 32 bits hold the whole value.
    return _mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(v, v));
}

inline __m128i load_aligned(const uint8_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i load_unaligned(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i load_low(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// The two loops differ only in the reference load, so the aligned case keeps its cheaper load.
template <bool RefAligned>
int sad_rows(const uint8_t* ref, const uint8_t* cur, int stride) {
    __m128i acc = _mm_setzero_si128();
    for (int group = 0; group < BLOCK_ROWS; group += ROWS_PER_GROUP) {
#pragma GCC unroll 8
        for (int r = 0; r < ROWS_PER_GROUP; ++r) {
            const __m128i vr = RefAligned ? load_aligned(ref) : load_unaligned(ref);
            acc = _mm_add_epi32(acc, _mm_sad_epu8(vr, load_aligned(cur)));
            ref += stride;
            cur += stride;
        }
    }
    return total_of_halves(acc);
}

}  // namespace

int sad_16x16_sse2(const uint8_t* ref, const uint8_t* cur, int stride) {
    // Testing the first row is enough: the stride that keeps cur aligned from row to row keeps ref
    // aligned too. An aligned load from a misaligned address would fault.
    if ((reinterpret_cast<uintptr_t>(ref) & 15) == 0) return sad_rows<true>(ref, cur, stride);
    return sad_rows<false>(ref, cur, stride);
}

// Two 8-byte rows a register: psadbw sums each half on its own.
int sad_8x8_sse2(const uint8_t* a, const uint8_t* b, int stride) {
    __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int r = 0; r < HALF_ROWS; r += 2, a += 2 * stride, b += 2 * stride) {
        const __m128i va = _mm_unpacklo_epi64(load_low(a), load_low(a + stride));
        const __m128i vb = _mm_unpacklo_epi64(load_low(b), load_low(b + stride));
        acc = _mm_add_epi32(acc, _mm_sad_epu8(va, vb));
    }
    return total_of_halves(acc);
}

// One field of a macroblock: eight whole rows, either block at any address.
int sad_16x8_sse2(const uint8_t* a, const uint8_t* b, int stride) {
    __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int r = 0; r < HALF_ROWS; ++r, a += stride, b += stride)
        acc = _mm_add_epi32(acc, _mm_sad_epu8(load_unaligned(a), load_unaligned(b)));
    return total_of_halves(acc);
}

// psadbw over whole 16-byte rows keeps the left and right 8 columns apart in its two halves.
void sad_quadrants_16x16_sse2(const uint8_t* a, const uint8_t* b, int stride, int* sads) {
    for (int half = 0; half < 2; ++half) {
        __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 8
        for (int r = 0; r < HALF_ROWS; ++r, a += stride, b += stride)
            acc = _mm_add_epi32(acc, _mm_sad_epu8(load_unaligned(a), load_unaligned(b)));
        sads[2 * half] = _mm_cvtsi128_si32(acc);
        sads[2 * half + 1] = _mm_cvtsi128_si32(_mm_unpackhi_epi64(acc, acc));
    }
}

int sad_16x16_bidir_sse2(const uint8_t* a, const uint8_t* b, const uint8_t* cur, int stride) {
    __m128i acc = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int r = 0; r < BLOCK_ROWS; ++r) {
        // The average rounds up at byte width, and both references use unaligned loads whatever
        // their address.
        const __m128i avg = _mm_avg_epu8(load_unaligned(a), load_unaligned(b));
        acc = _mm_add_epi32(acc, _mm_sad_epu8(avg, load_aligned(cur)));
        a += stride;
        b += stride;
        cur += stride;
    }
    return total_of_halves(acc);
}

int mean_abs_deviation_16x16_sse2(const uint8_t* blk, int stride) {
    constexpr int SAMPLES_LOG2 = 8;  // 16 x 16 samples
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    const uint8_t* p = blk;
#pragma GCC unroll 16
    for (int r = 0; r < BLOCK_ROWS; ++r, p += stride)
        sum = _mm_add_epi32(sum, _mm_sad_epu8(load_unaligned(p), zero));
    const __m128i mean = _mm_set1_epi8(static_cast<char>(total_of_halves(sum) >> SAMPLES_LOG2));
    __m128i deviation = zero;
    p = blk;
#pragma GCC unroll 16
    for (int r = 0; r < BLOCK_ROWS; ++r, p += stride)
        deviation = _mm_add_epi32(deviation, _mm_sad_epu8(load_unaligned(p), mean));
    return total_of_halves(deviation);
}

}  // namespace qv
