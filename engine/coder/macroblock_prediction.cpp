// One macroblock's motion-compensated prediction: copies and averages of phase-plane blocks.
#include "engine/coder/macroblock_prediction.h"

#include <cstddef>

namespace qv {

namespace {

constexpr int PHASES = 4;

// Bit 0 of the index marks a half-sample step across, bit 1 one down; `& 1` holds for negative
// components too, so (3, -1) gives phase 3.
inline int phase_of(int vx, int vy) {
    return (vy & 1) * 2 + (vx & 1);
}

// Whole-sample offset of a half-sample vector; >> rounds towards minus infinity, so -3 gives -2
// with the phase bit set.
inline ptrdiff_t offset_of(int vx, int vy, int stride) {
    return static_cast<ptrdiff_t>(vy >> 1) * stride + (vx >> 1);
}

// `planes` holds four phase planes each for Y, Cb and Cr, in that order. `width` doubles as the
// luminance stride, and nothing is clamped here, so the vector must keep the block within the
// planes.
void predict_direction(uint8_t* const* planes, BlockCopyFn luma_op, BlockCopyFn chroma_op,
                       const PlaneSet& prediction, int width, ptrdiff_t luma, ptrdiff_t chroma,
                       MotionVector mv) {
    const int chroma_width = width / 2;
    luma_op(planes[phase_of(mv.x, mv.y)] + luma + offset_of(mv.x, mv.y, width), prediction.y + luma,
            width);
    // Chroma vectors are the luminance vector halved, truncating towards zero.
    const int cx = mv.x / 2, cy = mv.y / 2;
    // A luminance component of -3 becomes -1 here: offset -1 with the phase bit set, halfway
    // between samples -1 and 0.
    const int phase = phase_of(cx, cy);
    const ptrdiff_t source = chroma + offset_of(cx, cy, chroma_width);
    chroma_op(planes[PHASES + phase] + source, prediction.cb + chroma, chroma_width);
    chroma_op(planes[2 * PHASES + phase] + source, prediction.cr + chroma, chroma_width);
}

}  // namespace

// A half-sample component needs one more column or row. At x 704 in a width of 720, v.x = 0 ends
// at sample 719 and passes, while v.x = 1 needs sample 720 and fails.
bool vector_inside(MotionVector v, int x, int y, int width, int height) {
    constexpr int SIZE = 16;
    const int left = x + (v.x >> 1), top = y + (v.y >> 1);
    return left >= 0 && top >= 0 && left + SIZE - 1 + (v.x & 1) < width &&
           top + SIZE - 1 + (v.y & 1) < height;
}

void predict_macroblock(const McDsp& mc, const PredictionReferences& refs,
                        const PlaneSet& prediction, int width, int x, int y, uint32_t mode,
                        bool p_picture, MotionVector forward, MotionVector backward) {
    const ptrdiff_t luma = static_cast<ptrdiff_t>(y) * width + x;
    const ptrdiff_t chroma = static_cast<ptrdiff_t>(y / 2) * (width / 2) + x / 2;
    // A P picture predicts forward even where the mode lacks MB_FORWARD, so `forward` must hold a
    // usable vector there.
    const bool from_forward = p_picture || (mode & MB_FORWARD);
    if (from_forward)
        predict_direction(refs.forward, mc.copy_16x16, mc.copy_8x8, prediction, width, luma, chroma,
                          forward);
    // This has to follow the forward step: with both directions the averaging kernels blend into
    // the samples it left in `prediction`.
    if (mode & MB_BACKWARD) {
        predict_direction(refs.backward, from_forward ? mc.avg_16x16 : mc.copy_16x16,
                          from_forward ? mc.avg_8x8 : mc.copy_8x8, prediction, width, luma, chroma,
                          backward);
    }
}

}  // namespace qv
