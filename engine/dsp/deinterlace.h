// Deinterlacing blend (vertical 1-2-1 filter) applied while copying luminance, and the plane copy.
//
// Rules: width = stride, a multiple of 16; rows height-2 and height-1 are copied unfiltered.
// Variants round differently: plain (t + 2m + n) >> 2; mmx (t>>2) + (n>>2) + (m>>1);
// sse and sse2 avg(avg(t, n), m) with avg(p, q) = (p + q + 1) >> 1. The chrominance blend is
// the same filter for planes of any width (the chroma planes need not be a multiple of 16
// wide); it has the plain variant only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/common/cpu_features.h"

namespace qv {

using BlendCopyLumaFn = void (*)(uint8_t* dst, const uint8_t* src, int width, int height);
using CopyPlaneFn = void (*)(uint8_t* dst, const uint8_t* src, size_t bytes);

void blend_copy_luma_c(uint8_t* dst, const uint8_t* src, int width, int height);
void copy_plane_c(uint8_t* dst, const uint8_t* src, size_t bytes);

// The slots of the family, one selected variant each.
struct PictureCopyDsp {
    BlendCopyLumaFn blend_copy_luma = nullptr;
    BlendCopyLumaFn blend_copy_chroma = nullptr;
    CopyPlaneFn copy_plane = nullptr;
};

// Fills every slot with its plain variant, then lets each instruction set the features allow
// replace the slots it improves, lowest set first.
void picture_copy_init(PictureCopyDsp* d, CpuFeatures features);

}  // namespace qv
