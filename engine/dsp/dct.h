// Forward and inverse 8x8 DCT kernels.
//
// Rules:
// - a block is 64 signed 16-bit values in raster order, 16-byte aligned, transformed in place;
// - forward input: -255..255; the plain variant is the reference, fdct_8x8_sse2 differs from it
//   by at most 1 in vertical frequencies 0 and 4 only, fdct_8x8_mmx by at most 2;
// - inverse input: -2048..2047; the plain variant clamps its output to -256..255, the SIMD
//   family (mmx, sse, sse2) does not clamp and agrees with the plain variant within 1;
// - init_idct_clip_table must run once before idct_8x8_c is used.
#pragma once
#include <cstdint>

using Fdct8x8Fn = void (*)(int16_t* block);
using Idct8x8Fn = void (*)(int16_t* block);

void fdct_8x8_c(int16_t* block);
void idct_8x8_c(int16_t* block);
void init_idct_clip_table();

#if QV_HAVE_X86
void fdct_8x8_mmx(int16_t* block);
void fdct_8x8_sse2(int16_t* block);
void idct_8x8_mmx(int16_t* block);
void idct_8x8_sse(int16_t* block);
void idct_8x8_sse2(int16_t* block);
#endif
