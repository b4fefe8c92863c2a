// Scalar models of the vector forward quantisers' table arithmetic (plain and MMX form).
#pragma once
#include <array>
#include <cstdint>

#include "engine/dsp/quantise.h"

namespace qvtest {

constexpr int QUANT_MODEL_BLOCKS = 6;
using Macroblock = std::array<int16_t, QUANT_MODEL_BLOCKS * 64>;

// Intra, SSE and SSE2: t = 32|x| R_w / 65536, level = min((t + offset) R_2q / 65536, L), with
// |x| kept to 2047. MMX: t = 32|x| R_w / 16384, level = min((t + offset) R_2q / 32768, 255).
Macroblock model_quantise_intra(const qv::QuantTables& t, const Macroblock& coef, int p, int q,
                                bool mmx);
// Non-intra: level = min(|x| R / 65536, L); the MMX form multiplies |x| saturated to 32767.
Macroblock model_quantise_non_intra(const qv::QuantTables& t, const Macroblock& coef, int q,
                                    bool mmx, int* cbp);

}  // namespace qvtest
