// Block difference and reconstruction kernels between 8x8 plane blocks and coefficient blocks.
//
// Rules: `pred`, `cur`/`rec` address the top-left sample of an 8x8 block with a shared stride;
// `block` holds 64 signed 16-bit values, raster order. The intra kernels ignore `pred`.
// Reconstruction clamps to 0..255 for any block values in -2048..2047. No alignment needed.
// All variants give identical results.
#pragma once
#include <cstdint>

using SubBlockFn = void (*)(const uint8_t* pred, const uint8_t* cur, int stride, int16_t* block);
using AddBlockFn = void (*)(const uint8_t* pred, uint8_t* rec, int stride, const int16_t* block);

void sub_intra_8x8_c(const uint8_t* pred, const uint8_t* cur, int stride, int16_t* block);
void sub_pred_8x8_c(const uint8_t* pred, const uint8_t* cur, int stride, int16_t* block);
void add_intra_8x8_c(const uint8_t* pred, uint8_t* rec, int stride, const int16_t* block);
void add_pred_8x8_c(const uint8_t* pred, uint8_t* rec, int stride, const int16_t* block);

#if QV_HAVE_X86
void sub_intra_8x8_mmx(const uint8_t* pred, const uint8_t* cur, int stride, int16_t* block);
void sub_pred_8x8_mmx(const uint8_t* pred, const uint8_t* cur, int stride, int16_t* block);
void add_intra_8x8_mmx(const uint8_t* pred, uint8_t* rec, int stride, const int16_t* block);
void add_pred_8x8_mmx(const uint8_t* pred, uint8_t* rec, int stride, const int16_t* block);
// Exactly equal to the MMX variants; chosen only where SSE2 and SSE4.1 are both present.
void sub_intra_8x8_sse41(const uint8_t* pred, const uint8_t* cur, int stride, int16_t* block);
void sub_pred_8x8_sse41(const uint8_t* pred, const uint8_t* cur, int stride, int16_t* block);
void add_intra_8x8_sse41(const uint8_t* pred, uint8_t* rec, int stride, const int16_t* block);
void add_pred_8x8_sse41(const uint8_t* pred, uint8_t* rec, int stride, const int16_t* block);
#endif
