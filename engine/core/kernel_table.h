// The kernel slots: one selected variant per pixel or coefficient kernel, filled at every open.
#pragma once
#include "engine/dsp/quantise.h"
#include "engine/common/cpu_features.h"
#include "engine/dsp/block_match.h"
#include "engine/dsp/multi_sad.h"
#include "engine/motion/search.h"
#include "engine/dsp/block_diff.h"
#include "engine/dsp/dct.h"
#include "engine/dsp/deinterlace.h"
#include "engine/dsp/mc_kernels.h"

struct EncoderContext;

struct KernelTable {
    Sad16x16Fn sad_16x16;
    // Empty where four calls of sad_16x16 are faster (MMX, integer SSE) or when a caller fills
    // only sad_16x16 (tests that script the costs): the search then scores one at a time.
    Sad16x16x4Fn sad_16x16_x4;
    SadBidir16x16Fn sad_16x16_bidir;
    MeanAbsDeviation16x16Fn mean_abs_deviation_16x16;
    SearchFn search;
    Fdct8x8Fn fdct_8x8;
    Idct8x8Fn idct_8x8;
    SubBlockFn sub_intra_8x8;
    SubBlockFn sub_pred_8x8;
    AddBlockFn add_intra_8x8;
    AddBlockFn add_pred_8x8;
    QuantiseIntraFn quantise_intra;
    QuantiseNonIntraFn quantise_non_intra;
    DequantiseIntraFn dequantise_intra;
    DequantiseNonIntraFn dequantise_non_intra;
    BlockCopyFn copy_8x8;
    BlockCopyFn avg_8x8;
    BlockCopyFn copy_16x16;
    BlockCopyFn avg_16x16;
    BlendCopyLumaFn blend_copy_luma;
    CopyPlaneFn copy_plane;
};

// The process-wide slots.
extern KernelTable kernels;

// Fills a table with the plain variants.
void kernel_table_init_c(KernelTable* t);
// Overrides the slots the features allow, lowest instruction set first, by the selection rules.
void kernel_table_init_simd(KernelTable* t, CpuFeatures features, int qdvd_mode);

// Builds the quantiser tables, fills the process-wide slots for ctx->cpu_features and sets up
// the motion search; -1 for an unknown search strategy or when the vector store fails.
int select_kernels(EncoderContext* ctx);
