// x86 variants of the deinterlace family and the x86 part of its init.
#pragma once
#include <cstdint>

#include "engine/dsp/deinterlace.h"

namespace qv {

void blend_copy_luma_mmx(uint8_t* dst, const uint8_t* src, int width, int height);
void blend_copy_luma_sse(uint8_t* dst, const uint8_t* src, int width, int height);
void blend_copy_luma_sse2(uint8_t* dst, const uint8_t* src, int width, int height);

// Replaces the slots of d the features allow, lowest instruction set first.
void picture_copy_init_x86(PictureCopyDsp* d, CpuFeatures features);

}  // namespace qv
