// Plain multi-position SAD: the single-block sum at each of the four positions.
#include "engine/dsp/block_match.h"

namespace qv {

void sad_16x16_x4_c(const uint8_t* const* refs, const uint8_t* cur, int stride, int* costs) {
    for (int k = 0; k < MULTI_SAD_POSITIONS; ++k) costs[k] = sad_16x16_c(refs[k], cur, stride);
}

}  // namespace qv
