// SSE2 deinterlacing blend: avg(avg(t, n), m) with the rounding byte average, 16 samples a step.
#include <emmintrin.h>

#include <cstring>

#include "engine/dsp/x86/deinterlace_x86.h"

namespace qv {

namespace {

// Blends three consecutive rows of a packed luma plane into each output row, then copies the rows
// at the bottom that lack two successors. Width doubles as the row stride, and neither plane needs
// alignment.
constexpr int STEP = 16;

inline __m128i load_unaligned(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

void blend_copy_luma_sse2(uint8_t* dst, const uint8_t* src, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width);
    // Row y reads down to row y + 2, so blending stops two rows early; heights of 1 and 2 leave no
    // blended rows.
    const int filtered_rows = height > 2 ? height - 2 : 0;
    for (int y = 0; y < filtered_rows; ++y) {
        const uint8_t* t = src + static_cast<size_t>(y) * w;
        uint8_t* out = dst + static_cast<size_t>(y) * w;
        for (size_t x = 0; x < w; x += STEP) {
            const __m128i outer =
                _mm_avg_epu8(load_unaligned(t + x), load_unaligned(t + 2 * w + x));
            // Averaging the outer rows first gives the middle row half the weight: 10 and 13
            // become 12, and with a middle of 20 the result is 16.
            const __m128i blended = _mm_avg_epu8(outer, load_unaligned(t + w + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), blended);
        }
    }
    // For a height of 5 this covers rows 3 and 4. The memcpy requires that source and destination
    // do not overlap.
    const size_t copied = static_cast<size_t>(height - filtered_rows) * w;
    std::memcpy(dst + static_cast<size_t>(filtered_rows) * w,
                src + static_cast<size_t>(filtered_rows) * w, copied);
}

}  // namespace qv
