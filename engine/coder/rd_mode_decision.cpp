// Rate-distortion macroblock mode decision: candidate modes, reconstruction error and cost.
#include "engine/coder/rd_mode_decision.h"

#include "engine/coder/rd_quantise.h"
#include "engine/common/macroblock.h"
#include "engine/common/sequence.h"

namespace qv {

namespace {

constexpr int COEFFICIENTS = 64 * BLOCKS_PER_MACROBLOCK;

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
                              const int16_t* levels, bool intra, int cbp, int q,
                              int dc_precision) {
    alignas(32) int16_t rebuilt[COEFFICIENTS];
    if (intra)
        k.dequantise_intra(t, levels, rebuilt, dc_precision, q);
    else
        k.dequantise_non_intra(t, levels, rebuilt, q, cbp);
    double error = 0;
    for (int i = 0; i < COEFFICIENTS; ++i) {
        const double d = coef[i] - rebuilt[i];
        error += d * d;
    }
    return error;
}

double rd_mode_cost(double squared_error, double bits, int q) {
    return squared_error + rd_lambda(q) * bits;
}

}  // namespace qv
