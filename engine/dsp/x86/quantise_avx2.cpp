// AVX2 quantisers: the arithmetic of the SSE2 ones, sixteen coefficients per register,
// so that their results are those of the SSE2 variants exactly.
#include <immintrin.h>

#include "engine/dsp/x86/quantise_simd_common.h"
#include "engine/dsp/x86/quantise_x86.h"

namespace qv {

#define QV_QUANT_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace {

constexpr int LANES = 16;

// Unaligned forms: the tables keep the 16-byte alignment the SSE2 variants need, and on
// processors with AVX2 these cost nothing more on aligned data.
QV_QUANT_AVX2 __m256i load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

QV_QUANT_AVX2 void store(void* p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

// A table row replicated over 8 lanes, in both halves.
QV_QUANT_AVX2 __m256i load_replicated(const uint16_t* row) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(row)));
}

QV_QUANT_AVX2 __m256i sign_of(__m256i x) {
    return _mm256_srai_epi16(x, 15);
}

// Wrapping, so that -32768 gives the unsigned magnitude 32768.
QV_QUANT_AVX2 __m256i apply_sign(__m256i magnitude, __m256i sign) {
    return _mm256_sub_epi16(_mm256_xor_si256(magnitude, sign), sign);
}

QV_QUANT_AVX2 bool all_zero(__m256i v) {
    return _mm256_testz_si256(v, v) != 0;
}

QV_QUANT_AVX2 __m256i limit_unsigned(__m256i v, __m256i saturation) {
    return _mm256_subs_epu16(_mm256_adds_epu16(v, saturation), saturation);
}

// The level limit 65535 - saturation, capped at 32767, as the SSE2 variant forms it.
QV_QUANT_AVX2 __m256i signed_level_limit(__m256i saturation) {
    const __m256i top = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
    return limit_unsigned(_mm256_xor_si256(saturation, _mm256_set1_epi16(-1)), top);
}

// The signed value from a magnitude and the level's sign: oddified (MPEG-1), then saturated.
QV_QUANT_AVX2 __m256i finish(__m256i magnitude, __m256i sign, bool mpeg1) {
    const __m256i zero = _mm256_setzero_si256();
    if (mpeg1) {
        // An even non-zero magnitude moves one step toward zero.
        const __m256i even =
            _mm256_cmpeq_epi16(_mm256_and_si256(magnitude, _mm256_set1_epi16(1)), zero);
        magnitude = _mm256_add_epi16(magnitude,
                                     _mm256_and_si256(even, _mm256_cmpgt_epi16(magnitude, zero)));
    }
    const __m256i v = apply_sign(magnitude, sign);
    return _mm256_max_epi16(_mm256_min_epi16(v, _mm256_set1_epi16(COEFFICIENT_MAX)),
                            _mm256_set1_epi16(COEFFICIENT_MIN));
}

QV_QUANT_AVX2 int parity(__m256i acc) {
    __m128i v = _mm_xor_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    v = _mm_xor_si128(v, _mm_srli_si128(v, 8));
    v = _mm_xor_si128(v, _mm_srli_si128(v, 4));
    v = _mm_xor_si128(v, _mm_srli_si128(v, 2));
    return _mm_cvtsi128_si32(v) & 1;
}

}  // namespace

__attribute__((target("avx2"))) void quantise_intra_avx2(const QuantTables* t, const int16_t* coef,
                                                         int16_t* level, int dc_precision, int* q) {
    if (!simd_quantiser_in_range(*q)) return quantise_intra_c(t, coef, level, dc_precision, q);
    const __m256i offset = load_replicated(t->intra_offset_table[*q]);
    const __m256i reciprocal_2q = load_replicated(t->intra_reciprocal_2q_table[*q]);
    const __m256i saturation = load_replicated(t->saturation_constant);
    const __m256i magnitude_limit = _mm256_set1_epi16(INTRA_MAGNITUDE_LIMIT);
    for (int b = 0; b < QUANT_BLOCKS; ++b) {
        const int16_t* x = coef + b * QUANT_BLOCK_SIZE;
        int16_t* out = level + b * QUANT_BLOCK_SIZE;
        for (int i = 0; i < QUANT_BLOCK_SIZE; i += LANES) {
            const __m256i v = load(x + i);
            const __m256i s = sign_of(v);
            __m256i a = apply_sign(v, s);
            a = _mm256_sub_epi16(a, _mm256_subs_epu16(a, magnitude_limit));
            // t = 32 |x| R_w / 65536; level = (t + offset) R_2q / 65536.
            const __m256i scaled = _mm256_mulhi_epu16(_mm256_slli_epi16(a, 5),
                                                      load(t->intra_weight_reciprocal_table + i));
            const __m256i m = _mm256_mulhi_epu16(_mm256_adds_epu16(scaled, offset), reciprocal_2q);
            store(out + i, apply_sign(limit_unsigned(m, saturation), s));
        }
        out[0] = quantise_intra_dc(x[0], dc_precision);
    }
}

