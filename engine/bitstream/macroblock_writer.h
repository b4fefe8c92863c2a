// Writers of the macroblock-layer syntax elements (variable-length codes of the standards).
#pragma once
#include <cstdint>

#include "engine/bitstream/bit_writer.h"
#include "engine/dsp/nonzero_mask.h"

namespace qv {

// A coefficient scan order and the raster-mask kernel that finds a block's coded coefficients.
struct BlockScan {
    const uint8_t* order;
    NonzeroMaskFn raster_mask;
};

// macroblock_address_increment, with macroblock_escape codes for n > 33 (n >= 1).
void put_address_increment(BitWriter* w, int n);
// macroblock_type for the picture type (1 I, 2 P, 3 B) and the MB_* mode bits.
void put_macroblock_type(BitWriter* w, int picture_coding_type, uint32_t mode);
// frame_motion_type values of a frame picture.
constexpr int FRAME_MOTION_FIELD = 1;
constexpr int FRAME_MOTION_FRAME = 2;
// The rest of macroblock_modes in a frame picture without frame_pred_frame_dct: frame_motion_type
// (2 bits) for a predicted macroblock, then dct_type (1 = field) for an intra or coded one.
void put_frame_macroblock_modes(BitWriter* w, uint32_t mode, int frame_motion_type, int dct_type);
// coded_block_pattern, 1..63.
void put_coded_block_pattern(BitWriter* w, int cbp);
// motion_code and motion_residual of one vector component difference (half-sample units).
void put_motion_component(BitWriter* w, int difference, int f_code);
// One coefficient: table code and sign, or escape in the syntax's format.
void put_run_level(BitWriter* w, int run, int level, int mpeg1_syntax);
// Intra block: DC differential against dc_predictor[component] (updated), AC codes, end of block.
void put_intra_block(BitWriter* w, const int16_t* level, int component, int32_t* dc_predictor,
                     int mpeg1_syntax, const BlockScan& scan);
// Non-intra block: first-coefficient code, run/level codes, end of block.
void put_non_intra_block(BitWriter* w, const int16_t* level, int mpeg1_syntax,
                         const BlockScan& scan);
// The same for a block whose non-zero levels are known to lie at the scan positions of `coded`
// (as nonzero_scan_mask gives them).
void put_non_intra_block(BitWriter* w, const int16_t* level, uint64_t coded, int mpeg1_syntax,
                         const BlockScan& scan);

}  // namespace qv
