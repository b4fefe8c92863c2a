// Picture sequencing: picture type, display position, GOP headers and the order of coding steps.
#pragma once
#include "engine/frames/frame_store.h"

namespace qv {

struct Encoder;

// Coding-order index of the I picture of the GOP containing display index n + M - 1.
int gop_start(int n, int gop_size, int anchor_distance);
int encode_picture(Encoder* ctx, const PlaneSet& picture);

}  // namespace qv
