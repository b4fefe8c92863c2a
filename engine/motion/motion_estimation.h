// Motion estimation driver: per-macroblock search and mode decision, intra-share report.
#pragma once
#include <cstdint>

#include "engine/common/macroblock.h"
#include "engine/common/sequence.h"
#include "engine/motion/search.h"

namespace qv {

// Cost at or below which a prediction is always accepted, and the margin over the
// macroblock's own deviation beyond which it is coded intra.
constexpr int MODE_DECISION_THRESHOLD = 512;

struct MotionReferences {
    const uint8_t* past_source;
    const uint8_t* past_reconstructed;
    const uint8_t* future_source;
    const uint8_t* future_reconstructed;
    // Pictures (display order) from the past reference to the current picture and from the
    // current picture to the future reference; enhanced coding scales the last P picture's
    // vectors by them. A P picture's past distance is the anchor distance.
    int32_t past_distance = 0;
    int32_t future_distance = 0;
};

// Fills mb_info for the picture (I: all intra; P and B: searched against the references whose
// phase planes `planes` holds, the frame store's reference slots). Returns the intra share of a
// P picture when it is reported (see MotionSearch), else 0; -1 for an unknown picture type.
// Enhanced coding keeps quarter-size copies of the references between pictures: a reference's
// reconstruction must stay unchanged while it is one, and every anchor (I and P) must pass
// through here before it is coded.
int estimate_motion(MotionSearch& ms, const SequenceParameters& s, const PictureParameters& p,
                    uint8_t* const* planes, MacroblockInfo* mb_info, const MotionReferences& refs,
                    const uint8_t* current, int fwd_range_h, int fwd_range_v, int bwd_range_h,
                    int bwd_range_v);
void estimate_macroblock(const MotionSearch& ms, const SequenceParameters& s,
                         const PictureParameters& p, uint8_t* const* planes, int x, int y,
                         MacroblockInfo* record, const MotionReferences& refs,
                         const uint8_t* current, int fwd_range_h, int fwd_range_v, int bwd_range_h,
                         int bwd_range_v);
// Gives every macroblock the same mode without a search; returns the intra share, 0.
int fill_fixed_mode(MacroblockInfo* mb_info, int mb_count, uint32_t mode);

}  // namespace qv
