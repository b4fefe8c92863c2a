// SSE2 quantisers: forward ones with the plain-form reciprocal tables and unsigned 16-bit high
// multiplies, eight coefficients per register; inverse ones decoder-exact through 32-bit
// products.
#include <emmintrin.h>

#include "engine/dsp/x86/quantise_x86.h"
#include "engine/dsp/x86/quantise_simd_common.h"

namespace qv {

namespace {

inline __m128i load(const void* p) {
    return _mm_load_si128(static_cast<const __m128i*>(p));
}

inline void store(void* p, __m128i v) {
    _mm_store_si128(static_cast<__m128i*>(p), v);
}

inline __m128i sign_of(__m128i x) {
    return _mm_srai_epi16(x, 15);
}

// Wrapping, so that -32768 gives the unsigned magnitude 32768.
inline __m128i apply_sign(__m128i magnitude, __m128i sign) {
    return _mm_sub_epi16(_mm_xor_si128(magnitude, sign), sign);
}

inline __m128i limit_unsigned(__m128i v, __m128i saturation) {
    return _mm_subs_epu16(_mm_adds_epu16(v, saturation), saturation);
}

// The level limit 65535 - saturation, capped at 32767 so that a signed minimum applies it to
// values that are themselves at most 32767.
inline __m128i signed_level_limit(__m128i saturation) {
    const __m128i top = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    return limit_unsigned(_mm_xor_si128(saturation, _mm_set1_epi16(-1)), top);
}

struct Products {
    __m128i lo, hi;  // 32-bit values of lanes 0..3 and 4..7
};

// Unsigned 16 x 16-bit products; the callers multiply magnitudes up to 32768 by table values
// up to 111 * 255, so every product is below 2^31.
inline Products multiply_unsigned(__m128i a, __m128i b) {
    const __m128i lo = _mm_mullo_epi16(a, b), hi = _mm_mulhi_epu16(a, b);
    return {_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi)};
}

// The signed value from a magnitude and the level's sign: oddified (MPEG-1), then saturated.
inline __m128i finish(__m128i magnitude, __m128i sign, bool mpeg1) {
    const __m128i zero = _mm_setzero_si128();
    if (mpeg1) {
        // An even non-zero magnitude moves one step toward zero.
        const __m128i even = _mm_cmpeq_epi16(_mm_and_si128(magnitude, _mm_set1_epi16(1)), zero);
        magnitude = _mm_add_epi16(magnitude, _mm_and_si128(even, _mm_cmpgt_epi16(magnitude, zero)));
    }
    const __m128i v = apply_sign(magnitude, sign);
    return _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(COEFFICIENT_MAX)),
                         _mm_set1_epi16(COEFFICIENT_MIN));
}

inline bool all_zero(__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) == 0xFFFF;
}

inline int parity(__m128i acc) {
    acc = _mm_xor_si128(acc, _mm_srli_si128(acc, 8));
    acc = _mm_xor_si128(acc, _mm_srli_si128(acc, 4));
    acc = _mm_xor_si128(acc, _mm_srli_si128(acc, 2));
    return _mm_cvtsi128_si32(acc) & 1;
}

}  // namespace

void quantise_intra_sse2(const QuantTables* t, const int16_t* coef, int16_t* level,
                         int dc_precision, int* q) {
    if (!simd_quantiser_in_range(*q)) return quantise_intra_c(t, coef, level, dc_precision, q);
    const __m128i offset = load(t->intra_offset_table[*q]);
    const __m128i reciprocal_2q = load(t->intra_reciprocal_2q_table[*q]);
    const __m128i saturation = load(t->saturation_constant);
    const __m128i magnitude_limit = _mm_set1_epi16(INTRA_MAGNITUDE_LIMIT);
    for (int b = 0; b < QUANT_BLOCKS; ++b) {
        const int16_t* x = coef + b * QUANT_BLOCK_SIZE;
        int16_t* out = level + b * QUANT_BLOCK_SIZE;
        for (int i = 0; i < QUANT_BLOCK_SIZE; i += 8) {
            const __m128i v = load(x + i);
            const __m128i s = sign_of(v);
            __m128i a = apply_sign(v, s);
            a = _mm_sub_epi16(a, _mm_subs_epu16(a, magnitude_limit));
            // t = 32 |x| R_w / 65536; level = (t + offset) R_2q / 65536.
            const __m128i scaled =
                _mm_mulhi_epu16(_mm_slli_epi16(a, 5), load(t->intra_weight_reciprocal_table + i));
            const __m128i m = _mm_mulhi_epu16(_mm_adds_epu16(scaled, offset), reciprocal_2q);
            store(out + i, apply_sign(limit_unsigned(m, saturation), s));
        }
        out[0] = quantise_intra_dc(x[0], dc_precision);
    }
}

