// SSE2 row kernels of the resizer: exact horizontal tap sums per input row and the vertical
// blends with the plain filters' rounding, eight output columns per step.
#include <emmintrin.h>

#include <cstring>

#include "engine/dsp/x86/resize_rows_x86.h"

namespace qv {

namespace {

constexpr int FIXED_SHIFT = 16;
constexpr int BILINEAR_ROUND = 1 << 15;
constexpr int64_t CUBIC_ROUND = int64_t{1} << 31;
// The signed multiply-add takes weights up to 32767; cubic weights reach 43690, so they are
// stored 32768 lower and the tap sums times 32768 are added back.
constexpr int CUBIC_WEIGHT_BIAS_SHIFT = 15;
constexpr int CUBIC_H_COLUMNS = 4;

inline __m128i load(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline void store(void* p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

inline int load_u16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline __m128i load_u32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm_cvtsi32_si128(v);
}

// Keeps the upper 32 bits of each 64-bit lane.
inline __m128i high_dwords() {
    return _mm_set_epi32(-1, 0, -1, 0);
}

// floor(a * w / 65536) for four lanes a < 2^24 and one factor w <= 65536 in every lane.
inline __m128i product_shift16(__m128i a, __m128i w) {
    const __m128i even = _mm_mul_epu32(a, w);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), w);
    return _mm_or_si128(_mm_srli_epi64(even, FIXED_SHIFT),
                        _mm_and_si128(_mm_slli_epi64(odd, 32 - FIXED_SHIFT), high_dwords()));
}

// Four bilinear samples from the horizontal sums of two rows.
inline __m128i bilinear_four(const int32_t* h0, const int32_t* h1, __m128i w0, __m128i w1) {
    const __m128i v = _mm_add_epi32(product_shift16(load(h0), w0), product_shift16(load(h1), w1));
    return _mm_srli_epi32(_mm_add_epi32(v, _mm_set1_epi32(BILINEAR_ROUND)), FIXED_SHIFT);
}

// {a0 + a1, a2 + a3, b0 + b1, b2 + b3} of 32-bit lanes.
inline __m128i add_pairs(__m128i a, __m128i b) {
    a = _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0));
    b = _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
}

// Pair sums of two columns' four 16-bit taps against their biased weights.
inline __m128i cubic_pairs(__m128i taps, const int16_t* w) {
    const __m128i biased = _mm_madd_epi16(taps, load(w));
    const __m128i sums = _mm_madd_epi16(taps, _mm_set1_epi16(1));
    return _mm_add_epi32(biased, _mm_slli_epi32(sums, CUBIC_WEIGHT_BIAS_SHIFT));
}

// Four cubic samples: the exact 64-bit sums of four rows, rounded at bit 31.
inline __m128i cubic_four(const int32_t* const h[4], int i, const __m128i wy[4]) {
    __m128i even = _mm_set1_epi64x(CUBIC_ROUND);
    __m128i odd = even;
    for (int d = 0; d < 4; ++d) {
        const __m128i a = load(h[d] + i);
        even = _mm_add_epi64(even, _mm_mul_epu32(a, wy[d]));
        odd = _mm_add_epi64(odd, _mm_mul_epu32(_mm_srli_epi64(a, 32), wy[d]));
    }
    return _mm_or_si128(_mm_srli_epi64(even, 32), _mm_and_si128(odd, high_dwords()));
}

