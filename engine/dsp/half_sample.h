// Half-sample plane kernels: the horizontal, vertical and diagonal interpolations of a plane.
//
// Rules: the source is read as one flat array of width*height samples (stride = width) plus one
// row of slack after it; the sample after a row's last is the next row's first. Phase planes
// hold width*height samples. SSE2 needs width a multiple of 16 and 16-byte aligned rows; the
// SSE and MMX variants need width a multiple of 8; AVX2 reads and writes unaligned, so it takes
// any row length. All variants give identical results.
#pragma once
#include <cstdint>

#include "engine/common/cpu_features.h"

using HalfSamplePlanesFn = void (*)(uint8_t* half_h, uint8_t* half_v, uint8_t* half_hv,
                                    const uint8_t* src, int width, int height);

void half_sample_planes_c(uint8_t* half_h, uint8_t* half_v, uint8_t* half_hv, const uint8_t* src,
                          int width, int height);
#if QV_HAVE_X86
void half_sample_planes_mmx(uint8_t* half_h, uint8_t* half_v, uint8_t* half_hv,
                            const uint8_t* src, int width, int height);
void half_sample_planes_sse(uint8_t* half_h, uint8_t* half_v, uint8_t* half_hv,
                            const uint8_t* src, int width, int height);
void half_sample_planes_sse2(uint8_t* half_h, uint8_t* half_v, uint8_t* half_hv,
                             const uint8_t* src, int width, int height);
// Selected only with CPU_AVX2; built with a per-function target, so no extra compiler flags.
void half_sample_planes_avx2(uint8_t* half_h, uint8_t* half_v, uint8_t* half_hv,
                             const uint8_t* src, int width, int height);
#endif

// The variant for a plane of this size on a processor with these features.
HalfSamplePlanesFn select_half_sample_planes(CpuFeatures features, int width, int height);
