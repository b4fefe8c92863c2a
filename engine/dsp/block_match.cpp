// Plain block-matching kernels: SAD, SAD against an averaged pair, mean absolute deviation.
#include "engine/dsp/block_match.h"

#if QV_HAVE_X86
#include "engine/dsp/x86/block_match_x86.h"
#endif

#include <cstddef>
#include <cstdlib>

namespace qv {

namespace {

constexpr int BLOCK_SIZE = 16;
constexpr int HALF_BLOCK = 8;
constexpr int BLOCK_SAMPLES_LOG2 = 8;  // 16 x 16 samples

}  // namespace

// The running sum cannot overflow: 256 samples differing by at most 255 add up to 65280. The inner
// loop takes four samples a step, so BLOCK_SIZE must stay a multiple of 4.
int sad_16x16_c(const uint8_t* ref, const uint8_t* cur, int stride) {
    int sum = 0;
    for (int r = 0; r < BLOCK_SIZE; ++r) {
        for (int k = 0; k < BLOCK_SIZE; k += 4) {
            sum += std::abs(ref[k] - cur[k]) + std::abs(ref[k + 1] - cur[k + 1]) +
                   std::abs(ref[k + 2] - cur[k + 2]) + std::abs(ref[k + 3] - cur[k + 3]);
        }
        ref += stride;
        cur += stride;
    }
    return sum;
}

// Covers 16 columns but only 8 rows; passing twice the picture's stride makes those rows every
// other line.
int sad_16x8_c(const uint8_t* a, const uint8_t* b, int stride) {
    int sum = 0;
    for (int r = 0; r < HALF_BLOCK; ++r, a += stride, b += stride)
        for (int k = 0; k < BLOCK_SIZE; ++k) sum += std::abs(a[k] - b[k]);
    return sum;
}

int sad_16x16_bidir_c(const uint8_t* a, const uint8_t* b, const uint8_t* cur, int stride) {
    int sum = 0;
    for (int r = 0; r < BLOCK_SIZE; ++r) {
        for (int k = 0; k < BLOCK_SIZE; ++k) {
            // The samples widen to int before the addition, so 255 + 255 + 1 does not wrap. Halves
            // round up: 10 and 11 average to 11.
            const int average = (a[k] + b[k] + 1) >> 1;
            sum += std::abs(average - cur[k]);
        }
        a += stride;
        b += stride;
        cur += stride;
    }
    return sum;
}

int mean_abs_deviation_16x16_c(const uint8_t* blk, int stride) {
    int total = 0;
    const uint8_t* row = blk;
    for (int r = 0; r < BLOCK_SIZE; ++r, row += stride) {
        for (int k = 0; k < BLOCK_SIZE; ++k) total += row[k];
    }
    // The mean is truncated, and the result depends on it: with 255 samples of 1 and a single 0,
    // total is 255, mean is 0 and the deviation 255, where a rounded mean of 1 would give 1.
    const int mean = total >> BLOCK_SAMPLES_LOG2;
    int deviation = 0;
    // The first pass left row 16 rows further down, so it returns to the top for the second.
    row = blk;
    for (int r = 0; r < BLOCK_SIZE; ++r, row += stride) {
        for (int k = 0; k < BLOCK_SIZE; ++k) deviation += std::abs(row[k] - mean);
    }
    return deviation;
}

int sad_8x8_c(const uint8_t* a, const uint8_t* b, int stride) {
    int sum = 0;
    for (int r = 0; r < HALF_BLOCK; ++r, a += stride, b += stride) {
        for (int k = 0; k < HALF_BLOCK; ++k) sum += std::abs(a[k] - b[k]);
    }
    return sum;
}

// The four results add up to what sad_16x16_c gives for the same blocks; sads needs room for four
// ints.
void sad_quadrants_16x16_c(const uint8_t* a, const uint8_t* b, int stride, int* sads) {
    const ptrdiff_t down = static_cast<ptrdiff_t>(HALF_BLOCK) * stride;
    sads[0] = sad_8x8_c(a, b, stride);
    sads[1] = sad_8x8_c(a + HALF_BLOCK, b + HALF_BLOCK, stride);
    sads[2] = sad_8x8_c(a + down, b + down, stride);
    sads[3] = sad_8x8_c(a + down + HALF_BLOCK, b + down + HALF_BLOCK, stride);
}

void block_match_init(BlockMatchDsp* d, CpuFeatures features) {
    d->sad_16x16 = sad_16x16_c;
    d->sad_16x16_x4 = sad_16x16_x4_c;
    d->sad_16x16_bidir = sad_16x16_bidir_c;
    d->mean_abs_deviation_16x16 = mean_abs_deviation_16x16_c;
    d->sad_4x4_row8 = sad_4x4_row8_c;
    d->shrink_4x4 = shrink_4x4_c;
    d->sad_8x8 = sad_8x8_c;
    // This slot has the same function type as sad_8x8, so the compiler would not notice the two
    // being swapped.
    d->sad_16x8 = sad_16x8_c;
    d->sad_quadrants_16x16 = sad_quadrants_16x16_c;
#if QV_HAVE_X86
    // Runs last, because the plain assignments above would overwrite any slot it had replaced.
    block_match_init_x86(d, features);
#else
    (void)features;
#endif
}

}  // namespace qv
