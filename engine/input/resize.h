// Letterboxed resizing of the input picture to the sequence size (bilinear or cubic B-spline).
#pragma once
#include <cstdint>

#include "engine/core/settings.h"
#include "engine/transform/frame_store.h"

struct EncoderContext;

constexpr int RESIZE_BILINEAR = 2;
constexpr int RESIZE_CUBIC = 4;
constexpr int SPLINE_TABLE_ENTRIES = 140000;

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
