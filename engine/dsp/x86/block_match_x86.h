// x86 variants of the block match family and the x86 part of its init.
#pragma once
#include <cstdint>

#include "engine/dsp/block_match.h"

namespace qv {

int sad_16x16_mmx(const uint8_t* ref, const uint8_t* cur, int stride);
int sad_16x16_sse(const uint8_t* ref, const uint8_t* cur, int stride);
int sad_16x16_sse2(const uint8_t* ref, const uint8_t* cur, int stride);
int sad_16x16_bidir_mmx(const uint8_t* a, const uint8_t* b, const uint8_t* cur, int stride);
int sad_16x16_bidir_sse(const uint8_t* a, const uint8_t* b, const uint8_t* cur, int stride);
int sad_16x16_bidir_sse2(const uint8_t* a, const uint8_t* b, const uint8_t* cur, int stride);
int mean_abs_deviation_16x16_mmx(const uint8_t* blk, int stride);
int mean_abs_deviation_16x16_sse(const uint8_t* blk, int stride);
int mean_abs_deviation_16x16_sse2(const uint8_t* blk, int stride);
// Selected only with CPU_AVX2; built with a per-function target, so no extra compiler flags.
int sad_16x16_avx2(const uint8_t* ref, const uint8_t* cur, int stride);
void sad_16x16_x4_sse2(const uint8_t* const* refs, const uint8_t* cur, int stride, int* costs);
// Selected only with CPU_AVX2; built with a per-function target, so no extra compiler flags.
void sad_16x16_x4_avx2(const uint8_t* const* refs, const uint8_t* cur, int stride, int* costs);
int sad_8x8_sse2(const uint8_t* a, const uint8_t* b, int stride);
int sad_16x8_sse2(const uint8_t* a, const uint8_t* b, int stride);
void sad_quadrants_16x16_sse2(const uint8_t* a, const uint8_t* b, int stride, int* sads);
void shrink_4x4_sse2(const uint8_t* src, int stride, uint8_t* dst, int n);
// Selected only with CPU_AVX2; built with a per-function target, so no extra compiler flags.
void shrink_4x4_avx2(const uint8_t* src, int stride, uint8_t* dst, int n);
// Selected only with CPU_SSE41; built with a per-function target, so no extra compiler flags.
void sad_4x4_row8_sse41(const uint8_t* ref, const uint8_t* cur, int stride, int* costs);

// Replaces the slots of d the features allow, lowest instruction set first.
void block_match_init_x86(BlockMatchDsp* d, CpuFeatures features);

}  // namespace qv
