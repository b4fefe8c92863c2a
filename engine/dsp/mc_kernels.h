// Motion-compensation block kernels: copy and rounded average of 8x8 and 16x16 blocks.
//
// Rules: `src` may be unaligned; `dst` of the 16x16 kernels is 16-byte aligned (SSE2 stores);
// both share `stride`. avg: dst = (src + dst + 1) >> 1. All variants give identical results.
//
// The field block predicts `rows` rows of `width` samples (16 or 8; one field of a macroblock)
// from a reference field at a half-sample vector: `stride` is the field's (two frame rows);
// half phases hx, hy (0 or 1) average the right and the lower neighbour, (a + b + 1) >> 1, or
// all four, (a + b + c + d + 2) >> 2; it reads width + hx columns and rows + hy rows; no
// alignment needed. All variants give identical results.
#pragma once
#include <cstdint>

#include "engine/common/cpu_features.h"

namespace qv {

using BlockCopyFn = void (*)(const uint8_t* src, uint8_t* dst, int stride);

void copy_8x8_c(const uint8_t* src, uint8_t* dst, int stride);
void avg_8x8_c(const uint8_t* src, uint8_t* dst, int stride);
void copy_16x16_c(const uint8_t* src, uint8_t* dst, int stride);
void avg_16x16_c(const uint8_t* src, uint8_t* dst, int stride);

using FieldBlockFn = void (*)(const uint8_t* src, uint8_t* dst, int stride, int width, int rows,
                              int hx, int hy);
void field_block_c(const uint8_t* src, uint8_t* dst, int stride, int width, int rows, int hx,
                   int hy);

// The slots of the family, one selected variant each.
struct McDsp {
    BlockCopyFn copy_8x8 = nullptr;
    BlockCopyFn avg_8x8 = nullptr;
    BlockCopyFn copy_16x16 = nullptr;
    BlockCopyFn avg_16x16 = nullptr;
    FieldBlockFn field_block = nullptr;
};

// Fills every slot with its plain variant, then lets each instruction set the features allow
// replace the slots it improves, lowest set first.
void mc_init(McDsp* d, CpuFeatures features);

}  // namespace qv
