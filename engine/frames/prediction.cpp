// Motion-compensated prediction: copies and averages blocks of the half-sample reference planes
// into the prediction planes, macroblock by macroblock.
#include "engine/frames/prediction.h"

#include <cstddef>

#include "engine/frames/frame_store.h"

namespace qv {

namespace {

constexpr int MB_SIZE = 16;

constexpr int PHASES = 4;
constexpr int SLOT_PLANES = 3 * PHASES;  // reference_planes entries of one slot

// Phase index of a half-sample vector and its whole-sample offset from the block's own
// position; >> rounds towards minus infinity, so -3 gives offset -2 with the phase bit set.
inline int phase_of(int vx, int vy) {
    return (vy & 1) * 2 + (vx & 1);
}

inline ptrdiff_t offset_of(int vx, int vy, int stride) {
    return static_cast<ptrdiff_t>(vy >> 1) * stride + (vx >> 1);
}

// The slot whose full-sample luminance plane is this reference.
int slot_of(const FrameStore& fs, const uint8_t* reference_luma) {
    return fs.reference_planes[reference_plane_index(0, 0, PHASE_FULL)] == reference_luma ? 0 : 1;
}

// One direction's copy or average, with everything that is fixed for the picture.
struct Direction {
    uint8_t* const* planes;  // the slot's reference_planes entries, component-major
    BlockCopyFn luma_op;
    BlockCopyFn chroma_op;
};

// The destination macroblock: its luma and chroma offsets in the prediction planes.
struct Target {
    ptrdiff_t luma;
    ptrdiff_t chroma;
};

inline void predict_direction(const Direction& d, const PlaneSet& prediction, MotionVector mv,
                              Target t, int width) {
    const int chroma_width = width / 2;
    d.luma_op(d.planes[phase_of(mv.x, mv.y)] + t.luma + offset_of(mv.x, mv.y, width),
              prediction.y + t.luma, width);

    // Chroma vectors are the luminance vector halved, truncating towards zero.
    const int cx = mv.x / 2, cy = mv.y / 2;
    const int phase = phase_of(cx, cy);
    const ptrdiff_t source = t.chroma + offset_of(cx, cy, chroma_width);
    d.chroma_op(d.planes[PHASES + phase] + source, prediction.cb + t.chroma, chroma_width);
    d.chroma_op(d.planes[2 * PHASES + phase] + source, prediction.cr + t.chroma, chroma_width);
}

}  // namespace

void predict_picture(const FrameStore& fs, const SequenceParameters& s, const PictureParameters& p,
                     const McDsp& kernels, const MacroblockInfo* mb_info) {
    const int width = s.coded_width;
    const int height = s.coded_height;
    const int chroma_width = width / 2;
    const bool p_picture = p.picture_coding_type == PICTURE_P;
    const Direction forward_copy{
        fs.reference_planes + SLOT_PLANES * slot_of(fs, fs.older_reference.y), kernels.copy_16x16,
        kernels.copy_8x8};
    const Direction backward_copy{
        fs.reference_planes + SLOT_PLANES * slot_of(fs, fs.newer_reference.y), kernels.copy_16x16,
        kernels.copy_8x8};
    const Direction backward_average{backward_copy.planes, kernels.avg_16x16, kernels.avg_8x8};
    const PlaneSet prediction = fs.prediction;

    const MacroblockInfo* mb = mb_info;
    for (int y = 0; y < height; y += MB_SIZE) {
        Target t{static_cast<ptrdiff_t>(y) * width, static_cast<ptrdiff_t>(y / 2) * chroma_width};
        for (int x = 0; x < width; x += MB_SIZE, ++mb, t.luma += MB_SIZE, t.chroma += MB_SIZE / 2) {
            const uint32_t mode = mb->mode;
            if (mode & MB_INTRA) continue;
            // A non-intra macroblock of a P picture is always forward predicted (a skipped or
            // no-motion macroblock carries no MB_FORWARD but still uses the zero vector).
            const bool forward = p_picture || (mode & MB_FORWARD);
            if (forward) predict_direction(forward_copy, prediction, mb->forward_mv, t, width);
            if (mode & MB_BACKWARD) {
                predict_direction(forward ? backward_average : backward_copy, prediction,
                                  mb->backward_mv, t, width);
            }
        }
    }
}

}  // namespace qv
