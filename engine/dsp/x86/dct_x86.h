// x86 variants of the dct family and the x86 part of its init.
#pragma once
#include <cstdint>

#include "engine/dsp/dct.h"

namespace qv {

void fdct_8x8_mmx(int16_t* block);
void fdct_8x8_sse2(int16_t* block);
void fdct_8x8_avx2(int16_t* block);
void idct_8x8_mmx(int16_t* block);
void idct_8x8_sse(int16_t* block);
void idct_8x8_sse2(int16_t* block);
void idct_8x8_avx2(int16_t* block);

// Replaces the slots of d the features allow, lowest instruction set first.
void dct_init_x86(DctDsp* d, CpuFeatures features);

}  // namespace qv
