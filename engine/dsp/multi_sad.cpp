// Plain multi-position SADs: the single-block sum at each of the four positions, and the
// quarter-size block at eight consecutive positions; the shrink to quarter size.
#include "engine/dsp/block_match.h"

#include <cstdlib>

namespace qv {

void sad_16x16_x4_c(const uint8_t* const* refs, const uint8_t* cur, int stride, int* costs) {
    for (int k = 0; k < MULTI_SAD_POSITIONS; ++k) costs[k] = sad_16x16_c(refs[k], cur, stride);
}

void sad_4x4_row8_c(const uint8_t* ref, const uint8_t* cur, int stride, int* costs) {
    constexpr int SIDE = 4;
    for (int k = 0; k < ROW_SAD_POSITIONS; ++k) {
        int sum = 0;
        for (int j = 0; j < SIDE; ++j)
            for (int i = 0; i < SIDE; ++i)
                sum += std::abs(cur[j * stride + i] - ref[j * stride + k + i]);
        costs[k] = sum;
    }
}

void shrink_4x4_c(const uint8_t* src, int stride, uint8_t* dst, int n) {
    constexpr int SIDE = 4;
    constexpr int ROUND = 8, SHIFT = 4;  // the rounded mean of 16 samples
    for (int i = 0; i < n; ++i) {
        int sum = ROUND;
        for (int r = 0; r < SIDE; ++r)
            for (int c = 0; c < SIDE; ++c) sum += src[r * stride + SIDE * i + c];
        dst[i] = static_cast<uint8_t>(sum >> SHIFT);
    }
}

}  // namespace qv
