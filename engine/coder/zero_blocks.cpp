// Non-intra blocks certain to quantise to zero, from the residual SADs.
#include "engine/coder/zero_blocks.h"

#include <algorithm>

#include "engine/common/macroblock.h"

namespace qv {

namespace {

constexpr int BLOCKS = BLOCKS_PER_MACROBLOCK;
// Coefficients the transform variants may give above the exact transform (rounding of the plain
// reference, the SIMD variants' stated deviations) and the quantiser variants' reciprocal
// rounding, with room to spare; tests drive blocks at the limit through every variant.
constexpr int COEFFICIENT_MARGIN = 6;

}  // namespace

int zero_block_limit(int min_weight, int q) {
    return std::max(EXACT_ZERO_LIMIT, min_weight * (4 * q - 1) - 64 * COEFFICIENT_MARGIN);
}

int zero_block_pattern(const BlockMatchDsp& k, const PlaneSet& current, const PlaneSet& prediction,
                       const MacroblockBlocks& at, int limit) {
    if (limit <= 0) return 0;
    int sads[BLOCKS];
    k.sad_quadrants_16x16(current.y + at.luma, prediction.y + at.luma, at.luma_stride, sads);
    sads[4] = k.sad_8x8(current.cb + at.chroma, prediction.cb + at.chroma, at.chroma_stride);
    sads[5] = k.sad_8x8(current.cr + at.chroma, prediction.cr + at.chroma, at.chroma_stride);
    int pattern = 0;
    for (int b = 0; b < BLOCKS; ++b) {
        if (16 * sads[b] < limit) pattern |= cbp_bit(b);
    }
    return pattern;
}

}  // namespace qv
