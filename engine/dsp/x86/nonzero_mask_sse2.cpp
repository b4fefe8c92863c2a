// SSE2 non-zero mask: sixteen levels per step, packed to bytes with saturation (which keeps
// zero and non-zero apart) and compared with zero.
#include <emmintrin.h>

#include "engine/dsp/x86/nonzero_mask_x86.h"

namespace qv {

uint64_t nonzero_mask_8x8_sse2(const int16_t* level) {
    const __m128i* p = reinterpret_cast<const __m128i*>(level);
    const __m128i zero = _mm_setzero_si128();
    uint64_t zeros = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i packed =
            _mm_packs_epi16(_mm_loadu_si128(p + 2 * k), _mm_loadu_si128(p + 2 * k + 1));
        const uint32_t z = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(packed, zero)));
        zeros |= static_cast<uint64_t>(z) << (16 * k);
    }
    return ~zeros;
}

}  // namespace qv
