// MMX quantisers: forward ones with the MMX-form reciprocal tables and signed 16-bit multiplies;
// inverse ones decoder-exact through 32-bit products.
#include <mmintrin.h>

#include "engine/dsp/x86/quantise_x86.h"
#include "engine/dsp/x86/dequantise_m64.h"
#include "engine/dsp/x86/mmx_access.h"
#include "engine/dsp/x86/quantise_simd_common.h"

namespace qv {

namespace {

// (a * b) >> shift for unsigned a and b below 32768, when the result fits 16 bits.
template <int Shift>
inline __m64 product_shifted(__m64 a, __m64 b) {
    return _mm_or_si64(_mm_slli_pi16(_mm_mulhi_pi16(a, b), 16 - Shift),
                       _mm_srli_pi16(_mm_mullo_pi16(a, b), Shift));
}

// As product_shifted, for an unsigned a of any 16-bit value: the signed high half is one b short
// where a's top bit is set.
template <int Shift>
inline __m64 product_shifted_wide(__m64 a, __m64 b) {
    const __m64 high = _mm_add_pi16(_mm_mulhi_pi16(a, b), _mm_and_si64(_mm_srai_pi16(a, 15), b));
    return _mm_or_si64(_mm_slli_pi16(high, 16 - Shift), _mm_srli_pi16(_mm_mullo_pi16(a, b), Shift));
}

}  // namespace

void quantise_intra_mmx(const QuantTables* t, const int16_t* coef, int16_t* level, int dc_precision,
                        int* q) {
    if (!simd_quantiser_in_range(*q)) return quantise_intra_c(t, coef, level, dc_precision, q);
    const __m64 offset = load_m64(t->intra_offset_table[*q]);
    const __m64 reciprocal_2q = load_m64(t->intra_reciprocal_2q_table[*q]);
    const __m64 magnitude_limit = _mm_set1_pi16(INTRA_MAGNITUDE_LIMIT);
    const __m64 saturation = _mm_set1_pi16(static_cast<int16_t>(65535 - MMX_INTRA_LEVEL_LIMIT));
    for (int b = 0; b < QUANT_BLOCKS; ++b) {
        const int16_t* x = coef + b * QUANT_BLOCK_SIZE;
        int16_t* out = level + b * QUANT_BLOCK_SIZE;
        for (int i = 0; i < QUANT_BLOCK_SIZE; i += 4) {
            const __m64 v = load_m64(x + i);
            const __m64 s = sign_of(v);
            __m64 a = apply_sign(v, s);
            a = _mm_sub_pi16(a, _mm_subs_pu16(a, magnitude_limit));
            // t = 32 |x| R_w / 16384 = |x| R_w / 512; level = (t + offset) R_2q / 32768.
            const __m64 scaled =
                product_shifted<9>(a, load_m64(t->intra_weight_reciprocal_table + i));
            const __m64 m = product_shifted_wide<15>(_mm_adds_pu16(scaled, offset), reciprocal_2q);
            store_m64(out + i, apply_sign(limit_unsigned(m, saturation), s));
        }
        out[0] = quantise_intra_dc(x[0], dc_precision);
    }
    _mm_empty();
}

int quantise_non_intra_mmx(const QuantTables* t, const int16_t* coef, int16_t* level, int* q) {
    if (!simd_quantiser_in_range(*q)) return quantise_non_intra_c(t, coef, level, q);
    const __m64 reciprocal = load_m64(t->quant_reciprocal_table[*q]);
    const __m64 saturation = load_m64(t->saturation_constant);
    int cbp = 0;
    for (int b = 0; b < QUANT_BLOCKS; ++b) {
        const int16_t* x = coef + b * QUANT_BLOCK_SIZE;
        int16_t* out = level + b * QUANT_BLOCK_SIZE;
        __m64 any = _mm_setzero_si64();
        for (int i = 0; i < QUANT_BLOCK_SIZE; i += 4) {
            const __m64 v = load_m64(x + i);
            const __m64 s = sign_of(v);
            // Saturating, so that -32768 gives 32767 for the signed multiply.
            const __m64 a = _mm_subs_pi16(_mm_xor_si64(v, s), s);
            const __m64 m = limit_unsigned(_mm_mulhi_pi16(a, reciprocal), saturation);
            any = _mm_or_si64(any, m);
            store_m64(out + i, apply_sign(m, s));
        }
        // Levels are below 32768, so a lane packs to a non-zero byte exactly when it is non-zero.
        if (_mm_cvtsi64_si32(_mm_packs_pu16(any, any)) != 0) cbp |= cbp_bit(b);
    }
    _mm_empty();
    return cbp;
}

void dequantise_intra_mmx(const QuantTables* t, const int16_t* level, int16_t* coef,
                          int dc_precision, int q) {
    if (!simd_quantiser_in_range(q)) return dequantise_intra_c(t, level, coef, dc_precision, q);
    dequantise_m64::intra<false>(t, level, coef, dc_precision, q);
}

void dequantise_non_intra_mmx(const QuantTables* t, const int16_t* level, int16_t* coef, int q,
                              int cbp) {
    if (!simd_quantiser_in_range(q)) return dequantise_non_intra_c(t, level, coef, q, cbp);
    dequantise_m64::non_intra<false>(t, level, coef, q, cbp);
}

}  // namespace qv
