// Block-matching kernels of motion estimation: SAD, four-position SAD, bidirectional SAD, mean
// absolute deviation,
// residual SADs of 8x8 blocks.
//
// Rules for every variant:
// - blocks are 16x16 unsigned 8-bit samples; every block of one call uses the same stride;
// - `cur` is 16-byte aligned and `stride` a multiple of 16 (the SSE2 variants load it aligned);
//   reference blocks (`ref`, `a`, `b`) may start at any address;
// - results are exact and lie in 0..65280; all variants return the same value.
//
// The four-position SAD scores one current block against four reference positions in one pass,
// under the same rules; the same block may be given more than once, and costs[k] is exactly what
// sad_16x16(refs[k], cur, stride) returns, for k = 0..3.
//
// The quarter-size row SAD serves the coarse searches over quarter-size pictures: one 4x4 block
// `cur` against the eight horizontally consecutive positions ref + k, k = 0..7, costs[k] their
// exact SADs (0..4080). Both blocks may start at any address and share one stride (any positive
// value); each of the four reference rows must have 16 readable bytes from ref.
//
// The residual SADs serve the coder's test for blocks that must quantise to zero: the quadrant
// SAD gives the four 8x8 SADs of a 16x16 block (top left, top right, bottom left, bottom right)
// and the 8x8 SAD one block's; both exact, any address, one stride for both blocks. The 16x8
// SAD scores one field of a macroblock against a reference field at the stride of two rows:
// exact, any address, one stride for both blocks.
//
// The shrink makes those pictures: n samples of one quarter-size row, each the rounded mean of a
// 4x4 block, dst[i] = (sum of src[r * stride + 4 i + c], r, c < 4, + 8) >> 4; it reads 4 n
// samples of each of the four rows at src (any address, any positive stride).
#pragma once
#include <cstdint>

#include "engine/common/cpu_features.h"

namespace qv {

using Sad16x16Fn = int (*)(const uint8_t* ref, const uint8_t* cur, int stride);
using SadBidir16x16Fn = int (*)(const uint8_t* a, const uint8_t* b, const uint8_t* cur, int stride);
using MeanAbsDeviation16x16Fn = int (*)(const uint8_t* blk, int stride);

int sad_16x16_c(const uint8_t* ref, const uint8_t* cur, int stride);
int sad_16x16_bidir_c(const uint8_t* a, const uint8_t* b, const uint8_t* cur, int stride);
int mean_abs_deviation_16x16_c(const uint8_t* blk, int stride);

constexpr int MULTI_SAD_POSITIONS = 4;

using Sad16x16x4Fn = void (*)(const uint8_t* const* refs, const uint8_t* cur, int stride,
                              int* costs);

void sad_16x16_x4_c(const uint8_t* const* refs, const uint8_t* cur, int stride, int* costs);

constexpr int ROW_SAD_POSITIONS = 8;
constexpr int ROW_SAD_READ = 16;  // readable bytes each reference row needs

using Sad4x4Row8Fn = void (*)(const uint8_t* ref, const uint8_t* cur, int stride, int* costs);

void sad_4x4_row8_c(const uint8_t* ref, const uint8_t* cur, int stride, int* costs);

using Sad8x8Fn = int (*)(const uint8_t* a, const uint8_t* b, int stride);
using SadQuadrants16x16Fn = void (*)(const uint8_t* a, const uint8_t* b, int stride, int* sads);

int sad_8x8_c(const uint8_t* a, const uint8_t* b, int stride);
int sad_16x8_c(const uint8_t* a, const uint8_t* b, int stride);
void sad_quadrants_16x16_c(const uint8_t* a, const uint8_t* b, int stride, int* sads);

using Shrink4x4Fn = void (*)(const uint8_t* src, int stride, uint8_t* dst, int n);

void shrink_4x4_c(const uint8_t* src, int stride, uint8_t* dst, int n);

// The slots of the family, one selected variant each.
struct BlockMatchDsp {
    Sad16x16Fn sad_16x16 = nullptr;
    // Empty where four calls of sad_16x16 are faster (MMX, integer SSE): the search then scores
    // its positions one at a time.
    Sad16x16x4Fn sad_16x16_x4 = nullptr;
    SadBidir16x16Fn sad_16x16_bidir = nullptr;
    MeanAbsDeviation16x16Fn mean_abs_deviation_16x16 = nullptr;
    Sad4x4Row8Fn sad_4x4_row8 = nullptr;
    Shrink4x4Fn shrink_4x4 = nullptr;
    Sad8x8Fn sad_8x8 = nullptr;
    Sad8x8Fn sad_16x8 = nullptr;
    SadQuadrants16x16Fn sad_quadrants_16x16 = nullptr;
};

// Fills every slot with its plain variant, then lets each instruction set the features allow
// replace the slots it improves, lowest set first.
void block_match_init(BlockMatchDsp* d, CpuFeatures features);

}  // namespace qv
