// Motion-compensated prediction: copies and averages blocks of the half-sample reference planes
// into the prediction planes, macroblock by macroblock.
#include "engine/transform/prediction.h"

#include <cstddef>

#include "engine/core/context.h"
#include "engine/core/kernel_table.h"

namespace {

constexpr int MB_SIZE = 16;

// Half-sample vector component to phase bit and whole-sample offset; >> rounds towards minus
// infinity, so -3 gives offset -2 with the phase bit set.
struct Position {
    int phase;
    ptrdiff_t offset;
};

Position locate(int vx, int vy, int x, int y, int stride) {
    Position p;
    p.phase = (vy & 1) * 2 + (vx & 1);
    p.offset = static_cast<ptrdiff_t>(y + (vy >> 1)) * stride + (x + (vx >> 1));
    return p;
}

// The slot whose full-sample luminance plane is this reference.
int slot_of(const FrameStore& fs, const uint8_t* reference_luma) {
    return fs.reference_planes[reference_plane_index(0, 0, PHASE_FULL)] == reference_luma ? 0 : 1;
}

void predict_direction(const FrameStore& fs, int slot, MotionVector mv, int x, int y, int width,
                       bool average) {
    const int chroma_width = width / 2;
    const BlockCopyFn luma_op = average ? kernels.avg_16x16 : kernels.copy_16x16;
    const BlockCopyFn chroma_op = average ? kernels.avg_8x8 : kernels.copy_8x8;

    const Position luma = locate(mv.x, mv.y, x, y, width);
    luma_op(fs.reference_planes[reference_plane_index(slot, 0, luma.phase)] + luma.offset,
            fs.prediction.y + static_cast<ptrdiff_t>(y) * width + x, width);

    // Chroma vectors are the luminance vector halved, truncating towards zero.
    const Position chroma = locate(mv.x / 2, mv.y / 2, x / 2, y / 2, chroma_width);
    const ptrdiff_t dst_offset = static_cast<ptrdiff_t>(y / 2) * chroma_width + x / 2;
    chroma_op(fs.reference_planes[reference_plane_index(slot, 1, chroma.phase)] + chroma.offset,
              fs.prediction.cb + dst_offset, chroma_width);
    chroma_op(fs.reference_planes[reference_plane_index(slot, 2, chroma.phase)] + chroma.offset,
              fs.prediction.cr + dst_offset, chroma_width);
}

}  // namespace

void predict_picture(EncoderContext* ctx) {
    const FrameStore& fs = ctx->frames;
    const int width = ctx->coded_width;
    const int height = ctx->coded_height;
    const bool p_picture = ctx->picture_coding_type == PICTURE_P;
    const int forward_slot = slot_of(fs, fs.older_reference.y);
    const int backward_slot = slot_of(fs, fs.newer_reference.y);

    const MacroblockInfo* mb = ctx->mb_info;
    for (int y = 0; y < height; y += MB_SIZE) {
        for (int x = 0; x < width; x += MB_SIZE, ++mb) {
            if (mb->mode & MB_INTRA) continue;
            // A non-intra macroblock of a P picture is always forward predicted (a skipped or
            // no-motion macroblock carries no MB_FORWARD but still uses the zero vector).
            const bool forward = p_picture || (mb->mode & MB_FORWARD);
            if (forward) predict_direction(fs, forward_slot, mb->forward_mv, x, y, width, false);
            if (mb->mode & MB_BACKWARD) {
                predict_direction(fs, backward_slot, mb->backward_mv, x, y, width, forward);
            }
        }
    }
}
