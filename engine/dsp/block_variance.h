// Block variance kernels: the spatial activity measure of 8x8 luminance blocks.
//
// Rules: `p` addresses the top-left sample of the block (8x8) or macroblock (16x16) with the
// given stride; no alignment needed. The variance of an 8x8 block is 64 * sum(p^2) - (sum p)^2,
// 0..266342400, so it fits 32-bit arithmetic exactly. The macroblock kernel gives the smallest
// of the variances of its four 8x8 luminance blocks. All variants give identical results.
#pragma once
#include <cstdint>

#include "engine/common/cpu_features.h"

namespace qv {

using BlockVarianceFn = int64_t (*)(const uint8_t* p, int stride);
using MacroblockMinVarianceFn = int64_t (*)(const uint8_t* p, int stride);

int64_t block_variance_8x8_c(const uint8_t* p, int stride);
int64_t min_variance_16x16_c(const uint8_t* p, int stride);

// The slots of the family, one selected variant each.
struct VarianceDsp {
    BlockVarianceFn block_variance_8x8 = nullptr;
    MacroblockMinVarianceFn min_variance_16x16 = nullptr;
};

// Fills every slot with its plain variant, then lets each instruction set the features allow
// replace the slots it improves, lowest set first.
void variance_init(VarianceDsp* d, CpuFeatures features);

}  // namespace qv