__attribute__((target("avx2"))) int quantise_non_intra_avx2(const QuantTables* t,
                                                            const int16_t* coef, int16_t* level,
                                                            int* q) {
    if (!simd_quantiser_in_range(*q)) return quantise_non_intra_c(t, coef, level, q);
    const __m256i reciprocal = load_replicated(t->quant_reciprocal_table[*q]);
    // |x| R / 65536 stays below 32768 for |x| <= 32768, so the limit is a signed minimum.
    const __m256i level_limit = signed_level_limit(load_replicated(t->saturation_constant));
    const __m256i zero = _mm256_setzero_si256();
    int cbp = 0;
    for (int b = 0; b < QUANT_BLOCKS; ++b) {
        const int16_t* x = coef + b * QUANT_BLOCK_SIZE;
        int16_t* out = level + b * QUANT_BLOCK_SIZE;
        // Zero blocks (of well-predicted areas) take the same path: they come at random, and a
        // branch on them costs more than their four steps.
        __m256i any = zero;
        for (int i = 0; i < QUANT_BLOCK_SIZE / LANES; ++i) {
            const __m256i v = load(x + LANES * i);
            const __m256i s = sign_of(v);
            const __m256i m =
                _mm256_min_epi16(_mm256_mulhi_epu16(apply_sign(v, s), reciprocal), level_limit);
            any = _mm256_or_si256(any, m);
            store(out + LANES * i, apply_sign(m, s));
        }
        cbp |= cbp_bit(b) & -static_cast<int>(!all_zero(any));
    }
    return cbp;
}

__attribute__((target("avx2"))) void dequantise_intra_avx2(const QuantTables* t,
                                                           const int16_t* level, int16_t* coef,
                                                           int dc_precision, int q) {
    if (!simd_quantiser_in_range(q)) return dequantise_intra_c(t, level, coef, dc_precision, q);
    const bool mpeg1 = t->mpeg1_syntax != 0;
    const uint16_t* products = t->intra_weight_product_table[q];
    for (int b = 0; b < QUANT_BLOCKS; ++b) {
        const int16_t* in = level + b * QUANT_BLOCK_SIZE;
        int16_t* out = coef + b * QUANT_BLOCK_SIZE;
        __m256i acc = _mm256_setzero_si256();
        for (int i = 0; i < QUANT_BLOCK_SIZE; i += LANES) {
            const __m256i l = load(in + i);
            const __m256i s = sign_of(l);
            const __m256i a = apply_sign(l, s), w = load(products + i);
            const __m256i plo = _mm256_mullo_epi16(a, w), phi = _mm256_mulhi_epu16(a, w);
            // |level| * q * W / 16, truncated toward zero by working on the magnitude.
            const __m256i m =
                _mm256_packs_epi32(_mm256_srli_epi32(_mm256_unpacklo_epi16(plo, phi), 4),
                                   _mm256_srli_epi32(_mm256_unpackhi_epi16(plo, phi), 4));
            const __m256i v = finish(m, s, mpeg1);
            acc = _mm256_xor_si256(acc, v);
            store(out + i, v);
        }
        finish_dequantised_block(out, parity(acc), true,
                                 static_cast<int16_t>(dequant_intra_dc(in[0], dc_precision)),
                                 !mpeg1);
    }
}

__attribute__((target("avx2"))) void dequantise_non_intra_avx2(const QuantTables* t,
                                                               const int16_t* level, int16_t* coef,
                                                               int q, int cbp) {
    if (!simd_quantiser_in_range(q)) return dequantise_non_intra_c(t, level, coef, q, cbp);
    const bool mpeg1 = t->mpeg1_syntax != 0;
    const __m256i zero = _mm256_setzero_si256();
    __m256i qw[QUANT_BLOCK_SIZE / LANES];
    for (int i = 0; i < QUANT_BLOCK_SIZE / LANES; ++i)
        qw[i] = _mm256_mullo_epi16(
            _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(t->non_intra_matrix + LANES * i))),
            _mm256_set1_epi16(static_cast<int16_t>(q)));
    for (int b = 0; b < QUANT_BLOCKS; ++b) {
        const int16_t* in = level + b * QUANT_BLOCK_SIZE;
        int16_t* out = coef + b * QUANT_BLOCK_SIZE;
        // A decoder never reconstructs an uncoded block.
        if (!(cbp & cbp_bit(b))) {
            for (int i = 0; i < QUANT_BLOCK_SIZE; i += LANES) store(out + i, zero);
            continue;
        }
        __m256i acc = zero;
        for (int i = 0; i < QUANT_BLOCK_SIZE / LANES; ++i) {
            const __m256i l = load(in + LANES * i);
            const __m256i s = sign_of(l);
            const __m256i w = qw[i];
            const __m256i a = apply_sign(l, s);
            // Unsigned 16 x 16-bit products, below 2^31 (magnitudes up to 32768, q W up to
            // 111 * 255), as 32-bit values; then (2 |level| + 1) q W / 32 for non-zero levels.
            const __m256i plo = _mm256_mullo_epi16(a, w), phi = _mm256_mulhi_epu16(a, w);
            const __m256i lo = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_slli_epi32(_mm256_unpacklo_epi16(plo, phi), 1),
                                 _mm256_unpacklo_epi16(w, zero)),
                5);
            const __m256i hi = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_slli_epi32(_mm256_unpackhi_epi16(plo, phi), 1),
                                 _mm256_unpackhi_epi16(w, zero)),
                5);
            const __m256i m =
                _mm256_andnot_si256(_mm256_cmpeq_epi16(l, zero), _mm256_packs_epi32(lo, hi));
            const __m256i v = finish(m, s, mpeg1);
            acc = _mm256_xor_si256(acc, v);
            store(out + LANES * i, v);
        }
        finish_dequantised_block(out, parity(acc), false, 0, !mpeg1);
    }
}

}  // namespace qv
