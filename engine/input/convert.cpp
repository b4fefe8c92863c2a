// Conversion of every input pixel format into a 4:2:0 picture of the input size.
#include "engine/input/convert.h"

#include <cstring>
#include <initializer_list>

#include "engine/core/context.h"
#include "engine/dsp/colour_weights.h"

namespace {

constexpr int64_t CONVERSION_ALIGNMENT = 32;

inline uint8_t clip_sample(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

struct InputGeometry {
    int64_t luma;    // w * h
    int64_t chroma;  // one chroma plane, ((w+1)/2) * ((h+1)/2)
    int chroma_w, chroma_h;
};

bool known_format(int format) {
    switch (format) {
        case INPUT_RGB32:
        case INPUT_RGB24:
        case INPUT_YV12:
        case INPUT_I420:
        case INPUT_IYUV:
        case INPUT_YUY2:
        case INPUT_UYVY:
            return true;
        default:
            return false;
    }
}

bool input_geometry(int width, int height, InputGeometry* g) {
    if (width < 1 || height < 1 || width > INPUT_MAX_DIMENSION || height > INPUT_MAX_DIMENSION)
        return false;
    g->chroma_w = input_chroma_extent(width);
    g->chroma_h = input_chroma_extent(height);
    g->luma = int64_t{width} * height;
    g->chroma = int64_t{g->chroma_w} * g->chroma_h;
    return true;
}

// Allocates one conversion buffer; false when the size is out of bounds or memory is short.
bool alloc_buffer(uint8_t** p, int64_t bytes) {
    if (bytes <= 0 || bytes > INPUT_MAX_BUFFER_BYTES) return false;
    *p = static_cast<uint8_t*>(engine_alloc(bytes, CONVERSION_ALIGNMENT));
    return *p != nullptr;
}

void copy_planar(const EncoderContext* ctx, const InputGeometry& g, const uint8_t* frame,
                 bool v_first) {
    const PlaneSet& pic = ctx->input.picture;
    const uint8_t* first = frame + g.luma;
    const uint8_t* second = first + g.chroma;
    std::memcpy(pic.y, frame, static_cast<size_t>(g.luma));
    std::memcpy(pic.cb, v_first ? second : first, static_cast<size_t>(g.chroma));
    std::memcpy(pic.cr, v_first ? first : second, static_cast<size_t>(g.chroma));
}

// Packed 4:2:2: luminance of every row, chrominance of the even rows only (odd rows' chroma is
// dropped, not averaged, which keeps the top-left siting of 4:2:0).
void convert_packed422(const EncoderContext* ctx, const InputGeometry& g, const uint8_t* frame,
                       int y_offset, int u_offset, int v_offset) {
    const int w = ctx->input_width;
    const int h = ctx->input_height;
    const PlaneSet& pic = ctx->input.picture;
    const int64_t row_bytes = int64_t{4} * g.chroma_w;
    const Packed422RowFn row_kernel =
        ctx->input.packed422_row ? ctx->input.packed422_row : packed422_row_c;
    for (int row = 0; row < h; ++row) {
        const bool chroma_row = (row & 1) == 0;
        const int64_t crow = row >> 1;
        row_kernel(frame + row * row_bytes, w, y_offset, u_offset, v_offset,
                   pic.y + int64_t{row} * w, chroma_row ? pic.cb + crow * g.chroma_w : nullptr,
                   chroma_row ? pic.cr + crow * g.chroma_w : nullptr);
    }
}

// Bottom-up RGB rows of bytes_per_pixel bytes: memory row h-1-r becomes picture row r. Chroma
// is computed at full resolution into the work planes, then the top-left sample of every 2x2
// block is kept.
void convert_rgb_rows(const EncoderContext* ctx, const InputGeometry& g, const uint8_t* frame,
                      int bytes_per_pixel, RgbRowFn row_kernel) {
    const int w = ctx->input_width;
    const int h = ctx->input_height;
    const InputBuffers& in = ctx->input;
    const int64_t row_bytes = int64_t{bytes_per_pixel} * w;
    for (int row = 0; row < h; ++row) {
        const int64_t o = int64_t{row} * w;
        row_kernel(frame + (h - 1 - row) * row_bytes, w, in.picture.y + o, in.cb_full + o,
                   in.cr_full + o);
    }
    for (int crow = 0; crow < g.chroma_h; ++crow) {
        const int64_t src = int64_t{2} * crow * w;
        const int64_t dst = int64_t{crow} * g.chroma_w;
        for (int c = 0; c < g.chroma_w; ++c) {
            in.picture.cb[dst + c] = in.cb_full[src + 2 * c];
            in.picture.cr[dst + c] = in.cr_full[src + 2 * c];
        }
    }
}

void convert_rgb24(const EncoderContext* ctx, const InputGeometry& g, const uint8_t* frame) {
    convert_rgb_rows(ctx, g, frame, 3,
                     ctx->input.rgb24_row ? ctx->input.rgb24_row : rgb24_to_ycc_row_c);
}

void convert_rgb32(const EncoderContext* ctx, const InputGeometry& g, const uint8_t* frame) {
    if (ctx->input.rgb32_row != nullptr)
        return convert_rgb_rows(ctx, g, frame, 4, ctx->input.rgb32_row);
    const int64_t pixels = g.luma;
    uint8_t* packed = ctx->input.rgb24;
    for (int64_t i = 0; i < pixels; ++i) {
        packed[3 * i] = frame[4 * i];
        packed[3 * i + 1] = frame[4 * i + 1];
        packed[3 * i + 2] = frame[4 * i + 2];
    }
    convert_rgb24(ctx, g, packed);
}

// The row kernels this processor runs; the plain forms stay the fallback.
void select_row_kernels(InputBuffers* in, CpuFeatures features) {
    in->rgb24_row = rgb24_to_ycc_row_c;
    in->rgb32_row = nullptr;
    in->packed422_row = packed422_row_c;
#if QV_HAVE_X86
    if (features & CPU_SSE2) {
        in->rgb24_row = rgb24_to_ycc_row_sse2;
        in->rgb32_row = rgb32_to_ycc_row_sse2;
        in->packed422_row = packed422_row_sse2;
    }
#else
    (void)features;
#endif
}

}  // namespace

void rgb24_to_ycc_row_c(const uint8_t* bgr, int n, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    for (int i = 0; i < n; ++i) {
        const int32_t b = bgr[3 * i];
        const int32_t g = bgr[3 * i + 1];
        const int32_t r = bgr[3 * i + 2];
        y[i] = clip_sample((Y_FROM_R * r + Y_FROM_G * g + Y_FROM_B * b + Y_BIAS) >> COLOUR_SHIFT);
        cb[i] =
            clip_sample((CB_FROM_R * r + CB_FROM_G * g + CB_FROM_B * b + C_BIAS) >> COLOUR_SHIFT);
        cr[i] =
            clip_sample((CR_FROM_R * r + CR_FROM_G * g + CR_FROM_B * b + C_BIAS) >> COLOUR_SHIFT);
    }
}

void packed422_row_c(const uint8_t* src, int n, int y_offset, int u_offset, int v_offset,
                     uint8_t* y, uint8_t* cb, uint8_t* cr) {
    for (int i = 0; i < n; ++i) y[i] = src[2 * (i & ~1) + y_offset + 2 * (i & 1)];
    if (cb == nullptr || cr == nullptr) return;
    const int pairs = input_chroma_extent(n);
    for (int p = 0; p < pairs; ++p) {
        cb[p] = src[4 * p + u_offset];
        cr[p] = src[4 * p + v_offset];
    }
}

int64_t input_frame_bytes(int format, int width, int height) {
    InputGeometry g;
    if (!input_geometry(width, height, &g)) return 0;
    switch (format) {
        case INPUT_RGB32:
            return 4 * g.luma;
        case INPUT_RGB24:
            return 3 * g.luma;
        case INPUT_YV12:
        case INPUT_I420:
        case INPUT_IYUV:
            return g.luma + 2 * g.chroma;
        case INPUT_YUY2:
        case INPUT_UYVY:
            return int64_t{4} * g.chroma_w * height;
        default:
            return 0;
    }
}

int input_open(EncoderContext* ctx) {
    if (ctx == nullptr) return -1;
    ctx->input = InputBuffers{};
    InputGeometry g;
    if (!known_format(ctx->input_format) ||
        !input_geometry(ctx->input_width, ctx->input_height, &g))
        return -1;
    InputBuffers& in = ctx->input;
    bool ok = alloc_buffer(&in.picture.y, g.luma) && alloc_buffer(&in.picture.cb, g.chroma) &&
              alloc_buffer(&in.picture.cr, g.chroma) && alloc_buffer(&in.invert_temp, g.luma);
    const bool rgb = ctx->input_format == INPUT_RGB32 || ctx->input_format == INPUT_RGB24;
    if (ok && rgb) ok = alloc_buffer(&in.cb_full, g.luma) && alloc_buffer(&in.cr_full, g.luma);
    if (ok && ctx->input_format == INPUT_RGB32) ok = alloc_buffer(&in.rgb24, 3 * g.luma);
    if (!ok) {
        input_close(ctx);
        return -1;
    }
    select_row_kernels(&in, ctx->cpu_features);
    return 0;
}

void input_close(EncoderContext* ctx) {
    if (ctx == nullptr) return;
    InputBuffers& in = ctx->input;
    for (uint8_t* p : {in.picture.y, in.picture.cb, in.picture.cr, in.cb_full, in.cr_full, in.rgb24,
                       in.invert_temp})
        engine_free(p);
    in = InputBuffers{};
}

int convert_input(EncoderContext* ctx, int format, const uint8_t* frame, PlaneSet* out) {
    if (ctx == nullptr || frame == nullptr || out == nullptr || !known_format(format)) return -1;
    // The work buffers were sized for the opened format; another one would overrun them.
    if (format != ctx->input_format || ctx->input.picture.y == nullptr) return -1;
    InputGeometry g;
    if (!input_geometry(ctx->input_width, ctx->input_height, &g)) return -1;
    switch (format) {
        case INPUT_I420:
        case INPUT_IYUV:
            copy_planar(ctx, g, frame, false);
            break;
        case INPUT_YV12:
            copy_planar(ctx, g, frame, true);
            break;
        case INPUT_YUY2:
            convert_packed422(ctx, g, frame, 0, 1, 3);
            break;
        case INPUT_UYVY:
            convert_packed422(ctx, g, frame, 1, 0, 2);
            break;
        case INPUT_RGB24:
            convert_rgb24(ctx, g, frame);
            break;
        case INPUT_RGB32:
            convert_rgb32(ctx, g, frame);
            break;
    }
    *out = ctx->input.picture;
    return 0;
}
