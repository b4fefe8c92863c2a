// AVX2 forward 8x8 DCT: the arithmetic of fdct_8x8_sse2, step for step, with two eight-value
// vectors per register, so that its results are those of the SSE2 variant exactly.
//
// A register holds vectors X and Y as [X0..3 Y0..3 | X4..7 Y4..7]: the sums, multiply-adds and
// packs work within each 128-bit half, so the half a value sits in never has to change inside a
// 1-D step, and each transpose needs only one exchange of halves.
#include <immintrin.h>

#include "engine/dsp/fdct_constants.h"
#include "engine/dsp/x86/dct_x86.h"

namespace qv {

#define QV_FDCT_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace {

// The halves' vectors exchanged: [Y0..3 X0..3 | Y4..7 X4..7].
constexpr int SWAP_VECTORS = 0x4E;
// Quadwords 0, 2, 1, 3: [X0..7 | Y0..7].
constexpr int JOIN_VECTORS = 0xD8;

// Both 16-bit multipliers of a multiply-add pair in every 32-bit lane.
QV_FDCT_AVX2 __m256i pair_multipliers(int16_t first, int16_t second) {
    return _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(second)) << 16) |
                             static_cast<uint16_t>(first)));
}

// Within each half, (X_i, Y_i) pairs; the swapped form gives (Y_i, X_i).
QV_FDCT_AVX2 __m256i pairs_xy(__m256i v) {
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0,
                                           1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    return _mm256_shuffle_epi8(v, order);
}

QV_FDCT_AVX2 __m256i pairs_yx(__m256i v) {
    const __m256i order = _mm256_setr_epi8(8, 9, 0, 1, 10, 11, 2, 3, 12, 13, 4, 5, 14, 15, 6, 7, 8,
                                           9, 0, 1, 10, 11, 2, 3, 12, 13, 4, 5, 14, 15, 6, 7);
    return _mm256_shuffle_epi8(v, order);
}

template <int Shift>
QV_FDCT_AVX2 __m256i descale(__m256i sum, __m256i round) {
    return _mm256_srai_epi32(_mm256_add_epi32(sum, round), Shift);
}

template <int Shift>
QV_FDCT_AVX2 __m256i odd_output(__m256i a, __m256i b, int k, __m256i round) {
    const auto& m = FDCT_SSE2_ODD_MULTIPLIERS[k];
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(a, pair_multipliers(m[0], m[1])),
                                         _mm256_madd_epi16(b, pair_multipliers(m[2], m[3])));
    return descale<Shift>(sum, round);
}

template <int Shift>
QV_FDCT_AVX2 __m256i even_output(__m256i pairs, int k, __m256i round) {
    const auto& m = FDCT_SSE2_EVEN_MULTIPLIERS[k];
    return descale<Shift>(_mm256_madd_epi16(pairs, pair_multipliers(m[0], m[1])), round);
}

// One 1-D step over positions d0..d7 given as (d0, d1), (d2, d3), (d7, d6), (d5, d4): outputs
// 1, 2, 3, 5, 6, 7 as 32-bit values of the eight vector elements in order, and (t10, t11).
struct Step {
    __m256i p1, p2, p3, p5, p6, p7;
    __m256i t10_t11;
};

template <int Shift>
QV_FDCT_AVX2 Step one_dimensional_step(__m256i d01, __m256i d23, __m256i d76, __m256i d54,
                                       __m256i round) {
    const __m256i t0_t1 = _mm256_adds_epi16(d01, d76);
    const __m256i t7_t6 = _mm256_subs_epi16(d01, d76);
    const __m256i t2_t3 = _mm256_adds_epi16(d23, d54);
    const __m256i t5_t4 = _mm256_subs_epi16(d23, d54);
    const __m256i t3_t2 = _mm256_shuffle_epi32(t2_t3, SWAP_VECTORS);
    Step s;
    s.t10_t11 = _mm256_adds_epi16(t0_t1, t3_t2);
    const __m256i even = pairs_xy(_mm256_subs_epi16(t0_t1, t3_t2));  // (t0 - t3, t1 - t2)
    s.p2 = even_output<Shift>(even, 0, round);
    s.p6 = even_output<Shift>(even, 1, round);
    const __m256i a = pairs_yx(t5_t4), b = pairs_yx(t7_t6);  // (t4, t5), (t6, t7)
    s.p1 = odd_output<Shift>(a, b, 0, round);
    s.p3 = odd_output<Shift>(a, b, 1, round);
    s.p5 = odd_output<Shift>(a, b, 2, round);
    s.p7 = odd_output<Shift>(a, b, 3, round);
    return s;
}

