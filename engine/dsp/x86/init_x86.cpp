// Selection of the MMX, integer-SSE and SSE2 kernel variants for the slots of the kernel table.
#include "engine/core/kernel_table.h"

namespace {

void select_blend(KernelTable* t, CpuFeatures f) {
    if (f & CPU_SSE2) {
        t->blend_copy_luma = blend_copy_luma_sse2;
    } else if (f & CPU_SSE) {
        t->blend_copy_luma = blend_copy_luma_sse;
    } else if (f & CPU_MMX) {
        t->blend_copy_luma = blend_copy_luma_mmx;
    }
}

void select_block_kernels(KernelTable* t, CpuFeatures f) {
    if (f & CPU_MMX) {
        t->sub_intra_8x8 = sub_intra_8x8_mmx;
        t->sub_pred_8x8 = sub_pred_8x8_mmx;
        t->add_intra_8x8 = add_intra_8x8_mmx;
        t->add_pred_8x8 = add_pred_8x8_mmx;
    }
    // The SSE4.1 variants give the same results. They leave the MMX state alone, so they also
    // need SSE2: only then is the inverse transform the SSE2 one, which sets no MMX state for the
    // reconstruction kernels to clear.
    if ((f & CPU_SSE2) && (f & CPU_SSE41)) {
        t->sub_intra_8x8 = sub_intra_8x8_sse41;
        t->sub_pred_8x8 = sub_pred_8x8_sse41;
        t->add_intra_8x8 = add_intra_8x8_sse41;
        t->add_pred_8x8 = add_pred_8x8_sse41;
    }
}

// Transforms and quantisers: their vector variants are selected here, in this order, by the
// rules of their own kernels.
void select_transforms(KernelTable* t, CpuFeatures f) {
    // fdct_8x8: SSE2, else MMX, else plain.
    if (f & CPU_SSE2) {
        t->fdct_8x8 = fdct_8x8_sse2;
    } else if (f & CPU_MMX) {
        t->fdct_8x8 = fdct_8x8_mmx;
    }
    // idct_8x8: SSE2, else integer SSE, else MMX, else plain.
    if (f & CPU_SSE2) {
        t->idct_8x8 = idct_8x8_sse2;
    } else if (f & CPU_SSE) {
        t->idct_8x8 = idct_8x8_sse;
    } else if (f & CPU_MMX) {
        t->idct_8x8 = idct_8x8_mmx;
    }
}

void select_quantisers(KernelTable* t, CpuFeatures f, int qdvd_mode) {
    // All four quantiser slots by one rule: the reference variants in QDVD mode (custom
    // matrices the vector variants do not handle); otherwise SSE2, else SSE, else MMX.
    if (qdvd_mode) return;
    if (f & CPU_SSE2) {
        t->quantise_intra = quantise_intra_sse2;
        t->quantise_non_intra = quantise_non_intra_sse2;
        t->dequantise_intra = dequantise_intra_sse2;
        t->dequantise_non_intra = dequantise_non_intra_sse2;
    } else if (f & CPU_SSE) {
        t->quantise_intra = quantise_intra_sse;
        t->quantise_non_intra = quantise_non_intra_sse;
        t->dequantise_intra = dequantise_intra_sse;
        t->dequantise_non_intra = dequantise_non_intra_sse;
    } else if (f & CPU_MMX) {
        t->quantise_intra = quantise_intra_mmx;
        t->quantise_non_intra = quantise_non_intra_mmx;
        t->dequantise_intra = dequantise_intra_mmx;
        t->dequantise_non_intra = dequantise_non_intra_mmx;
    }
}

// Each newer set replaces only what it improves: on SSE2 the 8x8 average stays integer SSE
// and the 8x8 copy stays MMX.
void select_prediction_kernels(KernelTable* t, CpuFeatures f) {
    if (f & CPU_MMX) {
        t->copy_8x8 = copy_8x8_mmx;
        t->avg_8x8 = avg_8x8_mmx;
        t->copy_16x16 = copy_16x16_mmx;
        t->avg_16x16 = avg_16x16_mmx;
    }
    if (f & CPU_SSE) {
        t->avg_8x8 = avg_8x8_sse;
        t->avg_16x16 = avg_16x16_sse;
    }
    if (f & CPU_SSE2) {
        t->copy_16x16 = copy_16x16_sse2;
        t->avg_16x16 = avg_16x16_sse2;
    }
}

// AMD's MMX extensions carry psadbw, so they select the integer-SSE SAD and deviation; the
// bidirectional SAD is not switched by them.
void select_block_matching(KernelTable* t, CpuFeatures f) {
    const bool integer_sse = (f & (CPU_SSE | CPU_AMD_EXT)) != 0;
    // AVX2 sums exactly like SSE2, so it may replace it; a limit that drops SSE2 drops it too.
    if ((f & CPU_SSE2) && (f & CPU_AVX2)) {
        t->sad_16x16 = sad_16x16_avx2;
        t->sad_16x16_x4 = sad_16x16_x4_avx2;
    } else if (f & CPU_SSE2) {
        t->sad_16x16 = sad_16x16_sse2;
        t->sad_16x16_x4 = sad_16x16_x4_sse2;
    } else if (integer_sse) {
        t->sad_16x16 = sad_16x16_sse;
    } else if (f & CPU_MMX) {
        t->sad_16x16 = sad_16x16_mmx;
    }
    // Four calls of the MMX or integer-SSE kernel beat the plain four-position one, so below
    // SSE2 the search scores its positions one at a time.
    if (!(f & CPU_SSE2) && (integer_sse || (f & CPU_MMX))) t->sad_16x16_x4 = nullptr;

    if (f & CPU_SSE2) {
        t->sad_16x16_bidir = sad_16x16_bidir_sse2;
    } else if (f & CPU_SSE) {
        t->sad_16x16_bidir = sad_16x16_bidir_sse;
    } else if (f & CPU_MMX) {
        t->sad_16x16_bidir = sad_16x16_bidir_mmx;
    }

    // There is no SSE2 deviation kernel: the integer-SSE one serves SSE2 processors too.
    if (integer_sse) {
        t->mean_abs_deviation_16x16 = mean_abs_deviation_16x16_sse;
    } else if (f & CPU_MMX) {
        t->mean_abs_deviation_16x16 = mean_abs_deviation_16x16_mmx;
    }
}

}  // namespace

void kernel_table_init_simd(KernelTable* t, CpuFeatures features, int qdvd_mode) {
    select_blend(t, features);
    select_block_kernels(t, features);
    select_transforms(t, features);
    select_quantisers(t, features, qdvd_mode);
    select_prediction_kernels(t, features);
    select_block_matching(t, features);
}
