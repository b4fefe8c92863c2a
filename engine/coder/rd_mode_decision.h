// Rate-distortion macroblock mode decision: the modes a macroblock is tried in and their cost.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/common/picture.h"
#include "engine/dsp/quantise.h"

namespace qv {

constexpr int RD_MAX_MODE_CANDIDATES = 4;

// The modes a macroblock of a P or B picture is tried in, simplest first (ties keep the earlier):
// P forward and intra; B forward, backward, interpolated and intra; a B picture that may not
// look back (the first of a closed GOP) backward and intra. Returns how many; 0 for I pictures.
int rd_mode_candidates(int picture_type, bool backward_only, uint32_t* modes);

// Squared error of a macroblock's reconstruction from its levels against the coefficients they
// came from (the transform keeps the sample domain's energy): every block of an intra
// macroblock, a non-intra block outside `cbp` by its whole residual.
double rd_coded_squared_error(const QuantiseDsp& k, const QuantTables* t, const int16_t* coef,
                              const int16_t* levels, bool intra, int cbp, int q, int dc_precision);

// Squared error of a prediction against the picture over one macroblock (16 x 16 luminance
// samples from `luma`, 8 x 8 of each chroma plane from `chroma`; luminance width `width`): what
// a macroblock skipped with that prediction costs.
double rd_prediction_squared_error(const PlaneSet& picture, const PlaneSet& prediction,
                                   ptrdiff_t luma, ptrdiff_t chroma, int width);

// What a macroblock coded with that error in that many bits costs at quantiser q, on the scale
// the quantisation's own choice of levels weighs.
double rd_mode_cost(double squared_error, double bits, int q);

}  // namespace qv
