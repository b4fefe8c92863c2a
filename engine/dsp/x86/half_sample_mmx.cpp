// MMX half-sample planes: eight samples per step, all three phases from 16-bit sums.
#include <mmintrin.h>

#include <cstddef>

#include "engine/dsp/x86/half_sample_scalar.h"
#include "engine/dsp/x86/mmx_access.h"
#include "engine/dsp/x86/half_sample_x86.h"

namespace qv {

namespace {

constexpr size_t STEP = 8;

struct Phases {
    // Each lane holds a result from 0 to 255, kept 16 bits wide until the caller packs two sets
    // into bytes.
    __m64 h, v, hv;
};

// Phases of four 16-bit lanes of a sample s, its right neighbour r, below b and diagonal d.
inline Phases phases_u16(__m64 s, __m64 r, __m64 b, __m64 d) {
    const __m64 one = _mm_set1_pi16(1);
    const __m64 two = _mm_set1_pi16(2);
    // For s, r, b, d = 1, 2, 3, 4 the pair sums are 3 and 7, giving h = 2, v = 2 and hv = 12 >> 2
    // = 3. The largest sum, 4 * 255 + 2 = 1022, cannot wrap a lane.
    const __m64 top = _mm_add_pi16(s, r);
    const __m64 bottom = _mm_add_pi16(b, d);
    return {_mm_srli_pi16(_mm_add_pi16(top, one), 1),
            _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(s, b), one), 1),
            _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(top, bottom), two), 2)};
}

}  // namespace

void half_sample_planes_mmx(uint8_t* half_h, uint8_t* half_v, uint8_t* half_hv, const uint8_t* src,
                            int width, int height) {
    if (width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width);
    const size_t count = w * static_cast<size_t>(height);
    // The plane is one flat run, so a step may straddle two rows: 10 by 3 samples give count 30,
    // vector_end 24 and six left for the tail.
    const size_t vector_end = count - count % STEP;
    const __m64 zero = _mm_setzero_si64();
    for (size_t i = 0; i < vector_end; i += STEP) {
        const __m64 s = load_m64(src + i), r = load_m64(src + i + 1);
        const __m64 b = load_m64(src + i + w), d = load_m64(src + i + w + 1);
        const Phases lo = phases_u16(_mm_unpacklo_pi8(s, zero), _mm_unpacklo_pi8(r, zero),
                                     _mm_unpacklo_pi8(b, zero), _mm_unpacklo_pi8(d, zero));
        const Phases hi = phases_u16(_mm_unpackhi_pi8(s, zero), _mm_unpackhi_pi8(r, zero),
                                     _mm_unpackhi_pi8(b, zero), _mm_unpackhi_pi8(d, zero));
        store_m64(half_h + i, _mm_packs_pu16(lo.h, hi.h));
        store_m64(half_v + i, _mm_packs_pu16(lo.v, hi.v));
        store_m64(half_hv + i, _mm_packs_pu16(lo.hv, hi.hv));
    }
    // MMX registers alias the x87 stack, so this must follow the last MMX operation, or later x87
    // floating point would fail.
    _mm_empty();
    half_sample_tail(half_h, half_v, half_hv, src, w, vector_end, count);
}

}  // namespace qv
