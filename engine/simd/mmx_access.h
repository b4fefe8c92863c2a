// Unaligned 8-byte loads and stores of 64-bit multimedia values, shared by the MMX-register
// kernels.
#pragma once
#include <mmintrin.h>

#include <cstdint>
#include <cstring>

// memcpy keeps unaligned accesses well defined; the compiler turns it into one movq.
inline __m64 load_m64(const void* p) {
    __m64 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_m64(void* p, __m64 v) {
    std::memcpy(p, &v, sizeof v);
}

// Adds the four unsigned 16-bit lanes; the lanes stay below 32768, so the signed multiply-add
// works.
inline int sum_u16_lanes(__m64 v) {
    const __m64 pairs = _mm_madd_pi16(v, _mm_set1_pi16(1));
    return _mm_cvtsi64_si32(pairs) + _mm_cvtsi64_si32(_mm_srli_si64(pairs, 32));
}
