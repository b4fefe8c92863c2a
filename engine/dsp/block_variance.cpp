// Spatial variance measure of 8x8 luminance blocks (plain variants) and the choice of variant.
#include "engine/dsp/block_variance.h"

#include <algorithm>

#include "engine/ratecontrol/rate_control.h"

int64_t block_variance_8x8_c(const uint8_t* p, int stride) {
    int64_t sum = 0;
    int64_t sum_squares = 0;
    for (int y = 0; y < 8; ++y, p += stride) {
        for (int x = 0; x < 8; ++x) {
            const int64_t v = p[x];
            sum += v;
            sum_squares += v * v;
        }
    }
    return 64 * sum_squares - sum * sum;
}

int64_t min_variance_16x16_c(const uint8_t* p, int stride) {
    const int64_t below = static_cast<int64_t>(8) * stride;
    const int64_t v0 = block_variance_8x8_c(p, stride);
    const int64_t v1 = block_variance_8x8_c(p + 8, stride);
    const int64_t v2 = block_variance_8x8_c(p + below, stride);
    const int64_t v3 = block_variance_8x8_c(p + below + 8, stride);
    return std::min(std::min(v0, v1), std::min(v2, v3));
}

int64_t block_variance_8x8(const uint8_t* p, int stride) {
    return block_variance_8x8_c(p, stride);
}

BlockVarianceFn select_block_variance(CpuFeatures features) {
#if QV_HAVE_X86
    if (features & CPU_SSE2) return block_variance_8x8_sse2;
#else
    (void)features;
#endif
    return block_variance_8x8_c;
}

MacroblockMinVarianceFn select_min_variance(CpuFeatures features) {
#if QV_HAVE_X86
    if (features & CPU_SSE2) return min_variance_16x16_sse2;
#else
    (void)features;
#endif
    return min_variance_16x16_c;
}