// Eight samples of 0..255 in two registers of 32-bit lanes to eight bytes.
inline void store_eight(uint8_t* out, __m128i lo, __m128i hi) {
    const __m128i words = _mm_packs_epi32(lo, hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// Steps of `step` columns over n >= step columns; a last partial step is taken again ending at
// column n, rewriting a few columns with the values they already hold.
template <class Step>
inline void over_steps(int n, int step, Step&& fn) {
    int i = 0;
    for (; i + step <= n; i += step) fn(i);
    if (i < n) fn(n - step);
}

}  // namespace

void resize_bilinear_h_sse2(const uint8_t* src, const int32_t* x, const int16_t* w, int n,
                            int32_t* h) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i left_taps = _mm_set1_epi32(0xFFFF);
    const auto eight = [&](int i) {
        // The sample pair of each column, read as one 16-bit word.
        __m128i pairs = _mm_cvtsi32_si128(load_u16(src + x[i]));
        pairs = _mm_insert_epi16(pairs, load_u16(src + x[i + 1]), 1);
        pairs = _mm_insert_epi16(pairs, load_u16(src + x[i + 2]), 2);
        pairs = _mm_insert_epi16(pairs, load_u16(src + x[i + 3]), 3);
        pairs = _mm_insert_epi16(pairs, load_u16(src + x[i + 4]), 4);
        pairs = _mm_insert_epi16(pairs, load_u16(src + x[i + 5]), 5);
        pairs = _mm_insert_epi16(pairs, load_u16(src + x[i + 6]), 6);
        pairs = _mm_insert_epi16(pairs, load_u16(src + x[i + 7]), 7);
        const __m128i lo = _mm_unpacklo_epi8(pairs, zero);
        const __m128i hi = _mm_unpackhi_epi8(pairs, zero);
        // a is stored as a - 1 (a reaches 32768); the left sample once more restores it.
        const __m128i sum_lo =
            _mm_add_epi32(_mm_madd_epi16(lo, load(w + 2 * i)), _mm_and_si128(lo, left_taps));
        const __m128i sum_hi =
            _mm_add_epi32(_mm_madd_epi16(hi, load(w + 2 * i + 8)), _mm_and_si128(hi, left_taps));
        store(h + i, _mm_slli_epi32(sum_lo, 1));
        store(h + i + 4, _mm_slli_epi32(sum_hi, 1));
    };
    over_steps(n, RESIZE_VECTOR_COLUMNS, eight);
}

void resize_bilinear_v_sse2(const int32_t* h0, const int32_t* h1, uint32_t fy, int n,
                            uint8_t* out) {
    const __m128i w0 = _mm_set1_epi32(static_cast<int>((1u << FIXED_SHIFT) - fy));
    const __m128i w1 = _mm_set1_epi32(static_cast<int>(fy));
    over_steps(n, RESIZE_VECTOR_COLUMNS, [&](int i) {
        store_eight(out + i, bilinear_four(h0 + i, h1 + i, w0, w1),
                    bilinear_four(h0 + i + 4, h1 + i + 4, w0, w1));
    });
}

void resize_cubic_h_sse2(const uint8_t* src, const int32_t* x, const int16_t* w, int n,
                         int32_t* h) {
    const __m128i zero = _mm_setzero_si128();
    over_steps(n, CUBIC_H_COLUMNS, [&](int i) {
        // Four taps of each of four columns, read as one 32-bit word per column.
        const __m128i taps = _mm_unpacklo_epi64(
            _mm_unpacklo_epi32(load_u32(src + x[i]), load_u32(src + x[i + 1])),
            _mm_unpacklo_epi32(load_u32(src + x[i + 2]), load_u32(src + x[i + 3])));
        const __m128i first = cubic_pairs(_mm_unpacklo_epi8(taps, zero), w + 4 * i);
        const __m128i second = cubic_pairs(_mm_unpackhi_epi8(taps, zero), w + 4 * i + 8);
        store(h + i, add_pairs(first, second));
    });
}

void resize_cubic_v_sse2(const int32_t* const h[4], const uint32_t wy[4], int n, uint8_t* out) {
    __m128i w[4];
    for (int d = 0; d < 4; ++d) w[d] = _mm_set1_epi32(static_cast<int>(wy[d]));
    over_steps(n, RESIZE_VECTOR_COLUMNS,
               [&](int i) { store_eight(out + i, cubic_four(h, i, w), cubic_four(h, i + 4, w)); });
}

}  // namespace qv
