// Row kernels of the enhanced scaler: horizontal and vertical polyphase filters of any length.
//
// Rules: weights are Q14 (16384 = 1) and sum to 16384 per output sample; a horizontal kernel
// filters one input row at n output samples, taps contiguous from base[k], into Q6 samples
// (value * 64) with (sum + 128) >> 8; a vertical kernel combines `taps` such rows into n 8-bit
// samples with (sum + 2^19) >> 20 clamped to 0..255. Every variant gives exactly the plain
// kernel's samples.
#pragma once
#include <cstdint>

#include "engine/common/cpu_features.h"

namespace qv {

constexpr int SCALE_WEIGHT_BITS = 14;
constexpr int SCALE_ROW_BITS = 6;  // fraction bits of the horizontally filtered rows
// Tap counts are padded to a multiple of this (with zero weights) where the input allows, so
// the vector kernels take whole groups.
constexpr int SCALE_TAP_GROUP = 8;
// Most taps of one output sample; wider kernels (downscaling beyond tenfold) are cut to it.
constexpr int SCALE_MAX_TAPS = 64;

// out[k] = (sum over t < taps of src[base[k] + t] * w[k * taps + t] + 128) >> 8.
using ScaleRowH = void (*)(const uint8_t* src, const int32_t* base, const int16_t* w, int taps,
                           int n, int16_t* out);
// out[k] = clamp((sum over t < taps of rows[t][k] * w[t] + 2^19) >> 20, 0, 255).
using ScaleRowV = void (*)(const int16_t* const* rows, const int16_t* w, int taps, int n,
                           uint8_t* out);

struct ScaleRowDsp {
    ScaleRowH scale_h = nullptr;
    ScaleRowV scale_v = nullptr;
};

void scale_h_c(const uint8_t* src, const int32_t* base, const int16_t* w, int taps, int n,
               int16_t* out);
void scale_v_c(const int16_t* const* rows, const int16_t* w, int taps, int n, uint8_t* out);

// The plain kernels, then whatever the features allow, lowest instruction set first.
void scale_rows_init(ScaleRowDsp* d, CpuFeatures features);

}  // namespace qv
