// Block difference and reconstruction kernels between 8x8 plane blocks and coefficient blocks.
//
// Rules: `pred`, `cur`/`rec` address the top-left sample of an 8x8 block with a shared stride;
// `block` holds 64 signed 16-bit values, raster order. The intra kernels ignore `pred`.
// Reconstruction clamps to 0..255 for any block values in -2048..2047. No alignment needed.
// All variants give identical results.
#pragma once
#include <cstdint>

#include "engine/common/cpu_features.h"

namespace qv {

using SubBlockFn = void (*)(const uint8_t* pred, const uint8_t* cur, int stride, int16_t* block);
using AddBlockFn = void (*)(const uint8_t* pred, uint8_t* rec, int stride, const int16_t* block);

void sub_intra_8x8_c(const uint8_t* pred, const uint8_t* cur, int stride, int16_t* block);
void sub_pred_8x8_c(const uint8_t* pred, const uint8_t* cur, int stride, int16_t* block);
void add_intra_8x8_c(const uint8_t* pred, uint8_t* rec, int stride, const int16_t* block);
void add_pred_8x8_c(const uint8_t* pred, uint8_t* rec, int stride, const int16_t* block);

// The slots of the family, one selected variant each.
struct BlockDiffDsp {
    SubBlockFn sub_intra_8x8 = nullptr;
    SubBlockFn sub_pred_8x8 = nullptr;
    AddBlockFn add_intra_8x8 = nullptr;
    AddBlockFn add_pred_8x8 = nullptr;
};

// Fills every slot with its plain variant, then lets each instruction set the features allow
// replace the slots it improves, lowest set first.
void block_diff_init(BlockDiffDsp* d, CpuFeatures features);

}  // namespace qv
