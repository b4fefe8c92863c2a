// MMX block difference and reconstruction: samples widened against zero, saturating 16-bit
// arithmetic, reconstruction narrowed with unsigned saturation.
#include <mmintrin.h>

#include "engine/dsp/x86/mmx_access.h"
#include "engine/dsp/x86/block_diff_x86.h"

namespace qv {

namespace {

// Converts 8x8 blocks between 8-bit samples and 16-bit values: the sub functions subtract 128 or a
// prediction, and the add functions put it back and clamp to 0..255. A row fills two registers of
// four lanes. Blocks are packed at 8 values per row, while sample rows are stride bytes apart.
constexpr int BLOCK_SIZE = 8;
constexpr short LEVEL_SHIFT = 128;

inline void store_widened(int16_t* row, __m64 lo, __m64 hi) {
    store_m64(row, lo);
    store_m64(row + 4, hi);
}

}  // namespace

void sub_intra_8x8_mmx(const uint8_t*, const uint8_t* cur, int stride, int16_t* block) {
    const __m64 zero = _mm_setzero_si64();
    const __m64 shift = _mm_set1_pi16(LEVEL_SHIFT);
#pragma GCC unroll 8
    for (int y = 0; y < BLOCK_SIZE; ++y) {
        const __m64 c = load_m64(cur);
        // Interleaving with zero widens without sign. The results span -128..127, so wrapping
        // subtraction cannot overflow.
        store_widened(block, _mm_sub_pi16(_mm_unpacklo_pi8(c, zero), shift),
                      _mm_sub_pi16(_mm_unpackhi_pi8(c, zero), shift));
        cur += stride;
        block += BLOCK_SIZE;
    }
    // MMX registers overlay the x87 stack, so floating-point code run later needs this reset.
    _mm_empty();
}

void sub_pred_8x8_mmx(const uint8_t* pred, const uint8_t* cur, int stride, int16_t* block) {
    const __m64 zero = _mm_setzero_si64();
#pragma GCC unroll 8
    for (int y = 0; y < BLOCK_SIZE; ++y) {
        const __m64 c = load_m64(cur);
        const __m64 p = load_m64(pred);
        // Differences span -255..255, well inside 16 bits.
        store_widened(block, _mm_subs_pi16(_mm_unpacklo_pi8(c, zero), _mm_unpacklo_pi8(p, zero)),
                      _mm_subs_pi16(_mm_unpackhi_pi8(c, zero), _mm_unpackhi_pi8(p, zero)));
        cur += stride;
        pred += stride;
        block += BLOCK_SIZE;
    }
    _mm_empty();
}

void add_intra_8x8_mmx(const uint8_t*, uint8_t* rec, int stride, const int16_t* block) {
    const __m64 shift = _mm_set1_pi16(LEVEL_SHIFT);
#pragma GCC unroll 8
    for (int y = 0; y < BLOCK_SIZE; ++y) {
        // Saturation matters for large values: 32767 + 128 stays 32767 and packs to 255, where a
        // wrapped negative sum would pack to 0.
        const __m64 lo = _mm_adds_pi16(load_m64(block), shift);
        const __m64 hi = _mm_adds_pi16(load_m64(block + 4), shift);
        store_m64(rec, _mm_packs_pu16(lo, hi));
        rec += stride;
        block += BLOCK_SIZE;
    }
    _mm_empty();
}

void add_pred_8x8_mmx(const uint8_t* pred, uint8_t* rec, int stride, const int16_t* block) {
    const __m64 zero = _mm_setzero_si64();
#pragma GCC unroll 8
    for (int y = 0; y < BLOCK_SIZE; ++y) {
        const __m64 p = load_m64(pred);
        const __m64 lo = _mm_adds_pi16(_mm_unpacklo_pi8(p, zero), load_m64(block));
        const __m64 hi = _mm_adds_pi16(_mm_unpackhi_pi8(p, zero), load_m64(block + 4));
        // The first operand fills the low four bytes, keeping column order. A sum of -3 is stored
        // as 0 and 300 as 255.
        store_m64(rec, _mm_packs_pu16(lo, hi));
        pred += stride;
        rec += stride;
        block += BLOCK_SIZE;
    }
    _mm_empty();
}

}  // namespace qv
