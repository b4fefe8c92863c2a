// Integer-SSE deinterlacing blend: avg(avg(t, n), m) with the rounding byte average.
#include <xmmintrin.h>

#include <cstring>

#include "engine/dsp/x86/mmx_access.h"
#include "engine/dsp/x86/deinterlace_x86.h"

namespace qv {

namespace {

// Smooths a tightly packed luma plane vertically, writing row y from source rows y, y + 1 and y +
// 2 weighted about 1:2:1. The last two rows have no full set of three and are copied unchanged.
constexpr int STEP = 8;

}  // namespace

void blend_copy_luma_sse(uint8_t* dst, const uint8_t* src, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width);
    // A height of 5 gives 3 blended and 2 copied rows; a height of 1 or 2 is a plain copy.
    const int filtered_rows = height > 2 ? height - 2 : 0;
    for (int y = 0; y < filtered_rows; ++y) {
        const uint8_t* t = src + static_cast<size_t>(y) * w;
        uint8_t* out = dst + static_cast<size_t>(y) * w;
        for (size_t x = 0; x < w; x += STEP) {
            const __m64 outer = _mm_avg_pu8(load_m64(t + x), load_m64(t + 2 * w + x));
            // Both averages round up, so 0 and 1 outside with 0 in the middle give 1, then 1.
            store_m64(out + x, _mm_avg_pu8(outer, load_m64(t + w + x)));
        }
    }
    _mm_empty();
    const size_t copied = static_cast<size_t>(height - filtered_rows) * w;
    std::memcpy(dst + static_cast<size_t>(filtered_rows) * w,
                src + static_cast<size_t>(filtered_rows) * w, copied);
}

}  // namespace qv
