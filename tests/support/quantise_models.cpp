// Scalar models of the vector forward quantisers.
#include "support/quantise_models.h"

#include <algorithm>
#include <cstdlib>

namespace qvtest {

namespace {

// The models quantise the absolute value and put the sign back here, so x and -x give levels of
// equal size and truncation goes towards zero.
int16_t signed_level(int64_t magnitude, int x) {
    return static_cast<int16_t>(x < 0 ? -magnitude : magnitude);
}

int16_t model_dc(int x, int p) {
    // The divisor is 8, 4, 2 or 1 for p from 0 to 3. Adding d / 2 rounds halves away from zero:
    // with p = 0, x = -12 gives (12 + 4) / 8 = 2, hence -2.
    const int d = 8 >> p;
    return signed_level((std::abs(x) + d / 2) / d, x);
}

}  // namespace

Macroblock model_quantise_intra(const qv::QuantTables& t, const Macroblock& coef, int p, int q,
                                bool mmx) {
    Macroblock out{};
    const int64_t offset = t.intra_offset_table[q][0];
    const int64_t r2q = t.intra_reciprocal_2q_table[q][0];
    for (int b = 0; b < QUANT_MODEL_BLOCKS; ++b)
        for (int j = 0; j < 64; ++j) {
            const int x = coef[64 * b + j];
            if (j == 0) {
                // DC depends on p alone and skips the weights, the offset and the level limit.
                out[64 * b] = model_dc(x, p);
                continue;
            }
            const int64_t a = std::min(std::abs(x), 2047);
            const int64_t rw = t.intra_weight_reciprocal_table[j];
            int64_t level;
            if (mmx) {
                // The product is formed before the last shift, since * binds tighter than >>.
                level = std::min<int64_t>((((32 * a * rw) >> 14) + offset) * r2q >> 15, 255);
            } else {
                level =
                    std::min<int64_t>((((32 * a * rw) >> 16) + offset) * r2q >> 16, t.level_limit);
            }
            out[64 * b + j] = signed_level(level, x);
        }
    return out;
}

Macroblock model_quantise_non_intra(const qv::QuantTables& t, const Macroblock& coef, int q,
                                    bool mmx, int* cbp) {
    Macroblock out{};
    *cbp = 0;
    const int64_t r = t.quant_reciprocal_table[q][0];
    for (int b = 0; b < QUANT_MODEL_BLOCKS; ++b)
        for (int j = 0; j < 64; ++j) {
            const int x = coef[64 * b + j];
            // The magnitude of -32768 is 32768, which a signed 16-bit lane cannot hold.
            const int64_t a = mmx ? std::min(std::abs(x), 32767) : std::abs(x);
            const int64_t level = std::min<int64_t>((a * r) >> 16, t.level_limit);
            out[64 * b + j] = signed_level(level, x);
            // Block 0 sets bit 5 and block 5 sets bit 0.
            if (level) *cbp |= 1 << (QUANT_MODEL_BLOCKS - 1 - b);
        }
    return out;
}

}  // namespace qvtest
