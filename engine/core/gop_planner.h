// Adaptive GOP plan of enhanced coding: picture types as frames arrive, a new closed GOP at a
// scene cut or where the host asks for one, the pattern restarting there.
#pragma once
#include <cstdint>

#include "engine/common/picture.h"

namespace qv {

struct Encoder;

struct GopPlanner {
    int32_t active = 0;       // this stream is planned here (enhanced coding)
    int32_t pending = 0;      // frames held in the reorder queue since the last anchor
    int32_t last_anchor = 0;  // display index of the last anchor
    int32_t gop_i = 0;        // display index of the current GOP's I picture
    int32_t gop_start = 0;    // display index of the current GOP's first picture
    int32_t restarted = 1;    // the current GOP has no leading B pictures
    int32_t force_next = 0;   // the host asked for a GOP at the next frame
    int32_t scene_cuts = 1;   // a cut opens a GOP
    // Scene-cut detection: block means and a luminance histogram of the last frame.
    uint8_t* block_means = nullptr;  // one per macroblock
    int32_t* histogram = nullptr;
    int32_t have_previous = 0;
    double change_average = 0;  // recent block-mean change between neighbouring frames
    // What the plan did, for the host.
    int64_t cuts = 0;
    int64_t forced = 0;
};

// At open, after the sequence parameters: -1 when memory is short.
int gop_planner_open(Encoder* ctx);
void gop_planner_close(Encoder* ctx);
// One frame in display order: codes what the plan lets code now and holds the rest.
void gop_planner_feed(Encoder* ctx, const PlaneSet& picture);
// Codes the held frames at the end of the stream.
void gop_planner_finish(Encoder* ctx);

// The cut test on two frames' signatures, apart for tests: the mean change of the block means
// and the part of the samples whose histogram bin changed.
bool is_scene_cut(double block_change, double change_average, double histogram_change);

}  // namespace qv
