// x86 variants of the mc kernels family and the x86 part of its init.
#pragma once
#include <cstdint>

#include "engine/dsp/mc_kernels.h"

namespace qv {

void copy_8x8_mmx(const uint8_t* src, uint8_t* dst, int stride);
void avg_8x8_mmx(const uint8_t* src, uint8_t* dst, int stride);
void avg_8x8_sse(const uint8_t* src, uint8_t* dst, int stride);
void copy_16x16_mmx(const uint8_t* src, uint8_t* dst, int stride);
void copy_16x16_sse2(const uint8_t* src, uint8_t* dst, int stride);
void avg_16x16_mmx(const uint8_t* src, uint8_t* dst, int stride);
void avg_16x16_sse(const uint8_t* src, uint8_t* dst, int stride);
void avg_16x16_sse2(const uint8_t* src, uint8_t* dst, int stride);

// Replaces the slots of d the features allow, lowest instruction set first.
void field_block_sse2(const uint8_t* src, uint8_t* dst, int stride, int width, int rows, int hx,
                      int hy);

void mc_init_x86(McDsp* d, CpuFeatures features);

}  // namespace qv
