// x86 variants of the block diff family and the x86 part of its init.
#pragma once
#include <cstdint>

#include "engine/dsp/block_diff.h"

namespace qv {

void sub_intra_8x8_mmx(const uint8_t* pred, const uint8_t* cur, int stride, int16_t* block);
void sub_pred_8x8_mmx(const uint8_t* pred, const uint8_t* cur, int stride, int16_t* block);
void add_intra_8x8_mmx(const uint8_t* pred, uint8_t* rec, int stride, const int16_t* block);
void add_pred_8x8_mmx(const uint8_t* pred, uint8_t* rec, int stride, const int16_t* block);
// Exactly equal to the MMX variants; chosen only where SSE2 and SSE4.1 are both present.
void sub_intra_8x8_sse41(const uint8_t* pred, const uint8_t* cur, int stride, int16_t* block);
void sub_pred_8x8_sse41(const uint8_t* pred, const uint8_t* cur, int stride, int16_t* block);
void add_intra_8x8_sse41(const uint8_t* pred, uint8_t* rec, int stride, const int16_t* block);
void add_pred_8x8_sse41(const uint8_t* pred, uint8_t* rec, int stride, const int16_t* block);

// Replaces the slots of d the features allow, lowest instruction set first.
void block_diff_init_x86(BlockDiffDsp* d, CpuFeatures features);

}  // namespace qv