// Within each 128-bit half, registers r0..r3 as the rows of a 4x8 array: out[j] receives its
// columns 2j and 2j + 1, four values each, in the same half.
QV_FDCT_AVX2 void transpose_halves(__m256i r0, __m256i r1, __m256i r2, __m256i r3, __m256i out[4]) {
    const __m256i u0 = _mm256_unpacklo_epi16(r0, r1);
    const __m256i u1 = _mm256_unpackhi_epi16(r0, r1);
    const __m256i u2 = _mm256_unpacklo_epi16(r2, r3);
    const __m256i u3 = _mm256_unpackhi_epi16(r2, r3);
    out[0] = _mm256_unpacklo_epi32(u0, u2);
    out[1] = _mm256_unpackhi_epi32(u0, u2);
    out[2] = _mm256_unpacklo_epi32(u1, u3);
    out[3] = _mm256_unpackhi_epi32(u1, u3);
}

QV_FDCT_AVX2 __m256i load_rows(const __m128i* rows, int upper, int lower) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(rows + upper)),
                                   _mm_load_si128(rows + lower), 1);
}

}  // namespace

__attribute__((target("avx2"))) void fdct_8x8_avx2(int16_t* block) {
    __m128i* rows = reinterpret_cast<__m128i*>(block);
    const __m256i r04 = load_rows(rows, 0, 4), r15 = load_rows(rows, 1, 5);
    const __m256i r26 = load_rows(rows, 2, 6), r37 = load_rows(rows, 3, 7);
    // A zero block transforms to zero, as in the SSE2 variant.
    const __m256i any = _mm256_or_si256(_mm256_or_si256(r04, r15), _mm256_or_si256(r26, r37));
    if (_mm256_testz_si256(any, any)) return;

    // Row pass: with rows (y, y + 4) in a register, the transpose leaves each register two
    // positions of all eight rows, elements 0..3 in the lower half and 4..7 in the upper.
    __m256i c[4];
    transpose_halves(r04, r15, r26, r37, c);
    const Step row = one_dimensional_step<FDCT_ROW_SHIFT>(
        c[0], c[1], _mm256_shuffle_epi32(c[3], SWAP_VECTORS),
        _mm256_shuffle_epi32(c[2], SWAP_VECTORS), _mm256_set1_epi32(FDCT_SSE2_ROW_ROUND));
    const __m256i t11_t10 = _mm256_shuffle_epi32(row.t10_t11, SWAP_VECTORS);
    const __m256i out04 =
        _mm256_slli_epi16(_mm256_unpacklo_epi64(_mm256_adds_epi16(row.t10_t11, t11_t10),
                                                _mm256_subs_epi16(row.t10_t11, t11_t10)),
                          FDCT_PASS1_BITS);
    const __m256i out15 = _mm256_packs_epi32(row.p1, row.p5);
    const __m256i out26 = _mm256_packs_epi32(row.p2, row.p6);
    const __m256i out37 = _mm256_packs_epi32(row.p3, row.p7);

    // Outputs (k, k + 4) transposed: intermediate rows (0, 1), (2, 3) in the lower halves and
    // (4, 5), (6, 7) in the upper; one exchange of halves regroups them for the column pass.
    transpose_halves(out04, out15, out26, out37, c);
    const __m256i d01 = _mm256_permute2x128_si256(c[0], c[2], 0x20);
    const __m256i d45 = _mm256_permute2x128_si256(c[0], c[2], 0x31);
    const __m256i d23 = _mm256_permute2x128_si256(c[1], c[3], 0x20);
    const __m256i d67 = _mm256_permute2x128_si256(c[1], c[3], 0x31);
    const Step col = one_dimensional_step<FDCT_SSE2_COL_SHIFT>(
        d01, d23, _mm256_shuffle_epi32(d67, SWAP_VECTORS), _mm256_shuffle_epi32(d45, SWAP_VECTORS),
        _mm256_set1_epi32(FDCT_SSE2_COL_ROUND));
    // Outputs 0 and 4 round their two halves separately, as in the SSE2 variant.
    const __m256i halves = _mm256_srai_epi16(
        _mm256_adds_epi16(col.t10_t11, _mm256_set1_epi16(FDCT_SSE2_DC_ROUND)), FDCT_SSE2_DC_SHIFT);
    const __m256i swapped = _mm256_shuffle_epi32(halves, SWAP_VECTORS);
    const __m256i f04 =
        _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(_mm256_adds_epi16(halves, swapped),
                                                       _mm256_subs_epi16(halves, swapped)),
                                 JOIN_VECTORS);
    const __m256i f15 = _mm256_permute4x64_epi64(_mm256_packs_epi32(col.p1, col.p5), JOIN_VECTORS);
    const __m256i f23 = _mm256_permute4x64_epi64(_mm256_packs_epi32(col.p2, col.p3), JOIN_VECTORS);
    const __m256i f67 = _mm256_permute4x64_epi64(_mm256_packs_epi32(col.p6, col.p7), JOIN_VECTORS);
    _mm_store_si128(rows + 0, _mm256_castsi256_si128(f04));
    _mm_store_si128(rows + 4, _mm256_extracti128_si256(f04, 1));
    _mm_store_si128(rows + 1, _mm256_castsi256_si128(f15));
    _mm_store_si128(rows + 5, _mm256_extracti128_si256(f15, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + 2), f23);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + 6), f67);
}

}  // namespace qv
