// The half-sample formulas for one sample, used by the vector variants for a plane's last samples.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qv {

// Fills phases 1 to 3 at flat positions first..count-1 (src read flat, next row at +width).
inline void half_sample_tail(uint8_t* half_h, uint8_t* half_v, uint8_t* half_hv, const uint8_t* src,
                             size_t width, size_t first, size_t count) {
    for (size_t i = first; i < count; ++i) {
        const int s = src[i], right = src[i + 1], below = src[i + width];
        const int diagonal = src[i + width + 1];
        half_h[i] = static_cast<uint8_t>((s + right + 1) >> 1);
        half_v[i] = static_cast<uint8_t>((s + below + 1) >> 1);
        half_hv[i] = static_cast<uint8_t>((s + right + below + diagonal + 2) >> 2);
    }
}

}  // namespace qv
