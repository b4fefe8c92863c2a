// Motion-compensation block kernels: copy and rounded average of 8x8 and 16x16 blocks.
//
// Rules: `src` may be unaligned; `dst` of the 16x16 kernels is 16-byte aligned (SSE2 stores);
// both share `stride`. avg: dst = (src + dst + 1) >> 1. All variants give identical results.
#pragma once
#include <cstdint>

using BlockCopyFn = void (*)(const uint8_t* src, uint8_t* dst, int stride);

void copy_8x8_c(const uint8_t* src, uint8_t* dst, int stride);
void avg_8x8_c(const uint8_t* src, uint8_t* dst, int stride);
void copy_16x16_c(const uint8_t* src, uint8_t* dst, int stride);
void avg_16x16_c(const uint8_t* src, uint8_t* dst, int stride);

#if QV_HAVE_X86
void copy_8x8_mmx(const uint8_t* src, uint8_t* dst, int stride);
void avg_8x8_mmx(const uint8_t* src, uint8_t* dst, int stride);
void avg_8x8_sse(const uint8_t* src, uint8_t* dst, int stride);
void copy_16x16_mmx(const uint8_t* src, uint8_t* dst, int stride);
void copy_16x16_sse2(const uint8_t* src, uint8_t* dst, int stride);
void avg_16x16_mmx(const uint8_t* src, uint8_t* dst, int stride);
void avg_16x16_sse(const uint8_t* src, uint8_t* dst, int stride);
void avg_16x16_sse2(const uint8_t* src, uint8_t* dst, int stride);
#endif
