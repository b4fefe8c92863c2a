// Row kernels of the input conversion: packed RGB to Y, Cb, Cr and packed 4:2:2 separation.
//
// Rules: rows are n pixels, no alignment needed. RGB rows give video-range samples at full
// resolution (the weights of colour_weights.h); 4:2:2 rows give luminance always and chroma (one
// per pixel pair) when cb and cr are not null, y_offset/u_offset/v_offset being the byte
// positions inside a 4-byte pixel pair. All variants give identical results.
#pragma once
#include <cstdint>

#include "engine/common/cpu_features.h"

namespace qv {

using RgbRowFn = void (*)(const uint8_t* src, int n, uint8_t* y, uint8_t* cb, uint8_t* cr);
using Packed422RowFn = void (*)(const uint8_t* src, int n, int y_offset, int u_offset, int v_offset,
                                uint8_t* y, uint8_t* cb, uint8_t* cr);

// Plain forms (the vector forms finish their rows with these).
void rgb24_to_ycc_row_c(const uint8_t* bgr, int n, uint8_t* y, uint8_t* cb, uint8_t* cr);
void packed422_row_c(const uint8_t* src, int n, int y_offset, int u_offset, int v_offset,
                     uint8_t* y, uint8_t* cb, uint8_t* cr);

// The slots of the family, one selected variant each.
struct InputRowDsp {
    RgbRowFn rgb24_row = nullptr;
    // Reads 4-byte B, G, R, x pixels; empty without a vector form: RGB32 rows are then repacked
    // to RGB24 first.
    RgbRowFn rgb32_row = nullptr;
    Packed422RowFn packed422_row = nullptr;
};

// Fills every slot with its plain variant, then lets each instruction set the features allow
// replace the slots it improves, lowest set first.
void input_rows_init(InputRowDsp* d, CpuFeatures features);

}  // namespace qv
