// Motion-compensation block kernels, plain variants: block copy and rounded block average.
#include "engine/dsp/mc_kernels.h"

#if QV_HAVE_X86
#include "engine/dsp/x86/mc_kernels_x86.h"
#endif

#include <cstring>

namespace qv {

namespace {

// N is a compile-time constant, so each row is a memcpy of fixed size; a source row and its
// destination row must not overlap.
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
            // The sum is formed in int, so it reaches 511 without wrapping, and the shifted result
            // fits a byte. Halves round up: 10 and 13 give 24 >> 1 = 12.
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

void field_block_c(const uint8_t* src, uint8_t* dst, int stride, int width, int rows, int hx,
                   int hy) {
    for (int r = 0; r < rows; ++r, src += stride, dst += stride) {
        // Formed for each row but read only when hy is set, so a block without vertical phase
        // never touches the row after its last.
        const uint8_t* below = src + stride;
        for (int c = 0; c < width; ++c) {
            int v = src[c];
            // The diagonal case must be tested first, or hx alone would catch it. Its four samples
            // are rounded once: 0, 1, 0, 0 give 3 >> 2 = 0, where averaging rounded pairs would
            // give 1.
            if (hx && hy)
                v = (src[c] + src[c + 1] + below[c] + below[c + 1] + 2) >> 2;
            else if (hx)
                v = (src[c] + src[c + 1] + 1) >> 1;
            else if (hy)
                v = (src[c] + below[c] + 1) >> 1;
            dst[c] = static_cast<uint8_t>(v);
        }
    }
}

void mc_init(McDsp* d, CpuFeatures features) {
    d->copy_8x8 = copy_8x8_c;
    d->avg_8x8 = avg_8x8_c;
    d->copy_16x16 = copy_16x16_c;
    d->avg_16x16 = avg_16x16_c;
    d->field_block = field_block_c;
#if QV_HAVE_X86
    // Has to follow the plain assignments, which would otherwise overwrite the variants selected
    // here.
    mc_init_x86(d, features);
#else
    (void)features;
#endif
}

}  // namespace qv
