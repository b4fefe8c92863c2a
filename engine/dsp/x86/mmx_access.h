// Unaligned 8-byte loads and stores of 64-bit multimedia values and the lane helpers shared by
// the MMX-register kernels.
#pragma once
#include <mmintrin.h>

#include <cstdint>
#include <cstring>

namespace qv {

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

// All ones in the lanes of negative values, zero elsewhere.
inline __m64 sign_of(__m64 x) {
    return _mm_srai_pi16(x, 15);
}

// Negates the lanes whose sign is set; wrapping, so that -32768 gives the unsigned magnitude
// 32768.
inline __m64 apply_sign(__m64 magnitude, __m64 sign) {
    return _mm_sub_pi16(_mm_xor_si64(magnitude, sign), sign);
}

// min(v, limit) for unsigned lanes, with the saturation constant 65535 - limit.
inline __m64 limit_unsigned(__m64 v, __m64 saturation) {
    return _mm_subs_pu16(_mm_adds_pu16(v, saturation), saturation);
}

}  // namespace qv
