// Inverse quantisation as a conforming decoder performs it, per coefficient and per block.
//
// Every dequantise variant must reproduce these values exactly. q is the engine quantiser (twice
// quantiser_scale in MPEG-1, quantiser_scale itself in MPEG-2 with the linear scale), so both
// syntaxes share one product form:
//   intra DC      level * (8 >> p)
//   intra AC      (level * q * W_i) / 16                      truncated toward zero
//   non-intra     ((2 * level + sign(level)) * q * W_n) / 32  truncated toward zero, 0 for level 0
// MPEG-1 then makes every non-DC value odd (an even non-zero value moves one step toward zero)
// and saturates; MPEG-2 saturates, then applies mismatch control to the whole coded block.
// With |level| <= 32768, q <= 127 and W <= 255 every product fits in 32 bits.
#pragma once
#include <cstdint>

namespace qv {

constexpr int COEFFICIENT_MIN = -2048;
constexpr int COEFFICIENT_MAX = 2047;

constexpr int dequant_sign(int v) {
    return (v > 0) - (v < 0);
}

constexpr int dequant_saturate(int v) {
    return v < COEFFICIENT_MIN ? COEFFICIENT_MIN : v > COEFFICIENT_MAX ? COEFFICIENT_MAX : v;
}

// MPEG-1 oddification: keeps reconstruction errors from accumulating the same way in every IDCT.
constexpr int dequant_oddify(int v) {
    return (v & 1) == 0 && v != 0 ? v - dequant_sign(v) : v;
}

// The DC value is saturated too; a level from a real transform never reaches the bound.
constexpr int dequant_intra_dc(int level, int dc_precision) {
    return dequant_saturate(level * (8 >> dc_precision));
}

constexpr int dequant_intra_ac(int level, int q, int weight, bool mpeg1) {
    const int v = level * q * weight / 16;
    return dequant_saturate(mpeg1 ? dequant_oddify(v) : v);
}

constexpr int dequant_non_intra(int level, int q, int weight, bool mpeg1) {
    if (level == 0) return 0;
    const int v = (2 * level + dequant_sign(level)) * q * weight / 32;
    return dequant_saturate(mpeg1 ? dequant_oddify(v) : v);
}

// MPEG-2 mismatch control: an even sum of the 64 values flips the lowest bit of the last one
// (odd: minus 1, even: plus 1; in range because the values are already saturated).
inline void dequant_mismatch_control(int16_t* block) {
    int sum = 0;
    for (int i = 0; i < 64; ++i) sum += block[i];
    if ((sum & 1) == 0) block[63] = static_cast<int16_t>(block[63] ^ 1);
}

}  // namespace qv
