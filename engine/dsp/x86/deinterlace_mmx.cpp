// MMX deinterlacing blend: (t >> 2) + (n >> 2) + (m >> 1), each term truncated on its own.
#include <mmintrin.h>

#include <cstring>

#include "engine/dsp/x86/mmx_access.h"
#include "engine/dsp/x86/deinterlace_x86.h"

namespace qv {

namespace {

constexpr int STEP = 8;

// Byte shifts done as 16-bit shifts with the bits that crossed from the upper byte masked off.
inline __m64 quarter_bytes(__m64 v) {
    return _mm_and_si64(_mm_srli_pi16(v, 2), _mm_set1_pi8(0x3F));
}
inline __m64 half_bytes(__m64 v) {
    return _mm_and_si64(_mm_srli_pi16(v, 1), _mm_set1_pi8(0x7F));
}

}  // namespace

void blend_copy_luma_mmx(uint8_t* dst, const uint8_t* src, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width);
    const int filtered_rows = height > 2 ? height - 2 : 0;
    for (int y = 0; y < filtered_rows; ++y) {
        const uint8_t* t = src + static_cast<size_t>(y) * w;
        uint8_t* out = dst + static_cast<size_t>(y) * w;
        for (size_t x = 0; x < w; x += STEP) {
            const __m64 top = load_m64(t + x);
            const __m64 middle = load_m64(t + w + x);
            const __m64 bottom = load_m64(t + 2 * w + x);
            // The three terms add to at most 63 + 63 + 127, so byte additions cannot wrap.
            const __m64 sum = _mm_add_pi8(_mm_add_pi8(quarter_bytes(top), quarter_bytes(bottom)),
                                          half_bytes(middle));
            store_m64(out + x, sum);
        }
    }
    _mm_empty();
    const size_t copied = static_cast<size_t>(height - filtered_rows) * w;
    std::memcpy(dst + static_cast<size_t>(filtered_rows) * w,
                src + static_cast<size_t>(filtered_rows) * w, copied);
}

}  // namespace qv
