// Motion-compensated prediction: copies and averages blocks of the half-sample reference planes
// into the prediction planes, macroblock by macroblock.
#include "engine/frames/prediction.h"

#include <cstddef>

namespace qv {

namespace {

constexpr int MB_SIZE = 16;
constexpr int PHASES = 4;

// Phase index of a half-sample vector and its whole-sample offset from the block's own
// position; >> rounds towards minus infinity, so -3 gives offset -2 with the phase bit set.
inline int phase_of(int vx, int vy) {
    return (vy & 1) * 2 + (vx & 1);
}

inline ptrdiff_t offset_of(int vx, int vy, int stride) {
    return static_cast<ptrdiff_t>(vy >> 1) * stride + (vx >> 1);
}

// One direction's copy or average into the macroblock at luma and chroma offsets of the
// prediction planes.
void predict_direction(uint8_t* const* planes, BlockCopyFn luma_op, BlockCopyFn chroma_op,
                       const PlaneSet& prediction, int width, ptrdiff_t luma, ptrdiff_t chroma,
                       MotionVector mv) {
    const int chroma_width = width / 2;
    luma_op(planes[phase_of(mv.x, mv.y)] + luma + offset_of(mv.x, mv.y, width), prediction.y + luma,
            width);
    // Chroma vectors are the luminance vector halved, truncating towards zero.
    const int cx = mv.x / 2, cy = mv.y / 2;
    const int phase = phase_of(cx, cy);
    const ptrdiff_t source = chroma + offset_of(cx, cy, chroma_width);
    chroma_op(planes[PHASES + phase] + source, prediction.cb + chroma, chroma_width);
    chroma_op(planes[2 * PHASES + phase] + source, prediction.cr + chroma, chroma_width);
}

// Rows of one field of a block (bw x bh samples, the frame's stride) from a reference field of a
// full-sample plane, at a half-sample field vector.
void predict_field_rows(const McDsp& mc, const uint8_t* full, uint8_t* dst, int stride, int bw,
                        int bh, int x, int field_row, int parity, int select, MotionVector v) {
    const uint8_t* src = full +
                         (2 * static_cast<ptrdiff_t>(field_row + (v.y >> 1)) + select) * stride +
                         x + (v.x >> 1);
    uint8_t* out = dst + (2 * static_cast<ptrdiff_t>(field_row) + parity) * stride + x;
    mc.field_block(src, out, 2 * stride, bw, bh, v.x & 1, v.y & 1);
}

}  // namespace

void predict_field_macroblock(const McDsp& mc, uint8_t* const* planes, const PlaneSet& prediction,
                              int width, int x, int y, const MotionVector (&mv)[2],
                              const int32_t (&select)[2]) {
    const int chroma_width = width / 2;
    for (int r = 0; r < 2; ++r) {
        const MotionVector v = mv[r];
        predict_field_rows(mc, planes[PHASE_FULL], prediction.y, width, MB_SIZE, MB_SIZE / 2, x,
                           y / 2, r, select[r], v);
        // Chroma field vectors are the luminance ones halved, truncating towards zero.
        const MotionVector c{v.x / 2, v.y / 2};
        predict_field_rows(mc, planes[PHASES + PHASE_FULL], prediction.cb, chroma_width,
                           MB_SIZE / 2, MB_SIZE / 4, x / 2, y / 4, r, select[r], c);
        predict_field_rows(mc, planes[2 * PHASES + PHASE_FULL], prediction.cr, chroma_width,
                           MB_SIZE / 2, MB_SIZE / 4, x / 2, y / 4, r, select[r], c);
    }
}

void predict_record(const McDsp& mc, const PredictionReferences& refs, const PlaneSet& prediction,
                    int width, int x, int y, bool p_picture, const MacroblockInfo& mb) {
    if (!mb.field_motion) {
        predict_macroblock(mc, refs, prediction, width, x, y, mb.mode, p_picture, mb.forward_mv,
                           mb.backward_mv);
        return;
    }
    const int d = (mb.mode & MB_BACKWARD) ? 1 : 0;
    predict_field_macroblock(mc, d ? refs.backward : refs.forward, prediction, width, x, y,
                             mb.field_mv[d], mb.field_select[d]);
}

uint8_t* const* reference_phase_planes(const FrameStore& fs, const PlaneSet& reference) {
    const bool first = fs.reference_planes[reference_plane_index(0, 0, PHASE_FULL)] == reference.y;
    return fs.reference_planes + reference_plane_index(first ? 0 : 1, 0, PHASE_FULL);
}

bool vector_inside(MotionVector v, int x, int y, int width, int height) {
    const int left = x + (v.x >> 1), top = y + (v.y >> 1);
    return left >= 0 && top >= 0 && left + MB_SIZE - 1 + (v.x & 1) < width &&
           top + MB_SIZE - 1 + (v.y & 1) < height;
}

void predict_macroblock(const McDsp& mc, const PredictionReferences& refs,
                        const PlaneSet& prediction, int width, int x, int y, uint32_t mode,
                        bool p_picture, MotionVector forward, MotionVector backward) {
    const ptrdiff_t luma = static_cast<ptrdiff_t>(y) * width + x;
    const ptrdiff_t chroma = static_cast<ptrdiff_t>(y / 2) * (width / 2) + x / 2;
    const bool from_forward = p_picture || (mode & MB_FORWARD);
    if (from_forward)
        predict_direction(refs.forward, mc.copy_16x16, mc.copy_8x8, prediction, width, luma, chroma,
                          forward);
    if (mode & MB_BACKWARD) {
        predict_direction(refs.backward, from_forward ? mc.avg_16x16 : mc.copy_16x16,
                          from_forward ? mc.avg_8x8 : mc.copy_8x8, prediction, width, luma, chroma,
                          backward);
    }
}

void predict_picture(const FrameStore& fs, const SequenceParameters& s, const PictureParameters& p,
                     const McDsp& kernels, const MacroblockInfo* mb_info) {
    const int width = s.coded_width;
    const bool p_picture = p.picture_coding_type == PICTURE_P;
    const PredictionReferences refs{reference_phase_planes(fs, fs.older_reference),
                                    reference_phase_planes(fs, fs.newer_reference)};
    const MacroblockInfo* mb = mb_info;
    for (int y = 0; y < s.coded_height; y += MB_SIZE) {
        for (int x = 0; x < width; x += MB_SIZE, ++mb) {
            if (mb->mode & MB_INTRA) continue;
            predict_record(kernels, refs, fs.prediction, width, x, y, p_picture, *mb);
        }
    }
}

}  // namespace qv
