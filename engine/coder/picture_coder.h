// Picture coder: picture header, one slice per macroblock row, every macroblock's coding.
#pragma once
#include <cstdint>

#include "engine/bitstream/bit_writer.h"
#include "engine/common/macroblock.h"
#include "engine/common/picture.h"
#include "engine/common/sequence.h"
#include "engine/dsp/kernels.h"
#include "engine/ratecontrol/rate_control.h"

namespace qv {

// What one picture is coded from and into. The macroblock records come from motion estimation
// (modes and vectors) and receive the quantisers, coded block patterns and skips.
struct PictureCoding {
    const SequenceParameters& s;
    const PictureParameters& p;
    const KernelTable& kernels;
    const QuantTables* quant;
    BitWriter* w;
    RateControlState* rc;
    MacroblockInfo* mb_info;
    int picture_index;  // in coding order
    PlaneSet current;
    PlaneSet prediction;          // of a P or B picture
    PlaneSet forward_reference;   // the reconstructed references, which a macroblock coded
    PlaneSet backward_reference;  // cheaply to keep the buffer copies
    PlaneSet reconstruction;  // empty: the picture is not reconstructed
    int16_t* levels;          // 32-byte aligned scratch macroblocks
    int16_t* coef;
    // Enhanced coding: every level of a block chosen by a rate-distortion path search, instead of
    // the cheap stepping down and dropping of trailing ones.
    int rd_trellis = 0;
    // Enhanced coding at the highest quality: each macroblock of a P or B picture coded in every
    // mode its record's vectors allow (and skipped where a B picture may), kept in the one of
    // least squared error plus lambda times bits. Its predictions are formed from the
    // references' phase planes (PHASE_PLANES_PER_REFERENCE entries each).
    int rd_mode_decision = 0;
    uint8_t* const* forward_planes = nullptr;
    uint8_t* const* backward_planes = nullptr;
};

// Codes the picture: rate control's target and vbv_delay, the header, the slices, and the
// stuffing rate control asks for.
void code_picture(const PictureCoding& coding);

// Rebuilds the non-intra macroblock at luminance position (x, y) into `reconstruction` from its
// levels and `prediction`: coded blocks are dequantised, inverse transformed and added to the
// prediction; blocks outside the CBP take the prediction unchanged, which is what the full path
// gives for them. `coef` is a 32-byte aligned scratch macroblock.
void reconstruct_non_intra_macroblock(const KernelTable& k, const QuantTables* quant, int width,
                                      const PlaneSet& prediction, const PlaneSet& reconstruction,
                                      int x, int y, const int16_t* levels, int16_t* coef, int q,
                                      int cbp);

}  // namespace qv
