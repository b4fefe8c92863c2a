// Picture sequencing: picture type, display position, GOP headers and the order of coding steps.
#pragma once
#include "engine/common/picture.h"
#include "engine/common/sequence.h"

namespace qv {

struct Encoder;

// Codes one picture, the next in coding order (gop_start gives its GOP).
int encode_picture(Encoder* ctx, const PlaneSet& picture);

// What an adaptive plan (gop_planner.h) decided for one picture: its type, where it is shown,
// which GOP it belongs to and, for an I picture, the GOP it opens.
struct PictureRole {
    int type = PICTURE_I;
    int display = 0;          // display index from 0 at the first picture
    int gop_display = 0;      // display index of the first picture of its GOP
    int past_distance = 0;    // pictures from the past reference (display order)
    int future_distance = 0;  // pictures to the future reference (B pictures)
    int backward_only = 0;    // a B picture shown before the I picture of a closed GOP
    // I pictures: the GOP they open.
    int closed = 0;
    int sequence_header = 0;
    int p_count = 0, b_count = 0;  // its P and B pictures, for the budget
    // Anchors coded from a reorder queue entry: the entry was blended when it was queued.
    int from_queue = 0;
};

// Codes one picture, the next in coding order, as the role says.
int encode_picture_as(Encoder* ctx, const PlaneSet& picture, const PictureRole& role);

}  // namespace qv
