// Spatial variance measure of an 8x8 luminance block, as rate control's activity uses it.
#include "engine/ratecontrol/rate_control.h"

int64_t block_variance_8x8(const uint8_t* p, int stride) {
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
