// Motion-compensated prediction of a P or B picture, or of one macroblock, from the half-sample
// reference planes.
#pragma once
#include <cstdint>

#include "engine/common/macroblock.h"
#include "engine/common/picture.h"
#include "engine/common/sequence.h"
#include "engine/dsp/mc_kernels.h"
#include "engine/frames/frame_store.h"

namespace qv {

// The half-sample phase planes of one reference: Y, Cb, Cr with phases 0..3 each (12 entries,
// component-major, as the frame store keeps its reference slots).
constexpr int PHASE_PLANES_PER_REFERENCE = 12;

// The phase planes of the frame store's reference slot that holds this reconstruction.
uint8_t* const* reference_phase_planes(const FrameStore& fs, const PlaneSet& reference);

struct PredictionReferences {
    uint8_t* const* forward = nullptr;
    uint8_t* const* backward = nullptr;
};

// Whether the 16 x 16 block a half-sample vector designates from luminance position (x, y), its
// half-sample neighbours included, lies inside a picture of width x height samples: decoders
// do not agree on samples outside it.
bool vector_inside(MotionVector v, int x, int y, int width, int height);

// Writes the prediction of the macroblock at luminance position (x, y) into `prediction` (of
// luminance width `width`) for `mode`'s directions: forward in P pictures whatever the mode
// (a skipped or no-motion macroblock carries no MB_FORWARD but still uses the zero vector),
// the rounded average of both when both are set.
void predict_macroblock(const McDsp& mc, const PredictionReferences& refs,
                        const PlaneSet& prediction, int width, int x, int y, uint32_t mode,
                        bool p_picture, MotionVector forward, MotionVector backward);

// Writes the field prediction of the macroblock at luminance position (x, y) from one
// reference's phase planes: each field r of the macroblock from the reference field select[r]
// with the field vector mv[r] (vertical in half-samples of field rows).
void predict_field_macroblock(const McDsp& mc, uint8_t* const* planes, const PlaneSet& prediction,
                              int width, int x, int y, const MotionVector (&mv)[2],
                              const int32_t (&select)[2]);

// The prediction a record describes, frame or field: predict_macroblock's, or the field
// prediction of its one direction.
void predict_record(const McDsp& mc, const PredictionReferences& refs, const PlaneSet& prediction,
                    int width, int x, int y, bool p_picture, const MacroblockInfo& mb);

// Builds fs.prediction for every non-intra macroblock of mb_info from the reference slots.
void predict_picture(const FrameStore& fs, const SequenceParameters& s, const PictureParameters& p,
                     const McDsp& kernels, const MacroblockInfo* mb_info);

}  // namespace qv