int quantise_non_intra_sse2(const QuantTables* t, const int16_t* coef, int16_t* level, int* q) {
    if (!simd_quantiser_in_range(*q)) return quantise_non_intra_c(t, coef, level, q);
    const __m128i reciprocal = load(t->quant_reciprocal_table[*q]);
    // |x| R / 65536 stays below 32768 for |x| <= 32768, so the limit is a signed minimum.
    const __m128i level_limit = signed_level_limit(load(t->saturation_constant));
    const __m128i zero = _mm_setzero_si128();
    int cbp = 0;
    for (int b = 0; b < QUANT_BLOCKS; ++b) {
        const int16_t* x = coef + b * QUANT_BLOCK_SIZE;
        int16_t* out = level + b * QUANT_BLOCK_SIZE;
        __m128i v[QUANT_BLOCK_SIZE / 8];
        __m128i nonzero = zero;
        for (int i = 0; i < QUANT_BLOCK_SIZE / 8; ++i)
            nonzero = _mm_or_si128(nonzero, v[i] = load(x + 8 * i));
        // Blocks of a well-predicted area are often zero already: their levels are zero too.
        if (all_zero(nonzero)) {
            for (int i = 0; i < QUANT_BLOCK_SIZE; i += 8) store(out + i, zero);
            continue;
        }
        __m128i any = zero;
        for (int i = 0; i < QUANT_BLOCK_SIZE; i += 8) {
            const __m128i s = sign_of(v[i / 8]);
            const __m128i m =
                _mm_min_epi16(_mm_mulhi_epu16(apply_sign(v[i / 8], s), reciprocal), level_limit);
            any = _mm_or_si128(any, m);
            store(out + i, apply_sign(m, s));
        }
        if (!all_zero(any)) cbp |= cbp_bit(b);
    }
    return cbp;
}

void dequantise_intra_sse2(const QuantTables* t, const int16_t* level, int16_t* coef,
                           int dc_precision, int q) {
    if (!simd_quantiser_in_range(q)) return dequantise_intra_c(t, level, coef, dc_precision, q);
    const bool mpeg1 = t->mpeg1_syntax != 0;
    const uint16_t* products = t->intra_weight_product_table[q];
    for (int b = 0; b < QUANT_BLOCKS; ++b) {
        const int16_t* in = level + b * QUANT_BLOCK_SIZE;
        int16_t* out = coef + b * QUANT_BLOCK_SIZE;
        __m128i acc = _mm_setzero_si128();
        for (int i = 0; i < QUANT_BLOCK_SIZE; i += 8) {
            const __m128i l = load(in + i);
            const __m128i s = sign_of(l);
            const Products p = multiply_unsigned(apply_sign(l, s), load(products + i));
            // |level| * q * W / 16, truncated toward zero by working on the magnitude.
            const __m128i m = _mm_packs_epi32(_mm_srli_epi32(p.lo, 4), _mm_srli_epi32(p.hi, 4));
            const __m128i v = finish(m, s, mpeg1);
            acc = _mm_xor_si128(acc, v);
            store(out + i, v);
        }
        finish_dequantised_block(out, parity(acc), true,
                                 static_cast<int16_t>(dequant_intra_dc(in[0], dc_precision)),
                                 !mpeg1);
    }
}

void dequantise_non_intra_sse2(const QuantTables* t, const int16_t* level, int16_t* coef, int q,
                               int cbp) {
    if (!simd_quantiser_in_range(q)) return dequantise_non_intra_c(t, level, coef, q, cbp);
    const bool mpeg1 = t->mpeg1_syntax != 0;
    const __m128i zero = _mm_setzero_si128();
    __m128i qw[QUANT_BLOCK_SIZE / 8];
    for (int i = 0; i < QUANT_BLOCK_SIZE; i += 8)
        qw[i / 8] = _mm_mullo_epi16(
            _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t->non_intra_matrix + i)), zero),
            _mm_set1_epi16(static_cast<int16_t>(q)));
    for (int b = 0; b < QUANT_BLOCKS; ++b) {
        const int16_t* in = level + b * QUANT_BLOCK_SIZE;
        int16_t* out = coef + b * QUANT_BLOCK_SIZE;
        // A decoder never reconstructs an uncoded block.
        if (!(cbp & cbp_bit(b))) {
            for (int i = 0; i < QUANT_BLOCK_SIZE; i += 8) store(out + i, zero);
            continue;
        }
        __m128i acc = zero;
        for (int i = 0; i < QUANT_BLOCK_SIZE; i += 8) {
            const __m128i l = load(in + i);
            const __m128i s = sign_of(l);
            const __m128i w = qw[i / 8];
            const Products p = multiply_unsigned(apply_sign(l, s), w);
            // (2 * |level| + 1) * q * W / 32 for non-zero levels.
            const __m128i lo = _mm_srli_epi32(
                _mm_add_epi32(_mm_slli_epi32(p.lo, 1), _mm_unpacklo_epi16(w, zero)), 5);
            const __m128i hi = _mm_srli_epi32(
                _mm_add_epi32(_mm_slli_epi32(p.hi, 1), _mm_unpackhi_epi16(w, zero)), 5);
            const __m128i m = _mm_andnot_si128(_mm_cmpeq_epi16(l, zero), _mm_packs_epi32(lo, hi));
            const __m128i v = finish(m, s, mpeg1);
            acc = _mm_xor_si128(acc, v);
            store(out + i, v);
        }
        finish_dequantised_block(out, parity(acc), false, 0, !mpeg1);
    }
}

}  // namespace qv
