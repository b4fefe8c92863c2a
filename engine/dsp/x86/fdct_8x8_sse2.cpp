// SSE2 forward 8x8 DCT: the reference factorisation eight rows (then eight columns) at a time,
// with paired 16x16-bit multiply-adds and the column rounding merged with the final division.
#include <emmintrin.h>

#include "engine/dsp/x86/dct_x86.h"
#include "engine/dsp/fdct_constants.h"

namespace qv {

// Everything below is inlined into the one kernel: the helpers only name the steps.
#define QV_FDCT_INLINE inline __attribute__((always_inline))

namespace {

// Multiply-add multipliers and rounders, laid out as the registers use them.
struct alignas(16) FdctSse2Constants {
    alignas(16) int16_t even[2][8];    // outputs 2, 6: (t13, t12) pairs
    alignas(16) int16_t odd[4][2][8];  // outputs 1, 3, 5, 7: (t4, t5) pairs, then (t6, t7) pairs
    alignas(16) int32_t row_round[4];
    alignas(16) int32_t col_round[4];
    alignas(16) int16_t dc_round[8];
};

constexpr FdctSse2Constants build_constants() {
    FdctSse2Constants k{};
    for (int lane = 0; lane < 8; lane += 2) {
        for (int i = 0; i < 2; ++i) {
            k.even[i][lane] = FDCT_SSE2_EVEN_MULTIPLIERS[i][0];
            k.even[i][lane + 1] = FDCT_SSE2_EVEN_MULTIPLIERS[i][1];
        }
        for (int i = 0; i < 4; ++i) {
            for (int half = 0; half < 2; ++half) {
                k.odd[i][half][lane] = FDCT_SSE2_ODD_MULTIPLIERS[i][2 * half];
                k.odd[i][half][lane + 1] = FDCT_SSE2_ODD_MULTIPLIERS[i][2 * half + 1];
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        k.row_round[i] = FDCT_SSE2_ROW_ROUND;
        k.col_round[i] = FDCT_SSE2_COL_ROUND;
    }
    for (int16_t& r : k.dc_round) r = FDCT_SSE2_DC_ROUND;
    return k;
}

constexpr FdctSse2Constants K = build_constants();

QV_FDCT_INLINE __m128i load_constant(const void* p) {
    return _mm_load_si128(static_cast<const __m128i*>(p));
}

// 8x8 transpose of 16-bit lanes: afterwards v[i] holds position i of every input register.
QV_FDCT_INLINE void transpose(__m128i v[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]);
    const __m128i a1 = _mm_unpackhi_epi16(v[0], v[1]);
    const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]);
    const __m128i a3 = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]);
    const __m128i a5 = _mm_unpackhi_epi16(v[4], v[5]);
    const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]);
    const __m128i a7 = _mm_unpackhi_epi16(v[6], v[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
    const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
    const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
    v[0] = _mm_unpacklo_epi64(b0, b4);
    v[1] = _mm_unpackhi_epi64(b0, b4);
    v[2] = _mm_unpacklo_epi64(b1, b5);
    v[3] = _mm_unpackhi_epi64(b1, b5);
    v[4] = _mm_unpacklo_epi64(b2, b6);
    v[5] = _mm_unpackhi_epi64(b2, b6);
    v[6] = _mm_unpacklo_epi64(b3, b7);
    v[7] = _mm_unpackhi_epi64(b3, b7);
}

// Two interleaved 16-bit inputs as 32-bit multiply-add operands for lanes 0..3 and 4..7.
struct Pairs {
    __m128i lo, hi;
};

QV_FDCT_INLINE Pairs interleave(__m128i x, __m128i y) {
    return {_mm_unpacklo_epi16(x, y), _mm_unpackhi_epi16(x, y)};
}

// (sum + round) >> Shift in both halves, narrowed to 16 bits with saturation.
template <int Shift>
QV_FDCT_INLINE __m128i descale(__m128i lo, __m128i hi, __m128i round) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), Shift),
                           _mm_srai_epi32(_mm_add_epi32(hi, round), Shift));
}

template <int Shift>
QV_FDCT_INLINE __m128i even_output(const Pairs& p, const int16_t* multipliers, __m128i round) {
    const __m128i m = load_constant(multipliers);
    return descale<Shift>(_mm_madd_epi16(p.lo, m), _mm_madd_epi16(p.hi, m), round);
}

