// AVX2 shrink to quarter size: byte pairs of four rows of 32 samples summed by multiply-adds,
// then each two neighbouring pair sums, eight output samples a step; the same rounded means as
// the other variants.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/dsp/x86/block_match_x86.h"

namespace qv {

#define QV_AVX2 __attribute__((target("avx2")))

namespace {

constexpr int SIDE = 4;
constexpr int STEP_OUT = 8;  // output samples of one 32-sample step
constexpr int ROUND = 8, SHIFT = 4;

QV_AVX2 inline __m256i pair_sums(const uint8_t* p, __m256i ones) {
    return _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), ones);
}

}  // namespace

QV_AVX2 void shrink_4x4_avx2(const uint8_t* src, int stride, uint8_t* dst, int n) {
    const ptrdiff_t s = stride;
    const __m256i byte_ones = _mm256_set1_epi8(1);
    const __m256i word_ones = _mm256_set1_epi16(1);
    const __m256i round = _mm256_set1_epi32(ROUND);
    int i = 0;
    for (; i + STEP_OUT <= n; i += STEP_OUT) {
        const uint8_t* p = src + SIDE * i;
        // Pairs of columns summed over the four rows: at most 2040, within 16 bits.
        const __m256i pairs = _mm256_add_epi16(
            _mm256_add_epi16(pair_sums(p, byte_ones), pair_sums(p + s, byte_ones)),
            _mm256_add_epi16(pair_sums(p + 2 * s, byte_ones), pair_sums(p + 3 * s, byte_ones)));
        const __m256i sums = _mm256_add_epi32(_mm256_madd_epi16(pairs, word_ones), round);
        const __m256i means = _mm256_srli_epi32(sums, SHIFT);
        // Four means in the low bytes of each half.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(means, means), means);
        const int32_t low = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
        const int32_t high = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
        std::memcpy(dst + i, &low, sizeof low);
        std::memcpy(dst + i + STEP_OUT / 2, &high, sizeof high);
    }
    if (i < n) shrink_4x4_sse2(src + SIDE * i, stride, dst + i, n - i);
}

}  // namespace qv
