// Deinterlacing blend of the luminance plane (plain variant) and the whole-plane copy.
#include "engine/dsp/deinterlace.h"

#if QV_HAVE_X86
#include "engine/dsp/x86/deinterlace_x86.h"
#endif

#include <cstring>

namespace qv {

void blend_copy_luma_c(uint8_t* dst, const uint8_t* src, int width, int height) {
    // The two bottom rows have no row below them to filter with; they pass unchanged.
    const int filtered_rows = height > 2 ? height - 2 : 0;
    const size_t stride = static_cast<size_t>(width);
    for (int y = 0; y < filtered_rows; ++y) {
        const uint8_t* t = src + y * stride;
        const uint8_t* m = t + stride;
        const uint8_t* n = m + stride;
        uint8_t* out = dst + y * stride;
        for (int x = 0; x < width; ++x) {
            out[x] = static_cast<uint8_t>((t[x] + 2 * m[x] + n[x]) >> 2);
        }
    }
    const int copied_rows = height - filtered_rows;
    if (copied_rows > 0 && width > 0) {
        std::memcpy(dst + filtered_rows * stride, src + filtered_rows * stride,
                    static_cast<size_t>(copied_rows) * stride);
    }
}

void copy_plane_c(uint8_t* dst, const uint8_t* src, size_t bytes) {
    if (bytes > 0) std::memcpy(dst, src, bytes);
}

void picture_copy_init(PictureCopyDsp* d, CpuFeatures features) {
    d->blend_copy_luma = blend_copy_luma_c;
    d->blend_copy_chroma = blend_copy_luma_c;
    d->copy_plane = copy_plane_c;
#if QV_HAVE_X86
    picture_copy_init_x86(d, features);
#else
    (void)features;
#endif
}

}  // namespace qv
