// Scalar parts shared by the vector quantisers: the q range they serve, the intra DC, the CBP
// bits and the finish of an inverse-quantised block.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "engine/common/macroblock.h"
#include "engine/dsp/dequantise_rules.h"
#include "engine/dsp/quantise.h"

namespace qv {

constexpr int QUANT_BLOCKS = BLOCKS_PER_MACROBLOCK;
constexpr int QUANT_BLOCK_SIZE = 64;
// The vector variants index the q tables and the weight product table directly, and keep
// q * weight inside a signed 16-bit lane; any other q goes to the reference variant.
constexpr int SIMD_QUANT_MIN_Q = 2;
constexpr int SIMD_QUANT_MAX_Q = WEIGHT_PRODUCT_ENTRIES - 1;
// Lower and upper saturation constants for clamping 16-bit values to COEFFICIENT_MIN..MAX with
// saturating adds: 32767 - 30720 = 2047 and -32768 + 30720 = -2048.
constexpr int16_t COEFFICIENT_CLAMP_OFFSET = 32767 - COEFFICIENT_MAX;
static_assert(-32768 + COEFFICIENT_CLAMP_OFFSET == COEFFICIENT_MIN);
// Magnitudes fed to the intra quantisers are kept to the coefficient range so that 32 * |x|
// fits an unsigned 16-bit lane.
constexpr int16_t INTRA_MAGNITUDE_LIMIT = COEFFICIENT_MAX;
// The MMX intra quantiser limits levels to the MPEG-1 range in both syntaxes.
constexpr uint16_t MMX_INTRA_LEVEL_LIMIT = MPEG1_LEVEL_LIMIT;

inline bool simd_quantiser_in_range(int q) {
    return q >= SIMD_QUANT_MIN_Q && q <= SIMD_QUANT_MAX_Q;
}

// The intra DC level, as the reference forms it: rounded half away from zero, not limited.
inline int16_t quantise_intra_dc(int16_t x, int dc_precision) {
    const int step = 8 >> dc_precision;
    const int magnitude = (std::abs(int{x}) + step / 2) / step;
    return static_cast<int16_t>(x < 0 ? -magnitude : magnitude);
}

// Completes an inverse-quantised block: the DC value for intra blocks, then MPEG-2 mismatch
// control. parity is the lowest bit of the sum of the 64 values as the vector pass stored them.
inline void finish_dequantised_block(int16_t* out, int parity, bool replace_dc, int16_t dc,
                                     bool mismatch_control) {
    if (replace_dc) {
        parity ^= (out[0] ^ dc) & 1;
        out[0] = dc;
    }
    // The parity is random: the flip is applied as a bit, not behind a branch.
    const int flip = mismatch_control ? ~parity & 1 : 0;
    out[63] = static_cast<int16_t>(out[63] ^ flip);
}

}  // namespace qv
