// The RGB to Y, Cb, Cr weights of the input conversion, shared by the plain and vector forms.
#pragma once
#include <cstdint>

namespace qv {

// ITU-R BT.601 with video-range output (Y 16..235, Cb/Cr 16..240) from 8-bit B, G, R, in 1.15
// fixed point: each weight is the standard's coefficient (219 or 224 levels over 255) times
// 32768, rounded; the chroma weights are nudged so that each row sums to zero and grey stays 128.
// Every weight fits 16 bits, so the vector form multiplies them directly.
constexpr int16_t Y_FROM_R = 8414;     // 0.256788
constexpr int16_t Y_FROM_G = 16519;    // 0.504129
constexpr int16_t Y_FROM_B = 3208;     // 0.097906
constexpr int16_t CB_FROM_R = -4857;   // -0.148223
constexpr int16_t CB_FROM_G = -9535;   // -0.290993
constexpr int16_t CB_FROM_B = 14392;   // 0.439216
constexpr int16_t CR_FROM_R = 14392;   // 0.439216
constexpr int16_t CR_FROM_G = -12052;  // -0.367788
constexpr int16_t CR_FROM_B = -2340;   // -0.071427
constexpr int COLOUR_SHIFT = 15;
constexpr int32_t COLOUR_ROUND = 1 << (COLOUR_SHIFT - 1);
// The offset of each component plus the rounding half.
constexpr int32_t Y_BIAS = (16 << COLOUR_SHIFT) + COLOUR_ROUND;
constexpr int32_t C_BIAS = (128 << COLOUR_SHIFT) + COLOUR_ROUND;
static_assert(CB_FROM_R + CB_FROM_G + CB_FROM_B == 0);
static_assert(CR_FROM_R + CR_FROM_G + CR_FROM_B == 0);
// White must reach exactly 235.
static_assert(((Y_FROM_R + Y_FROM_G + Y_FROM_B) * 255 + Y_BIAS) >> COLOUR_SHIFT == 235);

}  // namespace qv
