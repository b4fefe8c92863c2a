// SSE4.1 block difference and reconstruction: rows widened straight from memory with pmovzxbw,
// the same saturating 16-bit arithmetic and unsigned narrowing as the MMX variants, two rows
// narrowed and stored per step. add_intra needs only SSE2 instructions; it belongs to this set
// so that one feature test selects all four kernels.
#include <smmintrin.h>

#include "engine/dsp/x86/block_diff_x86.h"

namespace qv {

#define QV_SSE41 __attribute__((target("sse4.1")))
#define QV_SSE41_INLINE inline __attribute__((always_inline, target("sse4.1")))

namespace {

constexpr int BLOCK_SIZE = 8;
constexpr short LEVEL_SHIFT = 128;

QV_SSE41_INLINE __m128i widen_row(const uint8_t* p) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

QV_SSE41_INLINE __m128i load_row(const int16_t* block) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
}

QV_SSE41_INLINE void store_row(int16_t* block, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), v);
}

// Two reconstructed rows, narrowed with unsigned saturation, to rec and rec + stride.
QV_SSE41_INLINE void store_two_rows(uint8_t* rec, int stride, __m128i first, __m128i second) {
    const __m128i bytes = _mm_packus_epi16(first, second);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rec), bytes);
    // movhps has no alignment requirement, unlike what the double-typed store implies.
    _mm_storeh_pi(reinterpret_cast<__m64*>(rec + stride), _mm_castsi128_ps(bytes));
}

}  // namespace

QV_SSE41 void sub_intra_8x8_sse41(const uint8_t*, const uint8_t* cur, int stride, int16_t* block) {
    const __m128i shift = _mm_set1_epi16(LEVEL_SHIFT);
#pragma GCC unroll 8
    for (int y = 0; y < BLOCK_SIZE; ++y) {
        store_row(block, _mm_sub_epi16(widen_row(cur), shift));
        cur += stride;
        block += BLOCK_SIZE;
    }
}

QV_SSE41 void sub_pred_8x8_sse41(const uint8_t* pred, const uint8_t* cur, int stride,
                                 int16_t* block) {
#pragma GCC unroll 8
    for (int y = 0; y < BLOCK_SIZE; ++y) {
        store_row(block, _mm_subs_epi16(widen_row(cur), widen_row(pred)));
        cur += stride;
        pred += stride;
        block += BLOCK_SIZE;
    }
}

QV_SSE41 void add_intra_8x8_sse41(const uint8_t*, uint8_t* rec, int stride, const int16_t* block) {
    const __m128i shift = _mm_set1_epi16(LEVEL_SHIFT);
#pragma GCC unroll 4
    for (int y = 0; y < BLOCK_SIZE; y += 2) {
        store_two_rows(rec, stride, _mm_adds_epi16(load_row(block), shift),
                       _mm_adds_epi16(load_row(block + BLOCK_SIZE), shift));
        rec += 2 * stride;
        block += 2 * BLOCK_SIZE;
    }
}

QV_SSE41 void add_pred_8x8_sse41(const uint8_t* pred, uint8_t* rec, int stride,
                                 const int16_t* block) {
#pragma GCC unroll 4
    for (int y = 0; y < BLOCK_SIZE; y += 2) {
        store_two_rows(rec, stride, _mm_adds_epi16(widen_row(pred), load_row(block)),
                       _mm_adds_epi16(widen_row(pred + stride), load_row(block + BLOCK_SIZE)));
        pred += 2 * stride;
        rec += 2 * stride;
        block += 2 * BLOCK_SIZE;
    }
}

}  // namespace qv
