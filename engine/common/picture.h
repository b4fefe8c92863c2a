// A 4:2:0 picture as three planes of unsigned 8-bit samples, each with stride equal to its width.
#pragma once
#include <cstdint>

namespace qv {

struct PlaneSet {
    uint8_t* y = nullptr;
    uint8_t* cb = nullptr;
    uint8_t* cr = nullptr;
};

}  // namespace qv
