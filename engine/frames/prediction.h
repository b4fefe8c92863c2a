// Motion-compensated prediction of a P or B picture from the half-sample reference planes.
#pragma once
#include "engine/common/macroblock.h"
#include "engine/common/sequence.h"
#include "engine/dsp/mc_kernels.h"
#include "engine/frames/frame_store.h"

namespace qv {

// Builds fs.prediction for every non-intra macroblock of mb_info from the reference slots.
void predict_picture(const FrameStore& fs, const SequenceParameters& s, const PictureParameters& p,
                     const McDsp& kernels, const MacroblockInfo* mb_info);

}  // namespace qv
