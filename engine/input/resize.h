// Letterboxed resizing of the input picture to the sequence size (bilinear or cubic B-spline).
#pragma once
#include <cstdint>

#include "engine/core/settings.h"
#include "engine/transform/frame_store.h"

struct EncoderContext;

constexpr int RESIZE_BILINEAR = 2;
constexpr int RESIZE_CUBIC = 4;
constexpr int SPLINE_TABLE_ENTRIES = 140000;
// Black bands above and below the scaled luminance area (half as many chroma rows).
constexpr int RESIZE_LUMA_BAND = 40;
constexpr int RESIZE_CHROMA_BAND = 20;

struct ResizeState {
    int32_t needs_resize = 0;
    int32_t w_in = 0, h_in = 0, w_out = 0, h_out = 0;
    int32_t resize_filter = RESIZE_BILINEAR;
    PlaneSet output;
    uint16_t* spline_table = nullptr;
};

int resize_open(const EncoderSettings* s, EncoderContext* ctx);
void resize_close(EncoderContext* ctx);
// Returns the resized picture (or the input itself when no resize is needed); -1 for null input.
int resize_picture(EncoderContext* ctx, const PlaneSet* in, PlaneSet* out);

// 16.16 step from an input extent to an output extent: trunc(in * 65536 / out).
int64_t resize_step(int in, int out);
// Band height for a plane of plane_height output rows: the nominal band, or 0 when two bands
// would leave no row for the picture (sequence heights of 80 lines or fewer).
int resize_band(int plane_height, int nominal_band);
