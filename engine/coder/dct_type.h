// The frame or field DCT of a macroblock in a frame picture of an interlaced sequence.
#pragma once
#include <cstdint>

#include "engine/dsp/kernels.h"

namespace qv {

// dct_type values: the luminance blocks of the frame's rows, or each of one field's rows.
constexpr int DCT_TYPE_FRAME = 0;
constexpr int DCT_TYPE_FIELD = 1;

// The dct_type of the 16x16 luminance at `cur` (the frame's stride), predicted by `pred` at the
// same stride, or intra where `pred` is null; `coef` receives the four luminance blocks'
// coefficients in the chosen layout (Y0..Y3, as the transform of the macroblock gives them).
int choose_dct_type(const KernelTable& k, const uint8_t* cur, const uint8_t* pred, int stride,
                    int16_t* coef);

}  // namespace qv
