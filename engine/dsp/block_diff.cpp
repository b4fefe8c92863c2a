// Plain kernels between 8x8 plane blocks and coefficient blocks: level shift, prediction error
// and reconstruction.
#include "engine/dsp/block_diff.h"

#if QV_HAVE_X86
#include "engine/dsp/x86/block_diff_x86.h"
#endif

#include <algorithm>

namespace qv {

namespace {

// Moves 8x8 blocks between sample planes and the signed values of the transform. The sub kernels
// make the block to be coded, and the add kernels reverse them to rebuild samples. block_diff_init
// must fill the table before its slots are called.
constexpr int BLOCK_SIZE = 8;
// Intra samples are centred on zero before the transform.
constexpr int LEVEL_SHIFT = 128;
constexpr int SAMPLE_MAX = 255;

// Clamping precedes the narrowing cast, which would otherwise wrap: 300 becomes 255, not 44.
inline uint8_t clamp_sample(int32_t v) {
    return static_cast<uint8_t>(std::clamp(v, 0, SAMPLE_MAX));
}

}  // namespace

void sub_intra_8x8_c(const uint8_t* /*pred*/, const uint8_t* cur, int stride, int16_t* block) {
    for (int y = 0; y < BLOCK_SIZE; ++y, cur += stride, block += BLOCK_SIZE) {
        for (int x = 0; x < BLOCK_SIZE; ++x) block[x] = static_cast<int16_t>(cur[x] - LEVEL_SHIFT);
    }
}

// Differences span -255 to 255, which is why the block needs 16-bit values.
void sub_pred_8x8_c(const uint8_t* pred, const uint8_t* cur, int stride, int16_t* block) {
    for (int y = 0; y < BLOCK_SIZE; ++y, pred += stride, cur += stride, block += BLOCK_SIZE) {
        for (int x = 0; x < BLOCK_SIZE; ++x) block[x] = static_cast<int16_t>(cur[x] - pred[x]);
    }
}

// Undoes the level shift: a block value of 150 gives 278 and is stored as 255.
void add_intra_8x8_c(const uint8_t* /*pred*/, uint8_t* rec, int stride, const int16_t* block) {
    for (int y = 0; y < BLOCK_SIZE; ++y, rec += stride, block += BLOCK_SIZE) {
        for (int x = 0; x < BLOCK_SIZE; ++x) rec[x] = clamp_sample(int32_t{block[x]} + LEVEL_SHIFT);
    }
}

void add_pred_8x8_c(const uint8_t* pred, uint8_t* rec, int stride, const int16_t* block) {
    for (int y = 0; y < BLOCK_SIZE; ++y, pred += stride, rec += stride, block += BLOCK_SIZE) {
        for (int x = 0; x < BLOCK_SIZE; ++x) rec[x] = clamp_sample(int32_t{pred[x]} + block[x]);
    }
}

// The plain kernels go in first, so a slot that the x86 step leaves alone still has a working
// function.
void block_diff_init(BlockDiffDsp* d, CpuFeatures features) {
    d->sub_intra_8x8 = sub_intra_8x8_c;
    d->sub_pred_8x8 = sub_pred_8x8_c;
    d->add_intra_8x8 = add_intra_8x8_c;
    d->add_pred_8x8 = add_pred_8x8_c;
#if QV_HAVE_X86
    block_diff_init_x86(d, features);
#else
    (void)features;
#endif
}

}  // namespace qv
