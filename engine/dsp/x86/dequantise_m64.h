// Inverse quantisers on 64-bit multimedia registers (MMX and integer-SSE variants): 32-bit
// products of level and q * weight, decoder-exact reconstruction in both syntaxes.
#pragma once
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstring>

#include "engine/dsp/x86/mmx_access.h"
#include "engine/dsp/x86/quantise_simd_common.h"

namespace qv {

// Internal to each kernel file that includes it: the MMX and the integer SSE files build these
// templates for different instruction sets, and one shared copy would run SSE code on a
// processor with MMX only.
namespace {
namespace dequantise_m64 {

struct Products {
    __m64 lo, hi;  // 32-bit values of lanes 0, 1 and 2, 3
};

inline Products multiply(__m64 a, __m64 b) {
    const __m64 lo = _mm_mullo_pi16(a, b), hi = _mm_mulhi_pi16(a, b);
    return {_mm_unpacklo_pi16(lo, hi), _mm_unpackhi_pi16(lo, hi)};
}

inline __m64 abs32(__m64 v) {
    const __m64 s = _mm_srai_pi32(v, 31);
    return _mm_sub_pi32(_mm_xor_si64(v, s), s);
}

// The signed value from a magnitude and the level's sign: oddified (MPEG-1), then saturated.
template <bool IntegerSse>
inline __m64 finish(__m64 magnitude, __m64 level, bool mpeg1) {
    const __m64 zero = _mm_setzero_si64();
    if (mpeg1) {
        // An even non-zero magnitude moves one step toward zero.
        const __m64 even = _mm_cmpeq_pi16(_mm_and_si64(magnitude, _mm_set1_pi16(1)), zero);
        magnitude = _mm_add_pi16(magnitude, _mm_and_si64(even, _mm_cmpgt_pi16(magnitude, zero)));
    }
    const __m64 s = _mm_srai_pi16(level, 15);
    __m64 v = _mm_sub_pi16(_mm_xor_si64(magnitude, s), s);
    if constexpr (IntegerSse) {
        v = _mm_max_pi16(_mm_min_pi16(v, _mm_set1_pi16(COEFFICIENT_MAX)),
                         _mm_set1_pi16(COEFFICIENT_MIN));
    } else {
        const __m64 offset = _mm_set1_pi16(COEFFICIENT_CLAMP_OFFSET);
        v = _mm_subs_pi16(_mm_adds_pi16(v, offset), offset);
        v = _mm_adds_pi16(_mm_subs_pi16(v, offset), offset);
    }
    return v;
}

inline int parity(__m64 acc) {
    acc = _mm_xor_si64(acc, _mm_srli_si64(acc, 32));
    acc = _mm_xor_si64(acc, _mm_srli_si64(acc, 16));
    return _mm_cvtsi64_si32(acc) & 1;
}

template <bool IntegerSse>
void intra(const QuantTables* t, const int16_t* level, int16_t* coef, int dc_precision, int q) {
    const bool mpeg1 = t->mpeg1_syntax != 0;
    const uint16_t* products = t->intra_weight_product_table[q];
    for (int b = 0; b < QUANT_BLOCKS; ++b) {
        const int16_t* in = level + b * QUANT_BLOCK_SIZE;
        int16_t* out = coef + b * QUANT_BLOCK_SIZE;
        __m64 acc = _mm_setzero_si64();
        for (int i = 0; i < QUANT_BLOCK_SIZE; i += 4) {
            const __m64 l = load_m64(in + i);
            const Products p = multiply(l, load_m64(products + i));
            // |level * q * W| / 16, truncated toward zero by working on the magnitude.
            const __m64 m =
                _mm_packs_pi32(_mm_srli_pi32(abs32(p.lo), 4), _mm_srli_pi32(abs32(p.hi), 4));
            const __m64 v = finish<IntegerSse>(m, l, mpeg1);
            acc = _mm_xor_si64(acc, v);
            store_m64(out + i, v);
        }
        finish_dequantised_block(out, parity(acc), true,
                                 static_cast<int16_t>(dequant_intra_dc(in[0], dc_precision)),
                                 !mpeg1);
    }
    _mm_empty();
}

template <bool IntegerSse>
void non_intra(const QuantTables* t, const int16_t* level, int16_t* coef, int q, int cbp) {
    const bool mpeg1 = t->mpeg1_syntax != 0;
    const __m64 zero = _mm_setzero_si64();
    __m64 qw[QUANT_BLOCK_SIZE / 4];
    for (int i = 0; i < QUANT_BLOCK_SIZE; i += 4) {
        int32_t weights;
        std::memcpy(&weights, t->non_intra_matrix + i, sizeof weights);
        qw[i / 4] = _mm_mullo_pi16(_mm_unpacklo_pi8(_mm_cvtsi32_si64(weights), zero),
                                   _mm_set1_pi16(static_cast<int16_t>(q)));
    }
    for (int b = 0; b < QUANT_BLOCKS; ++b) {
        const int16_t* in = level + b * QUANT_BLOCK_SIZE;
        int16_t* out = coef + b * QUANT_BLOCK_SIZE;
        // A decoder never reconstructs an uncoded block.
        if (!(cbp & cbp_bit(b))) {
            for (int i = 0; i < QUANT_BLOCK_SIZE; i += 4) store_m64(out + i, zero);
            continue;
        }
        __m64 acc = zero;
        for (int i = 0; i < QUANT_BLOCK_SIZE; i += 4) {
            const __m64 l = load_m64(in + i);
            const __m64 w = qw[i / 4];
            const Products p = multiply(l, w);
            // (2 * |level| + 1) * q * W / 32 for non-zero levels.
            const __m64 lo = _mm_srli_pi32(
                _mm_add_pi32(_mm_slli_pi32(abs32(p.lo), 1), _mm_unpacklo_pi16(w, zero)), 5);
            const __m64 hi = _mm_srli_pi32(
                _mm_add_pi32(_mm_slli_pi32(abs32(p.hi), 1), _mm_unpackhi_pi16(w, zero)), 5);
            const __m64 m = _mm_andnot_si64(_mm_cmpeq_pi16(l, zero), _mm_packs_pi32(lo, hi));
            const __m64 v = finish<IntegerSse>(m, l, mpeg1);
            acc = _mm_xor_si64(acc, v);
            store_m64(out + i, v);
        }
        finish_dequantised_block(out, parity(acc), false, 0, !mpeg1);
    }
    _mm_empty();
}

}  // namespace dequantise_m64
}  // namespace

}  // namespace qv
