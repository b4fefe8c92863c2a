// x86 variants of the block variance family and the x86 part of its init.
#pragma once
#include <cstdint>

#include "engine/dsp/block_variance.h"

namespace qv {

int64_t block_variance_8x8_sse2(const uint8_t* p, int stride);
int64_t min_variance_16x16_sse2(const uint8_t* p, int stride);

// Replaces the slots of d the features allow, lowest instruction set first.
void variance_init_x86(VarianceDsp* d, CpuFeatures features);

}  // namespace qv
