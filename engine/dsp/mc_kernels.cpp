// Motion-compensation block kernels, plain variants: block copy and rounded block average.
#include "engine/dsp/mc_kernels.h"

#include <cstring>

namespace {

template <int N>
void copy_block(const uint8_t* src, uint8_t* dst, int stride) {
    for (int row = 0; row < N; ++row) {
        std::memcpy(dst, src, N);
        src += stride;
        dst += stride;
    }
}

template <int N>
void average_block(const uint8_t* src, uint8_t* dst, int stride) {
    for (int row = 0; row < N; ++row) {
        for (int col = 0; col < N; ++col) {
            dst[col] = static_cast<uint8_t>((src[col] + dst[col] + 1) >> 1);
        }
        src += stride;
        dst += stride;
    }
}

}  // namespace

void copy_8x8_c(const uint8_t* src, uint8_t* dst, int stride) {
    copy_block<8>(src, dst, stride);
}

void avg_8x8_c(const uint8_t* src, uint8_t* dst, int stride) {
    average_block<8>(src, dst, stride);
}

void copy_16x16_c(const uint8_t* src, uint8_t* dst, int stride) {
    copy_block<16>(src, dst, stride);
}

void avg_16x16_c(const uint8_t* src, uint8_t* dst, int stride) {
    average_block<16>(src, dst, stride);
}
