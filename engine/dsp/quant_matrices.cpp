// Quantiser weighting matrices: the standard default and the QDVD custom pair, and their choice.
#include <cstring>

#include "engine/dsp/quantise.h"

namespace qv {

// ISO/IEC 13818-2 6.3.11 (the same as ISO/IEC 11172-2), raster order.
const uint8_t DEFAULT_INTRA_MATRIX[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,  //
};

const uint8_t QDVD_INTRA_MATRIX[64] = {
    8,  9,  12, 22, 26, 27, 29, 34,  //
    9,  10, 14, 26, 27, 29, 34, 37,  //
    12, 14, 18, 27, 29, 34, 37, 38,  //
    22, 26, 27, 31, 36, 37, 38, 40,  //
    26, 27, 29, 36, 39, 38, 40, 48,  //
    27, 29, 34, 37, 38, 40, 48, 58,  //
    29, 34, 37, 38, 40, 48, 58, 69,  //
    34, 37, 38, 40, 48, 58, 69, 79,  //
};

const uint8_t QDVD_NON_INTRA_MATRIX[64] = {
    16, 18, 20, 22, 24, 26, 28, 30,  //
    18, 20, 22, 24, 26, 28, 30, 32,  //
    20, 22, 24, 26, 28, 30, 32, 34,  //
    22, 24, 26, 30, 32, 32, 34, 36,  //
    24, 26, 28, 32, 34, 34, 36, 38,  //
    26, 28, 30, 32, 34, 36, 38, 40,  //
    28, 30, 32, 34, 36, 38, 42, 42,  //
    30, 32, 34, 36, 38, 40, 42, 44,  //
};

// The flat non-intra weight the standards assume when no matrix is loaded.
constexpr uint8_t FLAT_NON_INTRA_WEIGHT = 16;

void choose_quant_matrices(int qdvd_mode, uint8_t intra[64], uint8_t non_intra[64],
                           int32_t* load_intra, int32_t* load_non_intra) {
    if (qdvd_mode) {
        std::memcpy(intra, QDVD_INTRA_MATRIX, 64);
        std::memcpy(non_intra, QDVD_NON_INTRA_MATRIX, 64);
    } else {
        // The decoder's defaults: nothing to send in the sequence header.
        std::memcpy(intra, DEFAULT_INTRA_MATRIX, 64);
        std::memset(non_intra, FLAT_NON_INTRA_WEIGHT, 64);
    }
    *load_intra = qdvd_mode ? 1 : 0;
    *load_non_intra = qdvd_mode ? 1 : 0;
}

}  // namespace qv
