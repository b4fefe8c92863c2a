// One picture's macroblock coding as the picture coder and the mode decision's trials share it:
// where the blocks lie, the syntax state, what every macroblock is coded with, and the steps.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/bitstream/bit_writer.h"
#include "engine/bitstream/macroblock_writer.h"
#include "engine/coder/picture_coder.h"
#include "engine/coder/rd_quantise.h"
#include "engine/common/macroblock.h"
#include "engine/common/picture.h"
#include "engine/common/sequence.h"
#include "engine/dsp/kernels.h"
#include "engine/frames/prediction.h"
#include "engine/ratecontrol/rate_control.h"

namespace qv {

// Where the blocks of a macroblock lie in every plane set of a picture: the macroblock's luma
// and chroma offsets plus fixed offsets of Y0..Y3, so no block pointer is formed from scratch.
struct BlockLayout {
    ptrdiff_t luma[LUMA_BLOCKS_PER_MACROBLOCK];
    int luma_stride;
    int chroma_stride;
};

// A macroblock's luma and chroma offsets in every plane set of the picture.
struct MacroblockOrigin {
    ptrdiff_t luma;
    ptrdiff_t chroma;
};

// Predictors a slice resets: DC of each component, forward and backward vectors.
struct SliceState {
    int32_t dc_predictor[3] = {};
    MotionVector mv_predictor[2];  // forward, backward
    // The predictors of the bottom field's vectors (the standard's PMV[1][s]), frame units;
    // frame vectors set them with the others.
    MotionVector field_predictor[2];
};

// What the macroblock syntax of one picture is written with.
struct SyntaxContext {
    BitWriter* w;
    const SequenceParameters& s;
    const PictureParameters& p;
    BlockScan scan;
    SliceState slice;
};

// What every macroblock of one picture is coded with.
struct PictureContext {
    const PictureCoding& pc;
    // The slots are filled at open and stay put while a picture is coded; a local copy is not
    // reloaded after every kernel call.
    const KernelTable k;
    const BlockLayout layout;
    const bool prune;
    const bool reconstruct;
    const int dc_precision;
    const bool rd_quantise;  // enhanced coding chooses levels for rate and distortion
    const RdEffort rd_effort;
    const uint8_t* scan;
    // The non-intra matrix's smallest weight where blocks certain to be zero skip the transform
    // (enhanced coding); 0 transforms every block.
    const int zero_block_weight;
    // Each macroblock of a P or B picture tried in every candidate mode (see PictureCoding).
    const bool mode_decision;
    const PredictionReferences references;
    // Frame pictures of an interlaced sequence: each macroblock's luminance blocks by frame
    // (layout) or by field (field_layout: each block of one field's rows), as dct_type says.
    const bool field_dct;
    const BlockLayout field_layout;
};

inline const BlockLayout& layout_of(const PictureContext& c, const MacroblockInfo& mb) {
    return mb.dct_type ? c.field_layout : c.layout;
}

// The place of a macroblock and the skip run before it.
struct MacroblockPlace {
    MacroblockInfo* row_info;
    int col, n;
    MacroblockOrigin at;
};

// What a macroblock's coding changes outside the bit writer's bytes, to take it back.
struct CoderSnapshot {
    BitWriter writer;
    SliceState slice;
    int32_t last_quantiser, quantiser_sum;
    uint32_t mode;
    int increment, q_cur;
};

inline CoderSnapshot take_snapshot(const PictureCoding& pc, const SyntaxContext& syntax,
                                   const MacroblockInfo& mb, int increment, int q_cur) {
    return {*pc.w,     syntax.slice, pc.rc->last_quantiser, pc.rc->quantiser_sum, mb.mode,
            increment, q_cur};
}

inline void restore_snapshot(const PictureCoding& pc, SyntaxContext* syntax, MacroblockInfo& mb,
                             const CoderSnapshot& s, int* increment, int* q_cur) {
    *pc.w = s.writer;
    syntax->slice = s.slice;
    pc.rc->last_quantiser = s.last_quantiser;
    pc.rc->quantiser_sum = s.quantiser_sum;
    mb.mode = s.mode;
    *increment = s.increment;
    *q_cur = s.q_cur;
}

// A B-picture macroblock with no coefficients inside its row is skipped when a decoder would
// rebuild the same prediction from the previous macroblock's type and the vector predictors.
bool can_skip(const SliceState& slice, const MacroblockInfo& mb, const MacroblockInfo& prev);

// One macroblock at quantiser q: transform, quantisation, reconstruction, then skipped or
// written; with no_coefficients (a skip-mode picture) none of the first three. A trial transforms
// every block, keeps intra levels plain and reconstructs nothing: the coefficients stay for its
// squared error.
void code_at_quantiser(const PictureContext& c, SyntaxContext* syntax, const MacroblockPlace& at,
                       int q, bool no_coefficients, bool trial, int* increment, int* q_cur);

// The reconstruction of a non-intra macroblock from its prediction and levels (pattern cbp).
void reconstruct_inter_macroblock(const KernelTable& k, const QuantTables* quant,
                                  const BlockLayout& l, const PlaneSet& pred, const PlaneSet& rec,
                                  MacroblockOrigin at, const int16_t* levels, int16_t* coef, int q,
                                  int cbp);

// Enhanced coding at the highest quality: the macroblock tried in every candidate mode at
// quantiser q, taken back each time, then coded for real in the mode of the least squared
// error plus lambda times bits.
void code_decided(const PictureContext& c, SyntaxContext* syntax, const MacroblockPlace& at, int q,
                  int* increment, int* q_cur);

}  // namespace qv
