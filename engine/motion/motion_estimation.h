// Motion estimation driver: per-macroblock search and mode decision, intra-share report.
#pragma once
#include <cstdint>

#include "engine/common/macroblock.h"

struct EncoderContext;

// Cost at or below which a prediction is always accepted, and the margin over the
// macroblock's own deviation beyond which it is coded intra.
constexpr int MODE_DECISION_THRESHOLD = 512;

struct MotionReferences {
    const uint8_t* past_source;
    const uint8_t* past_reconstructed;
    const uint8_t* future_source;
    const uint8_t* future_reconstructed;
};

int estimate_motion(EncoderContext* ctx, const MotionReferences& refs, const uint8_t* current,
                    int fwd_range_h, int fwd_range_v, int bwd_range_h, int bwd_range_v);
void estimate_macroblock(EncoderContext* ctx, int x, int y, MacroblockInfo* record,
                         const MotionReferences& refs, const uint8_t* current, int fwd_range_h,
                         int fwd_range_v, int bwd_range_h, int bwd_range_v);
int fill_fixed_mode(EncoderContext* ctx, uint32_t mode);
