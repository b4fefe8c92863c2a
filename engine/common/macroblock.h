// Per-macroblock decision record: prediction mode, vectors, quantiser, coded blocks, activity.
#pragma once
#include <cstdint>

namespace qv {

// Vector in half-sample units of the luminance plane, relative to the macroblock's position.
struct MotionVector {
    int32_t x = 0;
    int32_t y = 0;
};

inline bool operator==(const MotionVector& a, const MotionVector& b) {
    return a.x == b.x && a.y == b.y;
}

// The half-sample plane a vector (x, y) selects: (y & 1) * 2 + (x & 1).
constexpr int PHASE_FULL = 0;
constexpr int PHASE_HALF_H = 1;
constexpr int PHASE_HALF_V = 2;
constexpr int PHASE_HALF_HV = 3;

// Bits of MacroblockInfo::mode (the macroblock_type flags of the standards).
constexpr uint32_t MB_INTRA = 1;
constexpr uint32_t MB_PATTERN = 2;
constexpr uint32_t MB_BACKWARD = 4;
constexpr uint32_t MB_FORWARD = 8;
constexpr uint32_t MB_QUANT = 16;

// Blocks of a 4:2:0 macroblock: Y0..Y3, Cb, Cr.
constexpr int BLOCKS_PER_MACROBLOCK = 6;
constexpr int LUMA_BLOCKS_PER_MACROBLOCK = 4;  // Y0..Y3 come first

// The coded_block_pattern bit of block 0..5: Y0 is the most significant, Cr the least.
constexpr int cbp_bit(int block) {
    return 1 << (BLOCKS_PER_MACROBLOCK - 1 - block);
}

struct MacroblockInfo {
    uint32_t mode;
    int32_t quantiser;
    int32_t coded_block_pattern;  // bit 5 = Y0 ... bit 0 = Cr
    int32_t skipped;
    MotionVector forward_mv;
    MotionVector backward_mv;
    double activity;
    // Frame pictures of an interlaced sequence: 1 where the luminance blocks are transformed
    // by field (each block of one field's rows), 0 by frame.
    int32_t dct_type;
    // 1 where the macroblock predicts each field on its own (frame_motion_type field; its one
    // direction, forward or backward): field_mv[direction][r] predicts the macroblock's top
    // (r = 0) or bottom field's rows from the reference field field_select[direction][r]
    // (0 top, 1 bottom); vertical components in half-samples of field rows.
    int32_t field_motion;
    MotionVector field_mv[2][2];
    int32_t field_select[2][2];
};
static_assert(sizeof(MacroblockInfo) == 96, "record layout");

// Bytes the mb_info array reserves per macroblock.
constexpr int MB_INFO_BYTES_PER_MB = 96;

}  // namespace qv
