// Field motion of a macroblock in a frame picture of an interlaced sequence: each of its fields
// predicted on its own from either field of the reference.
#pragma once
#include <cstdint>

#include "engine/common/macroblock.h"
#include "engine/dsp/block_match.h"

namespace qv {

struct FieldMotion {
    MotionVector mv[2];  // top, bottom field; vertical in half-samples of field rows
    int32_t select[2];   // the reference field of each: 0 top, 1 bottom
    int cost;            // the SAD of both, INT32_MAX where no position lies inside
};

// The field vectors near the frame vector `frame_mv` (either reference field, a whole field row
// and half a sample either way) of the macroblock at (x, y) of a w x h picture `cur`, against
// one reference's full-sample and horizontal half-sample luminance planes.
FieldMotion search_field_motion(const BlockMatchDsp& k, const uint8_t* full, const uint8_t* half_h,
                                const uint8_t* cur, int w, int h, int x, int y,
                                MotionVector frame_mv);

// Whether field vectors predict luminance and chrominance from inside the reference (decoders
// do not agree on samples outside it).
bool field_vectors_inside(const FieldMotion& f, int w, int h, int x, int y);

}  // namespace qv
