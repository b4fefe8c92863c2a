// SSE2 forward 8x8 DCT: the reference factorisation eight rows (then eight columns) at a time,
// with paired 16x16-bit multiply-adds and the column rounding merged with the final division.
#include <emmintrin.h>

#include "engine/transform/dct.h"
#include "engine/transform/fdct_simd_model.h"

namespace {

struct Rows {
    __m128i v[8];
};

// 8x8 transpose of 16-bit lanes: afterwards v[i] holds position i of every input register.
void transpose(Rows& r) {
    const __m128i a0 = _mm_unpacklo_epi16(r.v[0], r.v[1]);
    const __m128i a1 = _mm_unpackhi_epi16(r.v[0], r.v[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r.v[2], r.v[3]);
    const __m128i a3 = _mm_unpackhi_epi16(r.v[2], r.v[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r.v[4], r.v[5]);
    const __m128i a5 = _mm_unpackhi_epi16(r.v[4], r.v[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r.v[6], r.v[7]);
    const __m128i a7 = _mm_unpackhi_epi16(r.v[6], r.v[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
    const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
    const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
    r.v[0] = _mm_unpacklo_epi64(b0, b4);
    r.v[1] = _mm_unpackhi_epi64(b0, b4);
    r.v[2] = _mm_unpacklo_epi64(b1, b5);
    r.v[3] = _mm_unpackhi_epi64(b1, b5);
    r.v[4] = _mm_unpacklo_epi64(b2, b6);
    r.v[5] = _mm_unpackhi_epi64(b2, b6);
    r.v[6] = _mm_unpacklo_epi64(b3, b7);
    r.v[7] = _mm_unpackhi_epi64(b3, b7);
}

inline __m128i pair(int16_t a, int16_t b) {
    return _mm_set_epi16(b, a, b, a, b, a, b, a);
}

// Products of one output as 32-bit sums for lanes 0..3 (lo) and 4..7 (hi).
struct Product {
    __m128i lo, hi;
};

inline Product madd2(__m128i x, __m128i y, int16_t cx, int16_t cy) {
    const __m128i c = pair(cx, cy);
    return {_mm_madd_epi16(_mm_unpacklo_epi16(x, y), c),
            _mm_madd_epi16(_mm_unpackhi_epi16(x, y), c)};
}

inline Product madd4(const __m128i t[4], const std::array<int16_t, 4>& c) {
    const Product a = madd2(t[0], t[1], c[0], c[1]);
    const Product b = madd2(t[2], t[3], c[2], c[3]);
    return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)};
}

// (p + round) >> shift, narrowed to 16 bits with saturation.
inline __m128i descale(const Product& p, int32_t round, int shift) {
    const __m128i r = _mm_set1_epi32(round);
    return _mm_packs_epi32(_mm_sra_epi32(_mm_add_epi32(p.lo, r), _mm_cvtsi32_si128(shift)),
                           _mm_sra_epi32(_mm_add_epi32(p.hi, r), _mm_cvtsi32_si128(shift)));
}

// The 1-D step on d[0..7] (one position per register); outputs 0 and 4 are left to the pass.
struct Step {
    __m128i t10, t11;
    __m128i out[8];
};

Step one_dimensional_step(const Rows& d, int32_t round, int shift) {
    const __m128i t0 = _mm_adds_epi16(d.v[0], d.v[7]), t7 = _mm_subs_epi16(d.v[0], d.v[7]);
    const __m128i t1 = _mm_adds_epi16(d.v[1], d.v[6]), t6 = _mm_subs_epi16(d.v[1], d.v[6]);
    const __m128i t2 = _mm_adds_epi16(d.v[2], d.v[5]), t5 = _mm_subs_epi16(d.v[2], d.v[5]);
    const __m128i t3 = _mm_adds_epi16(d.v[3], d.v[4]), t4 = _mm_subs_epi16(d.v[3], d.v[4]);
    Step s;
    s.t10 = _mm_adds_epi16(t0, t3);
    s.t11 = _mm_adds_epi16(t1, t2);
    const __m128i t13 = _mm_subs_epi16(t0, t3);
    const __m128i t12 = _mm_subs_epi16(t1, t2);

    const auto& ev = FDCT_SSE2_EVEN_MULTIPLIERS;
    s.out[2] = descale(madd2(t13, t12, ev[0][0], ev[0][1]), round, shift);
    s.out[6] = descale(madd2(t13, t12, ev[1][0], ev[1][1]), round, shift);

    const __m128i odd[4] = {t4, t5, t6, t7};
    constexpr int odd_out[4] = {1, 3, 5, 7};
    for (int i = 0; i < 4; ++i)
        s.out[odd_out[i]] = descale(madd4(odd, FDCT_SSE2_ODD_MULTIPLIERS[i]), round, shift);
    return s;
}

}  // namespace

void fdct_8x8_sse2(int16_t* block) {
    __m128i* rows = reinterpret_cast<__m128i*>(block);
    Rows d;
    for (int i = 0; i < 8; ++i) d.v[i] = _mm_load_si128(rows + i);

    // Row pass on the transposed block: each register holds one position of all eight rows.
    transpose(d);
    Step r = one_dimensional_step(d, FDCT_SSE2_ROW_ROUND, FDCT_ROW_SHIFT);
    r.out[0] = _mm_slli_epi16(_mm_adds_epi16(r.t10, r.t11), FDCT_PASS1_BITS);
    r.out[4] = _mm_slli_epi16(_mm_subs_epi16(r.t10, r.t11), FDCT_PASS1_BITS);

    // Transposed back, each register is one row of the intermediate block: the column pass.
    for (int i = 0; i < 8; ++i) d.v[i] = r.out[i];
    transpose(d);
    Step c = one_dimensional_step(d, FDCT_SSE2_COL_ROUND, FDCT_SSE2_COL_SHIFT);
    // Outputs 0 and 4 round their two halves separately, which keeps the sums in 16 bits.
    const __m128i dc_round = _mm_set1_epi16(FDCT_SSE2_DC_ROUND);
    const __m128i a = _mm_srai_epi16(_mm_adds_epi16(c.t10, dc_round), FDCT_SSE2_DC_SHIFT);
    const __m128i b = _mm_srai_epi16(_mm_adds_epi16(c.t11, dc_round), FDCT_SSE2_DC_SHIFT);
    c.out[0] = _mm_adds_epi16(a, b);
    c.out[4] = _mm_subs_epi16(a, b);
    for (int i = 0; i < 8; ++i) _mm_store_si128(rows + i, c.out[i]);
}
