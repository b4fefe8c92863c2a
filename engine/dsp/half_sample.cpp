// Half-sample plane builder (plain variant) and the choice of variant for a plane.
#include "engine/dsp/half_sample.h"

#include <cstddef>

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

HalfSamplePlanesFn select_half_sample_planes(CpuFeatures features, int width, int height) {
#if QV_HAVE_X86
    // The SIMD variants step 8 samples at a time; SSE2 steps 16 with aligned row accesses, so
    // every row must start on a 16-byte boundary.
    if ((features & CPU_MMX) && width > 0 && width % 8 == 0) {
        // AVX2 gives the same samples with unaligned accesses, so it serves every such plane,
        // chroma rows that do not start on 16-byte boundaries included. Like the other AVX2
        // kernels it is taken only together with SSE2, so a limit that drops SSE2 drops it too.
        if ((features & CPU_SSE2) && (features & CPU_AVX2)) return half_sample_planes_avx2;
        if ((features & CPU_SSE2) && width % 16 == 0 && height % 16 == 0) {
            return half_sample_planes_sse2;
        }
        if (features & (CPU_SSE | CPU_SSE2)) return half_sample_planes_sse;
        return half_sample_planes_mmx;
    }
#else
    (void)features;
    (void)width;
    (void)height;
#endif
    return half_sample_planes_c;
}
