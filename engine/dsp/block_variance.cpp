// Spatial variance measure of 8x8 luminance blocks (plain variants) and the choice of variant.
#include "engine/dsp/block_variance.h"

#include <algorithm>

#if QV_HAVE_X86
#include "engine/dsp/x86/block_variance_x86.h"
#endif

namespace qv {

// Measures how much luminance samples vary, without dividing: the result is 4096 times the
// statistical variance, so a flat block gives 0 and a flat block with one sample off by 1 gives
// 63. The macroblock kernel runs this on its four quarters and keeps the smallest result, so one
// flat quarter is enough to bring it to 0. variance_init sets the plain kernels before the x86
// code may replace them.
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
    // Widened before the multiplication, so eight rows of a large stride cannot overflow int.
    const int64_t below = static_cast<int64_t>(8) * stride;
    const int64_t v0 = block_variance_8x8_c(p, stride);
    const int64_t v1 = block_variance_8x8_c(p + 8, stride);
    const int64_t v2 = block_variance_8x8_c(p + below, stride);
    const int64_t v3 = block_variance_8x8_c(p + below + 8, stride);
    return std::min(std::min(v0, v1), std::min(v2, v3));
}

void variance_init(VarianceDsp* d, CpuFeatures features) {
    d->block_variance_8x8 = block_variance_8x8_c;
    d->min_variance_16x16 = min_variance_16x16_c;
#if QV_HAVE_X86
    variance_init_x86(d, features);
#else
    (void)features;
#endif
}

}  // namespace qv
