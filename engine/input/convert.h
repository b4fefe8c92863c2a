// Conversion of every input pixel format into a 4:2:0 picture of the input size.
#pragma once
#include <cstdint>

#include "engine/transform/frame_store.h"

struct EncoderContext;

// Conversion buffers, allocated at open for the input size and format.
struct InputBuffers {
    PlaneSet picture;             // w x h luminance, (w/2) x (h/2) chroma
    uint8_t* cb_full = nullptr;   // RGB formats: full-resolution chroma work planes
    uint8_t* cr_full = nullptr;
    uint8_t* rgb24 = nullptr;     // RGB32: packed RGB24 work buffer
    uint8_t* invert_temp = nullptr;  // one luminance plane, for invert
};

// Allocates the conversion buffers for ctx->input_width x input_height in ctx->input_format.
int input_open(EncoderContext* ctx);
void input_close(EncoderContext* ctx);

// Bytes one input frame occupies in the given format (0 for an unknown format).
int64_t input_frame_bytes(int format, int width, int height);

// Converts one frame into ctx's input picture. -1 for a null frame or an unknown format.
int convert_input(EncoderContext* ctx, int format, const uint8_t* frame, PlaneSet* out);
