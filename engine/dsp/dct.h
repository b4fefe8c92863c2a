// Forward and inverse 8x8 DCT kernels.
//
// Rules:
// - a block is 64 signed 16-bit values in raster order, 16-byte aligned, transformed in place;
// - forward input: -255..255; the plain variant is the reference, fdct_8x8_sse2 differs from it
//   by at most 1 in vertical frequencies 0 and 4 only, fdct_8x8_mmx by at most 2;
//   fdct_8x8_avx2 gives exactly the results of fdct_8x8_sse2 (for every 16-bit input);
// - inverse input: -2048..2047; the plain variant clamps its output to -256..255, the SIMD
//   family (mmx, sse, sse2) does not clamp and agrees with the plain variant within 1;
//   idct_8x8_avx2 gives exactly the results of idct_8x8_sse2 (for every 16-bit input).
#pragma once
#include <cstdint>

#include "engine/common/cpu_features.h"

namespace qv {

using Fdct8x8Fn = void (*)(int16_t* block);
using Idct8x8Fn = void (*)(int16_t* block);

void fdct_8x8_c(int16_t* block);
void idct_8x8_c(int16_t* block);

// The slots of the family, one selected variant each.
struct DctDsp {
    Fdct8x8Fn fdct_8x8 = nullptr;
    Idct8x8Fn idct_8x8 = nullptr;
};

// Fills every slot with its plain variant, then lets each instruction set the features allow
// replace the slots it improves, lowest set first.
void dct_init(DctDsp* d, CpuFeatures features);

}  // namespace qv
