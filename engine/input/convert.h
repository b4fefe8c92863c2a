// Conversion of every input pixel format into a 4:2:0 picture of the input size.
#pragma once
#include <cstdint>

#include "engine/frames/frame_store.h"

struct EncoderContext;

// Largest input width or height accepted, and largest single buffer the conversion allocates.
constexpr int32_t INPUT_MAX_DIMENSION = 16384;
constexpr int64_t INPUT_MAX_BUFFER_BYTES = int64_t{1} << 28;

// Chroma planes of the input picture cover it completely: an odd width or height gets one more
// chroma column or row than the halved size, (n + 1) / 2. Every input-side plane (conversion,
// invert, mask, resizer input) uses this extent.
constexpr int input_chroma_extent(int n) {
    return (n + 1) / 2;
}

// Row kernels of the conversion (signatures of the plain forms declared below).
using RgbRowFn = void (*)(const uint8_t* src, int n, uint8_t* y, uint8_t* cb, uint8_t* cr);
using Packed422RowFn = void (*)(const uint8_t* src, int n, int y_offset, int u_offset, int v_offset,
                                uint8_t* y, uint8_t* cb, uint8_t* cr);

// Conversion buffers, allocated at open for the input size and format.
struct InputBuffers {
    PlaneSet picture;            // w x h luminance, ((w+1)/2) x ((h+1)/2) chroma
    uint8_t* cb_full = nullptr;  // RGB formats: full-resolution chroma work planes
    uint8_t* cr_full = nullptr;
    uint8_t* rgb24 = nullptr;        // RGB32: packed RGB24 work buffer
    uint8_t* invert_temp = nullptr;  // one luminance plane, for invert
    // Row kernels chosen at open from the processor features; null means the plain form.
    RgbRowFn rgb24_row = nullptr;
    RgbRowFn rgb32_row = nullptr;  // 4-byte pixels directly; null: repack to RGB24 first
    Packed422RowFn packed422_row = nullptr;
};

// Allocates the conversion buffers for ctx->input_width x input_height in ctx->input_format.
// -1 (nothing left allocated) for an unknown format, a size outside 1..INPUT_MAX_DIMENSION, a
// buffer above INPUT_MAX_BUFFER_BYTES or a failed allocation.
int input_open(EncoderContext* ctx);
void input_close(EncoderContext* ctx);

// Bytes one input frame occupies in the given format (0 for an unknown format or a size outside
// 1..INPUT_MAX_DIMENSION). Rows are packed without padding. Planar formats carry chroma planes
// of ((w+1)/2) x ((h+1)/2); packed 4:2:2 rows hold (w+1)/2 whole pixel pairs.
int64_t input_frame_bytes(int format, int width, int height);

// Converts one frame into ctx's input picture. -1 for a null frame, an unknown format or one
// other than the format the buffers were opened for.
int convert_input(EncoderContext* ctx, int format, const uint8_t* frame, PlaneSet* out);

// Row kernels of the conversion (plain forms; SIMD forms finish their rows with these).
// One row of n packed B, G, R pixels to video-range Y, Cb, Cr at full resolution.
void rgb24_to_ycc_row_c(const uint8_t* bgr, int n, uint8_t* y, uint8_t* cb, uint8_t* cr);
// One row of n packed 4:2:2 pixels: luminance always, chroma (one per pixel pair) when cb and cr
// are not null. y_offset/u_offset/v_offset give the byte positions inside a 4-byte pixel pair.
void packed422_row_c(const uint8_t* src, int n, int y_offset, int u_offset, int v_offset,
                     uint8_t* y, uint8_t* cb, uint8_t* cr);

#if QV_HAVE_X86
// SSE2 forms, equal to the plain ones; rgb32 reads 4-byte B, G, R, x pixels.
void rgb24_to_ycc_row_sse2(const uint8_t* bgr, int n, uint8_t* y, uint8_t* cb, uint8_t* cr);
void rgb32_to_ycc_row_sse2(const uint8_t* bgrx, int n, uint8_t* y, uint8_t* cb, uint8_t* cr);
void packed422_row_sse2(const uint8_t* src, int n, int y_offset, int u_offset, int v_offset,
                        uint8_t* y, uint8_t* cb, uint8_t* cr);
#endif
