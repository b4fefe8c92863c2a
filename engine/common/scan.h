// Coefficient scan orders of the standards.
#pragma once
#include <cstdint>

namespace qv {

// Zig-zag scan: entry i is the raster index of the i-th coefficient in scan order.
extern const uint8_t ZIGZAG_SCAN[64];
// Alternate scan.
extern const uint8_t ALTERNATE_SCAN[64];

}  // namespace qv
