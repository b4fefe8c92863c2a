// MMX forward 8x8 DCT: the scaled factorisation in wrapping 16-bit arithmetic, four values per
// register, columns first, products as upper halves of 16x16-bit multiplies.
#include <mmintrin.h>

#include "engine/dsp/x86/mmx_access.h"
#include "engine/dsp/x86/dct_x86.h"
#include "engine/dsp/fdct_constants.h"

namespace qv {

namespace {

struct Lanes {
    __m64 v[8];
};

// H(x + offset, c): the upper 16 bits of (x + offset) * c.
inline __m64 h(__m64 x, short offset, short c) {
    return _mm_mulhi_pi16(_mm_add_pi16(x, _mm_set1_pi16(offset)), _mm_set1_pi16(c));
}

// The 1-D step on d[0..7] lane by lane; the column pass scales its sums and differences by 4.
void one_dimensional_step(Lanes& d, int prescale_bits) {
    const __m64 shift = _mm_cvtsi32_si64(prescale_bits);
    const __m64 t0 = _mm_sll_pi16(_mm_add_pi16(d.v[0], d.v[7]), shift);
    const __m64 t7 = _mm_sll_pi16(_mm_sub_pi16(d.v[0], d.v[7]), shift);
    const __m64 t1 = _mm_sll_pi16(_mm_add_pi16(d.v[1], d.v[6]), shift);
    const __m64 t6 = _mm_sll_pi16(_mm_sub_pi16(d.v[1], d.v[6]), shift);
    const __m64 t2 = _mm_sll_pi16(_mm_add_pi16(d.v[2], d.v[5]), shift);
    const __m64 t5 = _mm_sll_pi16(_mm_sub_pi16(d.v[2], d.v[5]), shift);
    const __m64 t3 = _mm_sll_pi16(_mm_add_pi16(d.v[3], d.v[4]), shift);
    const __m64 t4 = _mm_sll_pi16(_mm_sub_pi16(d.v[3], d.v[4]), shift);

    const __m64 t10 = _mm_add_pi16(t0, t3), t13 = _mm_sub_pi16(t0, t3);
    const __m64 t11 = _mm_add_pi16(t1, t2), t12 = _mm_sub_pi16(t1, t2);
    d.v[0] = h(_mm_add_pi16(t10, t11), 2, FDCT_MMX_C4);
    d.v[4] = h(_mm_sub_pi16(t10, t11), 2, FDCT_MMX_C4);
    d.v[2] = _mm_add_pi16(h(t13, 2, FDCT_MMX_C2), h(t12, 5, FDCT_MMX_C6));
    d.v[6] = _mm_sub_pi16(h(t13, 5, FDCT_MMX_C6), h(t12, 2, FDCT_MMX_C2));

    // The factor 4 makes up for the 16384 scale of the cos(pi/4) multiplier.
    const __m64 e = h(_mm_slli_pi16(_mm_add_pi16(t6, t5), 2), 2, FDCT_MMX_C4);
    const __m64 f = h(_mm_slli_pi16(_mm_sub_pi16(t6, t5), 2), 2, FDCT_MMX_C4);
    const __m64 g1 = _mm_add_pi16(t4, f), g2 = _mm_sub_pi16(t4, f);
    const __m64 h1 = _mm_add_pi16(t7, e), h2 = _mm_sub_pi16(t7, e);
    d.v[1] = _mm_add_pi16(h(g1, 10, FDCT_MMX_C7), h(h1, 2, FDCT_MMX_C1));
    d.v[7] = _mm_sub_pi16(h(h1, 10, FDCT_MMX_C7), h(g1, 2, FDCT_MMX_C1));
    d.v[5] = _mm_add_pi16(h(h2, 3, FDCT_MMX_C5), h(g2, 2, FDCT_MMX_C3));
    d.v[3] = _mm_sub_pi16(h(h2, 2, FDCT_MMX_C3), h(g2, 3, FDCT_MMX_C5));
}

// 4x4 transpose of 16-bit lanes in place.
void transpose4(__m64& a, __m64& b, __m64& c, __m64& d) {
    const __m64 ab_lo = _mm_unpacklo_pi16(a, b), ab_hi = _mm_unpackhi_pi16(a, b);
    const __m64 cd_lo = _mm_unpacklo_pi16(c, d), cd_hi = _mm_unpackhi_pi16(c, d);
    a = _mm_unpacklo_pi32(ab_lo, cd_lo);
    b = _mm_unpackhi_pi32(ab_lo, cd_lo);
    c = _mm_unpacklo_pi32(ab_hi, cd_hi);
    d = _mm_unpackhi_pi32(ab_hi, cd_hi);
}

}  // namespace

void fdct_8x8_mmx(int16_t* block) {
    Lanes d;
    // Column pass: four columns per register, one row per register.
    for (int half = 0; half < 8; half += 4) {
        for (int y = 0; y < 8; ++y) d.v[y] = load_m64(block + 8 * y + half);
        one_dimensional_step(d, FDCT_MMX_COL_PRESCALE_BITS);
        for (int y = 0; y < 8; ++y) store_m64(block + 8 * y + half, d.v[y]);
    }
    // Row pass: four rows at a time, transposed so that each register holds one column.
    for (int top = 0; top < 8; top += 4) {
        int16_t* rows = block + 8 * top;
        for (int i = 0; i < 4; ++i) {
            d.v[i] = load_m64(rows + 8 * i);
            d.v[4 + i] = load_m64(rows + 8 * i + 4);
        }
        transpose4(d.v[0], d.v[1], d.v[2], d.v[3]);
        transpose4(d.v[4], d.v[5], d.v[6], d.v[7]);
        one_dimensional_step(d, 0);
        transpose4(d.v[0], d.v[1], d.v[2], d.v[3]);
        transpose4(d.v[4], d.v[5], d.v[6], d.v[7]);
        for (int i = 0; i < 4; ++i) {
            store_m64(rows + 8 * i, d.v[i]);
            store_m64(rows + 8 * i + 4, d.v[4 + i]);
        }
    }
    _mm_empty();
}

}  // namespace qv
