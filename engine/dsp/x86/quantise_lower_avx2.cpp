// AVX2 rate-distortion lowering of non-intra levels: eight positions per register in 32-bit
// lanes, which hold every value of the rule for q up to 112 and any 16-bit input.
#include <immintrin.h>

#include "engine/common/quantiser_scale.h"
#include "engine/dsp/dequantise_rules.h"
#include "engine/dsp/x86/quantise_x86.h"

namespace qv {

#define QV_LOWER_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace {

constexpr int LANES = 8;
constexpr int BLOCK_SIZE = 64;
// Quadwords 0, 2, 1, 3: the two registers' values in order after a pack within halves.
constexpr int JOIN_HALVES = 0xD8;

// r(k) from the product (2k + 1) q W_n: at most 65537 * 112 * 255, below 2^31.
QV_LOWER_AVX2 __m256i magnitude(__m256i product, __m256i bound, bool mpeg1) {
    const __m256i one = _mm256_set1_epi32(1);
    __m256i v = _mm256_srai_epi32(product, 5);
    if (mpeg1) v = _mm256_or_si256(_mm256_sub_epi32(v, one), one);
    return _mm256_min_epi32(v, bound);
}

// The levels of positions k..k + 7 after the rule, as 32-bit values. A step adds at most
// 16 * 1788 * 65537 < 2^31 (r(m) - r(m - 1) is at most 2 q W_n / 32 + 3).
QV_LOWER_AVX2 __m256i lowered(const QuantTables* t, const int16_t* coef, const int16_t* level,
                              const int32_t* worth, __m256i q, bool mpeg1, int k) {
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i x =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + k)));
    const __m256i v =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(level + k)));
    const __m256i w = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t->non_intra_matrix + k)));
    const __m256i ax = _mm256_abs_epi32(x);
    const __m256i m = _mm256_abs_epi32(v);
    const __m256i bound =
        _mm256_sub_epi32(_mm256_set1_epi32(COEFFICIENT_MAX), _mm256_srai_epi32(x, 31));
    const __m256i qw = _mm256_mullo_epi32(w, q);
    const __m256i up = _mm256_mullo_epi32(_mm256_add_epi32(_mm256_add_epi32(m, m), one), qw);
    const __m256i here = magnitude(up, bound, mpeg1);
    const __m256i down = magnitude(_mm256_sub_epi32(up, _mm256_add_epi32(qw, qw)), bound, mpeg1);
    const __m256i gap = _mm256_sub_epi32(here, down);
    const __m256i reach = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(ax, ax), here), down);
    const __m256i added16 = _mm256_slli_epi32(_mm256_mullo_epi32(gap, reach), 4);
    const __m256i pays = _mm256_cmpgt_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(worth + k)), added16);
    const __m256i step = _mm256_and_si256(pays, _mm256_cmpgt_epi32(m, one));  // -1 or 0
    // One less where the level steps, with its sign back (a level that steps is not zero).
    return _mm256_sign_epi32(_mm256_add_epi32(m, step), v);
}

}  // namespace

__attribute__((target("avx2"))) void lower_non_intra_avx2(const QuantTables* t, const int16_t* coef,
                                                          int16_t* level, const int32_t* worth,
                                                          int q) {
    if (q < 0 || q > MAX_NON_LINEAR_QUANTISER) {
        lower_non_intra_c(t, coef, level, worth, q);
        return;
    }
    const __m256i qv = _mm256_set1_epi32(q);
    const bool mpeg1 = t->mpeg1_syntax != 0;
    for (int k = 0; k < BLOCK_SIZE; k += 2 * LANES) {
        const __m256i a = lowered(t, coef, level, worth, qv, mpeg1, k);
        const __m256i b = lowered(t, coef, level, worth, qv, mpeg1, k + LANES);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(level + k),
                            _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), JOIN_HALVES));
    }
}

}  // namespace qv
