// Rate-distortion macroblock mode decision: candidate modes, reconstruction error and cost.
#include "engine/coder/rd_mode_decision.h"

#include "engine/coder/rd_quantise.h"
#include "engine/common/macroblock.h"
#include "engine/common/sequence.h"

namespace qv {

namespace {

constexpr int BLOCK_SIZE = 64;
constexpr int COEFFICIENTS = BLOCK_SIZE * BLOCKS_PER_MACROBLOCK;

}  // namespace

int rd_mode_candidates(int picture_type, bool backward_only, uint32_t* modes) {
    int n = 0;
    if (picture_type == PICTURE_P) {
        modes[n++] = MB_FORWARD;
    } else if (picture_type == PICTURE_B) {
        if (!backward_only) modes[n++] = MB_FORWARD;
        modes[n++] = MB_BACKWARD;
        if (!backward_only) modes[n++] = MB_FORWARD | MB_BACKWARD;
    } else {
        return 0;
    }
    modes[n++] = MB_INTRA;
    return n;
}

double rd_coded_squared_error(const QuantiseDsp& k, const QuantTables* t, const int16_t* coef,
                              const int16_t* levels, bool intra, int cbp, int q, int dc_precision) {
    alignas(32) int16_t rebuilt[COEFFICIENTS];
    if (intra)
        k.dequantise_intra(t, levels, rebuilt, dc_precision, q);
    else
        k.dequantise_non_intra(t, levels, rebuilt, q, cbp);
    // A difference stays within 4095, so a block's 64 squares stay within 32 bits.
    int64_t error = 0;
    for (int b = 0; b < COEFFICIENTS; b += BLOCK_SIZE) {
        int32_t block = 0;
        for (int i = b; i < b + BLOCK_SIZE; ++i) {
            const int32_t d = coef[i] - rebuilt[i];
            block += d * d;
        }
        error += block;
    }
    return static_cast<double>(error);
}

namespace {

int64_t block_squared_error(const uint8_t* a, const uint8_t* b, int size, int stride) {
    int64_t error = 0;
    for (int y = 0; y < size; ++y, a += stride, b += stride) {
        int32_t row = 0;
        for (int x = 0; x < size; ++x) {
            const int32_t d = a[x] - b[x];
            row += d * d;
        }
        error += row;
    }
    return error;
}

}  // namespace

double rd_prediction_squared_error(const PlaneSet& picture, const PlaneSet& prediction,
                                   ptrdiff_t luma, ptrdiff_t chroma, int width) {
    constexpr int MB = 16, CHROMA_MB = 8;
    const int chroma_width = width / 2;
    const int64_t error =
        block_squared_error(picture.y + luma, prediction.y + luma, MB, width) +
        block_squared_error(picture.cb + chroma, prediction.cb + chroma, CHROMA_MB, chroma_width) +
        block_squared_error(picture.cr + chroma, prediction.cr + chroma, CHROMA_MB, chroma_width);
    return static_cast<double>(error);
}

double rd_mode_cost(double squared_error, double bits, int q) {
    return squared_error + rd_lambda(q) * bits;
}

}  // namespace qv
