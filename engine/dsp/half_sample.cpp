// Half-sample plane builder (plain variant) and the choice of variant for a plane.
#include "engine/dsp/half_sample.h"

#if QV_HAVE_X86
#include "engine/dsp/x86/half_sample_x86.h"
#endif

#include <cstddef>

namespace qv {

void half_sample_planes_c(uint8_t* half_h, uint8_t* half_v, uint8_t* half_hv, const uint8_t* src,
                          int width, int height) {
    // The source is one flat array: the right neighbour of a row's last sample is the next
    // row's first, and the row below the last is the slack after the plane. The SIMD variants
    // read the same way, so all of them agree on every sample.
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t stride = static_cast<size_t>(width);
    for (size_t i = 0; i < count; ++i) {
        const int a = src[i];
        const int b = src[i + 1];
        const int c = src[i + stride];
        const int d = src[i + stride + 1];
        half_h[i] = static_cast<uint8_t>((a + b + 1) >> 1);
        half_v[i] = static_cast<uint8_t>((a + c + 1) >> 1);
        half_hv[i] = static_cast<uint8_t>((a + b + c + d + 2) >> 2);
    }
}

void half_sample_init(HalfSampleDsp* d, CpuFeatures features) {
    d->planes = half_sample_planes_c;
    d->planes_16 = half_sample_planes_c;
#if QV_HAVE_X86
    half_sample_init_x86(d, features);
#else
    (void)features;
#endif
}

}  // namespace qv
