// AVX2 half-sample planes: 32 samples per step with unaligned accesses, so any row length
// works; the diagonal phase from byte averages with the one rounding step taken back.
#include <immintrin.h>

#include <cstddef>

#include "engine/dsp/x86/half_sample_scalar.h"
#include "engine/dsp/x86/half_sample_x86.h"

namespace qv {

namespace {

constexpr size_t STEP = 32;

__attribute__((target("avx2"))) inline __m256i load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline void store(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// (s + r + b + d + 2) >> 2 from t = avg(s, r) and u = avg(b, d): avg(t, u) is one too high
// exactly when a pair sum was odd and t + u is odd, so that low bit is subtracted.
__attribute__((target("avx2"))) inline __m256i diagonal(__m256i s, __m256i r, __m256i b, __m256i d,
                                                        __m256i t, __m256i u) {
    const __m256i odd_pair = _mm256_or_si256(_mm256_xor_si256(s, r), _mm256_xor_si256(b, d));
    const __m256i excess =
        _mm256_and_si256(_mm256_and_si256(odd_pair, _mm256_xor_si256(t, u)), _mm256_set1_epi8(1));
    return _mm256_sub_epi8(_mm256_avg_epu8(t, u), excess);
}

}  // namespace

__attribute__((target("avx2"))) void half_sample_planes_avx2(uint8_t* half_h, uint8_t* half_v,
                                                             uint8_t* half_hv, const uint8_t* src,
                                                             int width, int height) {
    if (width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width);
    const size_t count = w * static_cast<size_t>(height);
    const size_t vector_end = count - count % STEP;
    for (size_t i = 0; i < vector_end; i += STEP) {
        const __m256i s = load(src + i), r = load(src + i + 1);
        const __m256i b = load(src + i + w), d = load(src + i + w + 1);
        const __m256i t = _mm256_avg_epu8(s, r);
        const __m256i u = _mm256_avg_epu8(b, d);
        store(half_h + i, t);
        store(half_v + i, _mm256_avg_epu8(s, b));
        store(half_hv + i, diagonal(s, r, b, d, t, u));
    }
    half_sample_tail(half_h, half_v, half_hv, src, w, vector_end, count);
}

}  // namespace qv
