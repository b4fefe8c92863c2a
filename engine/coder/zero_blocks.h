// Non-intra blocks whose residual must quantise to zero, found from their SADs before any
// transform.
//
// No coefficient of the forward transform exceeds a quarter of the block's sum of absolute
// residuals (plus the rounding the transform and quantiser variants are allowed), and a
// non-intra level is zero below w (4 q - 1) / 64, so such blocks need neither transform nor
// quantisation: the levels every variant would give them are zero.
#pragma once
#include <cstddef>

#include "engine/common/picture.h"
#include "engine/dsp/block_match.h"

namespace qv {

// The bound on 16 x SAD below which a block is certainly all zero at quantiser q, for the
// smallest weight of the non-intra matrix. It is never below EXACT_ZERO_LIMIT: a block without
// residual transforms to zero under every variant, at any quantiser.
int zero_block_limit(int min_weight, int q);
// The limit at the quantisers where only blocks without residual qualify.
constexpr int EXACT_ZERO_LIMIT = 1;

// Where a macroblock's blocks lie: the luma origin and stride, the chroma origin and stride.
struct MacroblockBlocks {
    ptrdiff_t luma, chroma;
    int luma_stride, chroma_stride;
};

// The coded-block-pattern bits (Y0 = 32 .. Cr = 1) of the blocks of the macroblock that are
// certainly all zero when `current` is predicted by `prediction`.
int zero_block_pattern(const BlockMatchDsp& k, const PlaneSet& current, const PlaneSet& prediction,
                       const MacroblockBlocks& at, int limit);

}  // namespace qv
