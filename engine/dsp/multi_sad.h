// Multi-position SAD: one current block scored against four reference positions in one pass.
//
// Rules for every variant:
// - blocks are 16x16 unsigned 8-bit samples; every block of one call uses the same stride;
// - `cur` is 16-byte aligned and `stride` a multiple of 16; reference blocks may start at any
//   address, and the same block may be given more than once;
// - costs[k] is exactly what sad_16x16(refs[k], cur, stride) returns, for k = 0..3.
#pragma once
#include <cstdint>

constexpr int MULTI_SAD_POSITIONS = 4;

using Sad16x16x4Fn = void (*)(const uint8_t* const* refs, const uint8_t* cur, int stride,
                              int* costs);

void sad_16x16_x4_c(const uint8_t* const* refs, const uint8_t* cur, int stride, int* costs);

#if QV_HAVE_X86
void sad_16x16_x4_sse2(const uint8_t* const* refs, const uint8_t* cur, int stride, int* costs);
// Selected only with CPU_AVX2; built with a per-function target, so no extra compiler flags.
void sad_16x16_x4_avx2(const uint8_t* const* refs, const uint8_t* cur, int stride, int* costs);
#endif
