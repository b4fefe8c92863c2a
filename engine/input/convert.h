// Conversion of every input pixel format into a 4:2:0 picture of the input size.
#pragma once
#include <cstdint>

#include "engine/common/picture.h"
#include "engine/common/settings.h"
#include "engine/common/worker_pool.h"
#include "engine/dsp/input_rows.h"

namespace qv {

// Largest single buffer the conversion allocates (the largest input size is in settings.h).
constexpr int64_t INPUT_MAX_BUFFER_BYTES = int64_t{1} << 28;

// Chroma planes of the input picture cover it completely: an odd width or height gets one more
// chroma column or row than the halved size, (n + 1) / 2. Every input-side plane (conversion,
// invert, mask, resizer input) uses this extent.
constexpr int input_chroma_extent(int n) {
    return (n + 1) / 2;
}

// Conversion buffers, allocated at open for the input size and format.
struct InputBuffers {
    int32_t width = 0;  // the input size and format the buffers were opened for
    int32_t height = 0;
    int32_t format = 0;
    PlaneSet picture;            // w x h luminance, ((w+1)/2) x ((h+1)/2) chroma
    uint8_t* cb_full = nullptr;  // RGB formats: full-resolution chroma work planes
    uint8_t* cr_full = nullptr;
    uint8_t* rgb24 = nullptr;        // RGB32: packed RGB24 work buffer
    uint8_t* invert_temp = nullptr;  // one luminance plane, for invert
    // The stream's workers, which convert bands of rows (null: one band); set after input_open.
    WorkerPool* pool = nullptr;
};

// Allocates the conversion buffers for width x height in format. -1 (nothing left allocated)
// for an unknown format, a size outside 1..INPUT_MAX_DIMENSION, a buffer above
// INPUT_MAX_BUFFER_BYTES or a failed allocation.
int input_open(InputBuffers* in, int width, int height, int format);
void input_close(InputBuffers* in);

// Bytes one input frame occupies in the given format (0 for an unknown format or a size outside
// 1..INPUT_MAX_DIMENSION). Rows are packed without padding. Planar formats carry chroma planes
// of ((w+1)/2) x ((h+1)/2); packed 4:2:2 rows hold (w+1)/2 whole pixel pairs.
int64_t input_frame_bytes(int format, int width, int height);

// Converts one frame into the input picture with the row kernels given. -1 for a null frame, an
// unknown format or one other than the format the buffers were opened for.
int convert_input(const InputBuffers* in, const InputRowDsp& rows, int format, const uint8_t* frame,
                  PlaneSet* out);

}  // namespace qv
