// Block-matching kernels of motion estimation: SAD, bidirectional SAD, mean absolute deviation.
//
// Rules for every variant:
// - blocks are 16x16 unsigned 8-bit samples; every block of one call uses the same stride;
// - `cur` is 16-byte aligned and `stride` a multiple of 16 (the SSE2 variants load it aligned);
//   reference blocks (`ref`, `a`, `b`) may start at any address;
// - results are exact and lie in 0..65280; all variants return the same value.
#pragma once
#include <cstdint>

using Sad16x16Fn = int (*)(const uint8_t* ref, const uint8_t* cur, int stride);
using SadBidir16x16Fn = int (*)(const uint8_t* a, const uint8_t* b, const uint8_t* cur, int stride);
using MeanAbsDeviation16x16Fn = int (*)(const uint8_t* blk, int stride);

int sad_16x16_c(const uint8_t* ref, const uint8_t* cur, int stride);
int sad_16x16_bidir_c(const uint8_t* a, const uint8_t* b, const uint8_t* cur, int stride);
int mean_abs_deviation_16x16_c(const uint8_t* blk, int stride);

#if QV_HAVE_X86
int sad_16x16_mmx(const uint8_t* ref, const uint8_t* cur, int stride);
int sad_16x16_sse(const uint8_t* ref, const uint8_t* cur, int stride);
int sad_16x16_sse2(const uint8_t* ref, const uint8_t* cur, int stride);
int sad_16x16_bidir_mmx(const uint8_t* a, const uint8_t* b, const uint8_t* cur, int stride);
int sad_16x16_bidir_sse(const uint8_t* a, const uint8_t* b, const uint8_t* cur, int stride);
int sad_16x16_bidir_sse2(const uint8_t* a, const uint8_t* b, const uint8_t* cur, int stride);
int mean_abs_deviation_16x16_mmx(const uint8_t* blk, int stride);
int mean_abs_deviation_16x16_sse(const uint8_t* blk, int stride);
// Selected only with CPU_AVX2; built with a per-function target, so no extra compiler flags.
int sad_16x16_avx2(const uint8_t* ref, const uint8_t* cur, int stride);
#endif
