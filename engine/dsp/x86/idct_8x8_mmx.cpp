// MMX inverse 8x8 DCT: row pass as 32-bit multiply-adds of coefficient pairs (two outputs per
// register), column pass four columns at a time in saturating 16-bit arithmetic.
#include <mmintrin.h>

#include "engine/dsp/x86/idct_simd_common.h"
#include "engine/dsp/x86/mmx_access.h"
#include "engine/dsp/x86/dct_x86.h"

namespace qv {

namespace {

// For each row class, output pair (k, k + 1) and coefficient pair (j, j + 1): the multipliers
// {T(j,k), T(j+1,k), T(j,k+1), T(j+1,k+1)} matching a register of {c_j, c_j+1, c_j, c_j+1}.
struct MmxRowTable {
    alignas(16) int16_t m[4][4][4][4];  // [class][output pair][coefficient pair][lane]
};

constexpr MmxRowTable build_table() {
    MmxRowTable t{};
    for (int c = 0; c < 4; ++c)
        for (int kp = 0; kp < 4; ++kp)
            for (int jp = 0; jp < 4; ++jp) {
                const int k = 2 * kp, j = 2 * jp;
                t.m[c][kp][jp][0] = idct_row_multiplier(c, j, k);
                t.m[c][kp][jp][1] = idct_row_multiplier(c, j + 1, k);
                t.m[c][kp][jp][2] = idct_row_multiplier(c, j, k + 1);
                t.m[c][kp][jp][3] = idct_row_multiplier(c, j + 1, k + 1);
            }
    return t;
}

constexpr MmxRowTable ROW_TABLE = build_table();

void row(int16_t* r, int y) {
    const __m64 lo = load_m64(r), hi = load_m64(r + 4);
    const __m64 pairs[4] = {_mm_unpacklo_pi32(lo, lo), _mm_unpackhi_pi32(lo, lo),
                            _mm_unpacklo_pi32(hi, hi), _mm_unpackhi_pi32(hi, hi)};
    const auto& m = ROW_TABLE.m[IDCT_SIMD_ROW_CLASS[y]];
    const __m64 rounder = _mm_set1_pi32(IDCT_SIMD_ROW_ROUNDER[y]);
    __m64 out[4];
    for (int kp = 0; kp < 4; ++kp) {
        __m64 sum = rounder;
        for (int jp = 0; jp < 4; ++jp)
            sum = _mm_add_pi32(sum, _mm_madd_pi16(pairs[jp], load_m64(m[kp][jp])));
        out[kp] = _mm_srai_pi32(sum, IDCT_SIMD_ROW_SHIFT);
    }
    store_m64(r, _mm_packs_pi32(out[0], out[1]));
    store_m64(r + 4, _mm_packs_pi32(out[2], out[3]));
}

}  // namespace

void idct_8x8_mmx(int16_t* block) {
    for (int y = 0; y < 8; ++y) row(block + 8 * y, y);
    for (int half = 0; half < 8; half += 4) {
        __m64 x[8];
        for (int y = 0; y < 8; ++y) x[y] = load_m64(block + 8 * y + half);
        idct_columns_m64(x);
        for (int y = 0; y < 8; ++y) store_m64(block + 8 * y + half, x[y]);
    }
    // The reconstruction kernel clears the MMX state anyway; clearing here costs little and
    // keeps any caller's floating point safe.
    _mm_empty();
}

}  // namespace qv
