// Picture sequencing: picture type, display position, GOP headers and the order of coding steps.
#pragma once
#include "engine/common/picture.h"
#include "engine/common/sequence.h"

namespace qv {

struct Encoder;

// Codes one picture, the next in coding order (gop_start gives its GOP).
int encode_picture(Encoder* ctx, const PlaneSet& picture);

}  // namespace qv
