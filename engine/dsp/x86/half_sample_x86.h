// x86 variants of the half sample family and the x86 part of its init.
#pragma once
#include <cstdint>

#include "engine/dsp/half_sample.h"

namespace qv {

void half_sample_planes_mmx(uint8_t* half_h, uint8_t* half_v, uint8_t* half_hv, const uint8_t* src,
                            int width, int height);
void half_sample_planes_sse(uint8_t* half_h, uint8_t* half_v, uint8_t* half_hv, const uint8_t* src,
                            int width, int height);
void half_sample_planes_sse2(uint8_t* half_h, uint8_t* half_v, uint8_t* half_hv, const uint8_t* src,
                             int width, int height);
// Selected only with CPU_AVX2; built with a per-function target, so no extra compiler flags.
void half_sample_planes_avx2(uint8_t* half_h, uint8_t* half_v, uint8_t* half_hv, const uint8_t* src,
                             int width, int height);

// Replaces the slots of d the features allow, lowest instruction set first.
void half_sample_init_x86(HalfSampleDsp* d, CpuFeatures features);

}  // namespace qv
