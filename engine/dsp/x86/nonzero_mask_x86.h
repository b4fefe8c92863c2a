// x86 variants of the nonzero mask family and the x86 part of its init.
#pragma once
#include <cstdint>

#include "engine/dsp/nonzero_mask.h"

namespace qv {

uint64_t nonzero_mask_8x8_sse2(const int16_t* level);

// Replaces the slots of d the features allow, lowest instruction set first.
void nonzero_mask_init_x86(NonzeroMaskDsp* d, CpuFeatures features);

}  // namespace qv
