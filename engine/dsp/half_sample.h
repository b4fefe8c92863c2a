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

namespace qv {

using HalfSamplePlanesFn = void (*)(uint8_t* half_h, uint8_t* half_v, uint8_t* half_hv,
                                    const uint8_t* src, int width, int height);

void half_sample_planes_c(uint8_t* half_h, uint8_t* half_v, uint8_t* half_hv, const uint8_t* src,
                          int width, int height);

// The slots of the family, one selected variant each.
struct HalfSampleDsp {
    HalfSamplePlanesFn planes = nullptr;     // width a multiple of 8
    HalfSamplePlanesFn planes_16 = nullptr;  // width and height multiples of 16, rows aligned
};

// The slot for a plane of this size: the plain variant where neither slot's rule holds.
inline HalfSamplePlanesFn half_sample_for(const HalfSampleDsp& d, int width, int height) {
    if (width <= 0 || width % 8 != 0) return half_sample_planes_c;
    return width % 16 == 0 && height % 16 == 0 ? d.planes_16 : d.planes;
}

// Fills every slot with its plain variant, then lets each instruction set the features allow
// replace the slots it improves, lowest set first.
void half_sample_init(HalfSampleDsp* d, CpuFeatures features);

}  // namespace qv
