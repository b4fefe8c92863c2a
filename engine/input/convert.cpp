// Conversion of every input pixel format into a 4:2:0 picture of the input size.
#include "engine/input/convert.h"

#include <cstring>
#include <initializer_list>

#include "engine/common/aligned_alloc.h"
#include "engine/common/settings.h"

namespace qv {

namespace {

// Turns one caller frame, planar, packed 4:2:2 or RGB, into separate luminance and half-size
// chroma planes. input_open fixes the size and format and allocates the buffers, convert_input
// then runs once per frame against them, and input_close releases them. The plane sizes come from
// input_geometry in the frame-size query, the allocation and the conversion alike, so the three
// agree on odd sizes. Planar input is copied directly, while the other formats go row by row
// through the kernels passed in by the caller.
constexpr int64_t CONVERSION_ALIGNMENT = 32;

struct InputGeometry {
    int64_t luma;    // w * h
    int64_t chroma;  // one chroma plane, ((w+1)/2) * ((h+1)/2)
    int chroma_w, chroma_h;
};

// Gates both input_open and convert_input, so a format added here also needs a case in the
// convert_input switch, which has no default, and in input_frame_bytes.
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

// Leaves g unset when it returns false, so callers must test the result first. For 5 x 3 it gives
// luma 15, chroma_w 3, chroma_h 2 and chroma 6.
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
    // The limit of 2^28 bytes equals one 16384 x 16384 plane, so every plane of an accepted size
    // fits. The RGB32 work buffer takes three bytes per pixel and can exceed it, which makes
    // input_open fail for the largest RGB32 sizes.
    if (bytes <= 0 || bytes > INPUT_MAX_BUFFER_BYTES) return false;
    *p = static_cast<uint8_t*>(engine_alloc(bytes, CONVERSION_ALIGNMENT));
    return *p != nullptr;
}

void copy_planar(const InputBuffers& in, const InputGeometry& g, const uint8_t* frame,
                 bool v_first) {
    const PlaneSet& pic = in.picture;
    // The chroma planes follow the luminance without a gap: at 5 x 3 they start at bytes 15 and
    // 21, and the frame ends at 27.
    const uint8_t* first = frame + g.luma;
    const uint8_t* second = first + g.chroma;
    std::memcpy(pic.y, frame, static_cast<size_t>(g.luma));
    std::memcpy(pic.cb, v_first ? second : first, static_cast<size_t>(g.chroma));
    std::memcpy(pic.cr, v_first ? first : second, static_cast<size_t>(g.chroma));
}

// Packed 4:2:2: luminance of every row, chrominance of the even rows only (odd rows' chroma is
// dropped, not averaged, which keeps the top-left siting of 4:2:0).
void convert_packed422(const InputBuffers& in, const InputRowDsp& rows, const InputGeometry& g,
                       const uint8_t* frame, int y_offset, int u_offset, int v_offset) {
    const int w = in.width;
    const int h = in.height;
    const PlaneSet& pic = in.picture;
    const int64_t row_bytes = int64_t{4} * g.chroma_w;
    const Packed422RowFn row_kernel = rows.packed422_row;
    // Rows convert on their own; bands of whole row pairs keep each chroma row in one band.
    const RowBands bands = row_bands(in.pool, h, 2);
    worker_pool_for(in.pool, bands.count, [&](int32_t i) {
        for (int row = bands.first(i); row < bands.first(i + 1); ++row) {
            const bool chroma_row = (row & 1) == 0;
            const int64_t crow = row >> 1;
            row_kernel(frame + row * row_bytes, w, y_offset, u_offset, v_offset,
                       pic.y + int64_t{row} * w, chroma_row ? pic.cb + crow * g.chroma_w : nullptr,
                       chroma_row ? pic.cr + crow * g.chroma_w : nullptr);
        }
    });
}

// Bottom-up RGB rows of bytes_per_pixel bytes: memory row h-1-r becomes picture row r. Chroma
// is computed at full resolution into the work planes, then the top-left sample of every 2x2
// block is kept.
void convert_rgb_rows(const InputBuffers& in, const InputGeometry& g, const uint8_t* frame,
                      int bytes_per_pixel, RgbRowFn row_kernel) {
    const int w = in.width;
    const int h = in.height;
    const int64_t row_bytes = int64_t{bytes_per_pixel} * w;
    // Bands of whole row pairs: each chroma row is taken from an even row of its own band.
    const RowBands bands = row_bands(in.pool, h, 2);
    worker_pool_for(in.pool, bands.count, [&](int32_t i) {
        const int first = bands.first(i), end = bands.first(i + 1);
        for (int row = first; row < end; ++row) {
            const int64_t o = int64_t{row} * w;
            row_kernel(frame + (h - 1 - row) * row_bytes, w, in.picture.y + o, in.cb_full + o,
                       in.cr_full + o);
        }
        for (int crow = first / 2; crow < (end + 1) / 2 && crow < g.chroma_h; ++crow) {
            const int64_t src = int64_t{2} * crow * w;
            const int64_t dst = int64_t{crow} * g.chroma_w;
            for (int c = 0; c < g.chroma_w; ++c) {
                in.picture.cb[dst + c] = in.cb_full[src + 2 * c];
                in.picture.cr[dst + c] = in.cr_full[src + 2 * c];
            }
        }
    });
}

void convert_rgb24(const InputBuffers& in, const InputRowDsp& rows, const InputGeometry& g,
                   const uint8_t* frame) {
    convert_rgb_rows(in, g, frame, 3, rows.rgb24_row);
}

void convert_rgb32(const InputBuffers& in, const InputRowDsp& rows, const InputGeometry& g,
                   const uint8_t* frame) {
    if (rows.rgb32_row != nullptr) return convert_rgb_rows(in, g, frame, 4, rows.rgb32_row);
    const int64_t pixels = g.luma;
    uint8_t* packed = in.rgb24;
    for (int64_t i = 0; i < pixels; ++i) {
        packed[3 * i] = frame[4 * i];
        packed[3 * i + 1] = frame[4 * i + 1];
        packed[3 * i + 2] = frame[4 * i + 2];
    }
    convert_rgb24(in, rows, g, packed);
}

}  // namespace