template <int Shift>
QV_FDCT_INLINE __m128i odd_output(const Pairs& a, const Pairs& b, const int16_t (*multipliers)[8],
                                  __m128i round) {
    const __m128i ma = load_constant(multipliers[0]);
    const __m128i mb = load_constant(multipliers[1]);
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(a.lo, ma), _mm_madd_epi16(b.lo, mb));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(a.hi, ma), _mm_madd_epi16(b.hi, mb));
    return descale<Shift>(lo, hi, round);
}

// The 1-D step on d[0..7] (one position per register) into out[1, 2, 3, 5, 6, 7]; outputs 0
// and 4 are left to the pass, from t10 and t11.
template <int Shift>
QV_FDCT_INLINE void one_dimensional_step(const __m128i d[8], __m128i round, __m128i out[8],
                                         __m128i* t10, __m128i* t11) {
    const __m128i t0 = _mm_adds_epi16(d[0], d[7]), t7 = _mm_subs_epi16(d[0], d[7]);
    const __m128i t1 = _mm_adds_epi16(d[1], d[6]), t6 = _mm_subs_epi16(d[1], d[6]);
    const __m128i t2 = _mm_adds_epi16(d[2], d[5]), t5 = _mm_subs_epi16(d[2], d[5]);
    const __m128i t3 = _mm_adds_epi16(d[3], d[4]), t4 = _mm_subs_epi16(d[3], d[4]);
    *t10 = _mm_adds_epi16(t0, t3);
    *t11 = _mm_adds_epi16(t1, t2);

    const Pairs even = interleave(_mm_subs_epi16(t0, t3), _mm_subs_epi16(t1, t2));
    out[2] = even_output<Shift>(even, K.even[0], round);
    out[6] = even_output<Shift>(even, K.even[1], round);

    const Pairs a = interleave(t4, t5), b = interleave(t6, t7);
    out[1] = odd_output<Shift>(a, b, K.odd[0], round);
    out[3] = odd_output<Shift>(a, b, K.odd[1], round);
    out[5] = odd_output<Shift>(a, b, K.odd[2], round);
    out[7] = odd_output<Shift>(a, b, K.odd[3], round);
}

}  // namespace

void fdct_8x8_sse2(int16_t* block) {
    __m128i* rows = reinterpret_cast<__m128i*>(block);
    __m128i d[8], out[8], t10, t11;
    for (int i = 0; i < 8; ++i) d[i] = _mm_load_si128(rows + i);
    // Prediction errors are often zero everywhere; every rounder is below its divisor, so such a
    // block transforms to zero and is already its own result.
    static_assert(FDCT_SSE2_ROW_ROUND < (1 << FDCT_ROW_SHIFT) &&
                  FDCT_SSE2_COL_ROUND < (1 << FDCT_SSE2_COL_SHIFT) &&
                  FDCT_SSE2_DC_ROUND < (1 << FDCT_SSE2_DC_SHIFT));
    const __m128i any =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(d[0], d[1]), _mm_or_si128(d[2], d[3])),
                     _mm_or_si128(_mm_or_si128(d[4], d[5]), _mm_or_si128(d[6], d[7])));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) return;

    // Row pass on the transposed block: each register holds one position of all eight rows.
    transpose(d);
    one_dimensional_step<FDCT_ROW_SHIFT>(d, load_constant(K.row_round), out, &t10, &t11);
    out[0] = _mm_slli_epi16(_mm_adds_epi16(t10, t11), FDCT_PASS1_BITS);
    out[4] = _mm_slli_epi16(_mm_subs_epi16(t10, t11), FDCT_PASS1_BITS);

    // Transposed back, each register is one row of the intermediate block: the column pass.
    transpose(out);
    one_dimensional_step<FDCT_SSE2_COL_SHIFT>(out, load_constant(K.col_round), d, &t10, &t11);
    // Outputs 0 and 4 round their two halves separately, which keeps the sums in 16 bits.
    const __m128i dc_round = load_constant(K.dc_round);
    const __m128i a = _mm_srai_epi16(_mm_adds_epi16(t10, dc_round), FDCT_SSE2_DC_SHIFT);
    const __m128i b = _mm_srai_epi16(_mm_adds_epi16(t11, dc_round), FDCT_SSE2_DC_SHIFT);
    d[0] = _mm_adds_epi16(a, b);
    d[4] = _mm_subs_epi16(a, b);
    for (int i = 0; i < 8; ++i) _mm_store_si128(rows + i, d[i]);
}

}  // namespace qv
