// The enhanced coding's scaler: the whole source into its active area of the sequence picture
// with a Lanczos filter, chroma sited as 4:2:0 MPEG streams expect, black bands around it.
#pragma once
#include <cstdint>

#include "engine/common/picture.h"
#include "engine/dsp/scale_rows.h"
#include "engine/input/picture_geometry.h"

namespace qv {

// Taps of one direction of one plane kind: for every output sample of the active area its first
// input sample and `taps` Q14 weights, every tap inside the input.
struct ScaleAxis {
    int32_t n_in = 0, n_out = 0, taps = 0;
    int32_t* base = nullptr;
    int16_t* weights = nullptr;
};

// The vertical axes come in two: the whole picture's (or its top field's) and, when the fields
// are scaled apart, the bottom field's.
enum ScaleAxisIndex {
    AXIS_LUMA_H = 0,
    AXIS_CHROMA_H,
    AXIS_LUMA_V,
    AXIS_LUMA_V_BOTTOM,
    AXIS_CHROMA_V,
    AXIS_CHROMA_V_BOTTOM,
    AXIS_COUNT
};

struct ScalerState {
    int32_t needs_scaling = 0;
    int32_t fields = 0;  // each field scaled on its own (an interlaced source and stream)
    int32_t w_in = 0, h_in = 0, w_out = 0, h_out = 0;
    ActiveArea area;  // luminance samples; the chroma area is half of it
    ScaleAxis axes[AXIS_COUNT];
    ScaleRowDsp rows;
    PlaneSet output;
    void* axis_storage = nullptr;
    int16_t* filtered = nullptr;  // horizontally filtered rows, a ring of the vertical taps
    int32_t filtered_stride = 0;
};

// Sets up the scaling of w_in x h_in pictures into `area` of w_out x h_out ones; no scaling
// (the input goes on as it is) when the sizes agree and the area is the whole picture. MPEG-1
// chroma sits between the luminance columns, MPEG-2 chroma on the even ones; the input's is
// taken as MPEG-2 sited. With `fields` the two fields of an interlaced picture are scaled apart,
// each from its own rows into its own rows, chroma sited as interlaced 4:2:0 has it (the area's
// top and height then multiples of 4; an input height that is none is scaled as frames). Output
// planes hold at least min_luma and min_chroma samples. -1 (nothing left allocated) for a bad
// size or area, or a failed allocation.
int scaler_open(ScalerState* s, int w_in, int h_in, int w_out, int h_out, const ActiveArea& area,
                int mpeg1_syntax, int fields, int64_t min_luma, int64_t min_chroma,
                const ScaleRowDsp& rows);
void scaler_close(ScalerState* s);
// The scaled picture (or the input itself when no scaling is needed); -1 for a null input.
int scale_picture(const ScalerState* s, const PlaneSet* in, PlaneSet* out);

// Luminance and chroma of the bands: video black.
constexpr uint8_t SCALE_BAND_LUMA = 16;
constexpr uint8_t SCALE_BAND_CHROMA = 128;

}  // namespace qv