// convert_input receives no length, so the caller's frame must hold at least this many bytes. A 5
// x 3 frame takes 60 bytes as RGB32, 45 as RGB24, 27 as planar and 36 as packed 4:2:2.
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

// The structure is overwritten without freeing what it held, so buffers that are already open must
// go through input_close first.
int input_open(InputBuffers* buffers, int width, int height, int format) {
    if (buffers == nullptr) return -1;
    InputBuffers& in = *buffers;
    in = InputBuffers{};
    InputGeometry g;
    if (!known_format(format) || !input_geometry(width, height, &g)) return -1;
    in.width = width;
    in.height = height;
    in.format = format;
    // The chain stops at the first failure, and the pointers not reached stay null from the reset
    // above, so input_close can release a partly opened set.
    bool ok = alloc_buffer(&in.picture.y, g.luma) && alloc_buffer(&in.picture.cb, g.chroma) &&
              alloc_buffer(&in.picture.cr, g.chroma) && alloc_buffer(&in.invert_temp, g.luma);
    const bool rgb = in.format == INPUT_RGB32 || in.format == INPUT_RGB24;
    if (ok && rgb) ok = alloc_buffer(&in.cb_full, g.luma) && alloc_buffer(&in.cr_full, g.luma);
    // Allocated even if the row kernels later handle RGB32 directly, because the kernels are not
    // known until convert_input.
    if (ok && in.format == INPUT_RGB32) ok = alloc_buffer(&in.rgb24, 3 * g.luma);
    if (!ok) {
        input_close(&in);
        return -1;
    }
    return 0;
}

// Clearing the structure afterwards leaves no stale pointers, so a repeated close does not free a
// buffer twice, and convert_input returns -1 until the next open.
void input_close(InputBuffers* buffers) {
    if (buffers == nullptr) return;
    InputBuffers& in = *buffers;
    for (uint8_t* p : {in.picture.y, in.picture.cb, in.picture.cr, in.cb_full, in.cr_full, in.rgb24,
                       in.invert_temp})
        engine_free(p);
    in = InputBuffers{};
}

int convert_input(const InputBuffers* buffers, const InputRowDsp& rows, int format,
                  const uint8_t* frame, PlaneSet* out) {
    if (buffers == nullptr || frame == nullptr || out == nullptr || !known_format(format))
        return -1;
    const InputBuffers& in = *buffers;
    // The work buffers were sized for the opened format; another one would overrun them.
    if (format != in.format || in.picture.y == nullptr) return -1;
    InputGeometry g;
    if (!input_geometry(in.width, in.height, &g)) return -1;
    switch (format) {
        case INPUT_I420:
        case INPUT_IYUV:
            copy_planar(in, g, frame, false);
            break;
        case INPUT_YV12:
            copy_planar(in, g, frame, true);
            break;
        case INPUT_YUY2:
            convert_packed422(in, rows, g, frame, 0, 1, 3);
            break;
        case INPUT_UYVY:
            convert_packed422(in, rows, g, frame, 1, 0, 2);
            break;
        case INPUT_RGB24:
            convert_rgb24(in, rows, g, frame);
            break;
        case INPUT_RGB32:
            convert_rgb32(in, rows, g, frame);
            break;
    }
    *out = in.picture;
    return 0;
}

}  // namespace qv
