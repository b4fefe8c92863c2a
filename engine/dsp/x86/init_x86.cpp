// The x86 parts of the kernel family inits: each instruction set the features allow replaces the
// slots it improves, lowest set first, so the last assignment a feature permits wins.
#include "engine/dsp/x86/block_diff_x86.h"
#include "engine/dsp/x86/block_match_x86.h"
#include "engine/dsp/x86/block_variance_x86.h"
#include "engine/dsp/x86/dct_x86.h"
#include "engine/dsp/x86/deinterlace_x86.h"
#include "engine/dsp/x86/half_sample_x86.h"
#include "engine/dsp/x86/input_rows_x86.h"
#include "engine/dsp/x86/mc_kernels_x86.h"
#include "engine/dsp/x86/nonzero_mask_x86.h"
#include "engine/dsp/x86/quantise_x86.h"
#include "engine/dsp/x86/resize_rows_x86.h"
#include "engine/dsp/x86/scale_rows_x86.h"

namespace qv {

namespace {

// AMD's MMX extensions carry psadbw and pavgb on MMX registers, the instructions the
// integer-SSE block-matching kernels use.
bool has_integer_sse(CpuFeatures f) {
    return (f & (CPU_SSE | CPU_AMD_EXT)) != 0;
}

// The newer sets extend SSE2 and never stand alone: a limit that drops SSE2 drops them too.
bool has_sse41(CpuFeatures f) {
    return (f & CPU_SSE2) && (f & CPU_SSE41);
}
bool has_avx2(CpuFeatures f) {
    return (f & CPU_SSE2) && (f & CPU_AVX2);
}

}  // namespace

void block_match_init_x86(BlockMatchDsp* d, CpuFeatures f) {
    if (f & CPU_MMX) {
        d->sad_16x16 = sad_16x16_mmx;
        d->sad_16x16_bidir = sad_16x16_bidir_mmx;
        d->mean_abs_deviation_16x16 = mean_abs_deviation_16x16_mmx;
        // Four calls of the MMX or integer-SSE kernel beat the plain four-position one, so below
        // SSE2 the search scores its positions one at a time.
        d->sad_16x16_x4 = nullptr;
    }
    if (has_integer_sse(f)) {
        d->sad_16x16 = sad_16x16_sse;
        d->mean_abs_deviation_16x16 = mean_abs_deviation_16x16_sse;
        d->sad_16x16_x4 = nullptr;
    }
    // The bidirectional SAD is not switched by AMD's extensions alone.
    if (f & CPU_SSE) d->sad_16x16_bidir = sad_16x16_bidir_sse;
    if (f & CPU_SSE2) {
        d->mean_abs_deviation_16x16 = mean_abs_deviation_16x16_sse2;
        d->sad_16x16 = sad_16x16_sse2;
        d->sad_16x16_x4 = sad_16x16_x4_sse2;
        d->sad_16x16_bidir = sad_16x16_bidir_sse2;
        d->shrink_4x4 = shrink_4x4_sse2;
        d->sad_8x8 = sad_8x8_sse2;
        d->sad_16x8 = sad_16x8_sse2;
        d->sad_quadrants_16x16 = sad_quadrants_16x16_sse2;
    }
    if (has_sse41(f)) d->sad_4x4_row8 = sad_4x4_row8_sse41;
    // AVX2 sums exactly like SSE2.
    if (has_avx2(f)) {
        d->sad_16x16 = sad_16x16_avx2;
        d->sad_16x16_x4 = sad_16x16_x4_avx2;
        d->shrink_4x4 = shrink_4x4_avx2;
    }
}

void dct_init_x86(DctDsp* d, CpuFeatures f) {
    if (f & CPU_MMX) {
        d->fdct_8x8 = fdct_8x8_mmx;
        d->idct_8x8 = idct_8x8_mmx;
    }
    if (f & CPU_SSE) d->idct_8x8 = idct_8x8_sse;
    if (f & CPU_SSE2) {
        d->fdct_8x8 = fdct_8x8_sse2;
        d->idct_8x8 = idct_8x8_sse2;
    }
    if (has_avx2(f)) {
        d->fdct_8x8 = fdct_8x8_avx2;
        d->idct_8x8 = idct_8x8_avx2;
    }
}

void block_diff_init_x86(BlockDiffDsp* d, CpuFeatures f) {
    if (f & CPU_MMX) {
        d->sub_intra_8x8 = sub_intra_8x8_mmx;
        d->sub_pred_8x8 = sub_pred_8x8_mmx;
        d->add_intra_8x8 = add_intra_8x8_mmx;
        d->add_pred_8x8 = add_pred_8x8_mmx;
    }
    // The SSE4.1 variants give the same results. They leave the MMX state alone, so they also
    // need SSE2: only then is the inverse transform the SSE2 one, which sets no MMX state for the
    // reconstruction kernels to clear.
    if (has_sse41(f)) {
        d->sub_intra_8x8 = sub_intra_8x8_sse41;
        d->sub_pred_8x8 = sub_pred_8x8_sse41;
        d->add_intra_8x8 = add_intra_8x8_sse41;
        d->add_pred_8x8 = add_pred_8x8_sse41;
    }
}

void quantise_init_x86(QuantiseDsp* d, CpuFeatures f) {
    // The four quantiser slots by one rule; the lowering has an AVX2 variant alone.
    if (f & CPU_MMX) {
        d->quantise_intra = quantise_intra_mmx;
        d->quantise_non_intra = quantise_non_intra_mmx;
        d->dequantise_intra = dequantise_intra_mmx;
        d->dequantise_non_intra = dequantise_non_intra_mmx;
    }
    if (f & CPU_SSE) {
        d->quantise_intra = quantise_intra_sse;
        d->quantise_non_intra = quantise_non_intra_sse;
        d->dequantise_intra = dequantise_intra_sse;
        d->dequantise_non_intra = dequantise_non_intra_sse;
    }
    if (f & CPU_SSE2) {
        d->quantise_intra = quantise_intra_sse2;
        d->quantise_non_intra = quantise_non_intra_sse2;
        d->dequantise_intra = dequantise_intra_sse2;
        d->dequantise_non_intra = dequantise_non_intra_sse2;
    }
    if (has_avx2(f)) {
        d->quantise_intra = quantise_intra_avx2;
        d->quantise_non_intra = quantise_non_intra_avx2;
        d->dequantise_intra = dequantise_intra_avx2;
        d->dequantise_non_intra = dequantise_non_intra_avx2;
        d->lower_non_intra = lower_non_intra_avx2;
    }
}

// Each newer set replaces only what it improves: on SSE2 the 8x8 average stays integer SSE and
// the 8x8 copy stays MMX.
void mc_init_x86(McDsp* d, CpuFeatures f) {
    if (f & CPU_MMX) {
        d->copy_8x8 = copy_8x8_mmx;
        d->avg_8x8 = avg_8x8_mmx;
        d->copy_16x16 = copy_16x16_mmx;
        d->avg_16x16 = avg_16x16_mmx;
    }
    if (f & CPU_SSE) {
        d->avg_8x8 = avg_8x8_sse;
        d->avg_16x16 = avg_16x16_sse;
    }
    if (f & CPU_SSE2) {
        d->copy_16x16 = copy_16x16_sse2;
        d->avg_16x16 = avg_16x16_sse2;
        d->field_block = field_block_sse2;
    }
}

void picture_copy_init_x86(PictureCopyDsp* d, CpuFeatures f) {
    if (f & CPU_MMX) d->blend_copy_luma = blend_copy_luma_mmx;
    if (f & CPU_SSE) d->blend_copy_luma = blend_copy_luma_sse;
    if (f & CPU_SSE2) d->blend_copy_luma = blend_copy_luma_sse2;
}

// The vector builders step 8 samples at a time and need MMX underneath; SSE2 steps 16 with
// aligned row accesses, so it takes only planes whose rows all start on 16-byte boundaries.
void half_sample_init_x86(HalfSampleDsp* d, CpuFeatures f) {
    if (!(f & CPU_MMX)) return;
    d->planes = d->planes_16 = half_sample_planes_mmx;
    if (f & (CPU_SSE | CPU_SSE2)) d->planes = d->planes_16 = half_sample_planes_sse;
    if (f & CPU_SSE2) d->planes_16 = half_sample_planes_sse2;
    // AVX2 gives the same samples with unaligned accesses, so it serves every such plane.
    if (has_avx2(f)) d->planes = d->planes_16 = half_sample_planes_avx2;
}

void variance_init_x86(VarianceDsp* d, CpuFeatures f) {
    if (f & CPU_SSE2) {
        d->block_variance_8x8 = block_variance_8x8_sse2;
        d->min_variance_16x16 = min_variance_16x16_sse2;
    }
}

void nonzero_mask_init_x86(NonzeroMaskDsp* d, CpuFeatures f) {
    if (f & CPU_SSE2) d->nonzero_mask_8x8 = nonzero_mask_8x8_sse2;
}

void input_rows_init_x86(InputRowDsp* d, CpuFeatures f) {
    if (f & CPU_SSE2) {
        d->rgb24_row = rgb24_to_ycc_row_sse2;
        d->rgb32_row = rgb32_to_ycc_row_sse2;
        d->packed422_row = packed422_row_sse2;
    }
}

void resize_rows_init_x86(ResizeRowDsp* d, CpuFeatures f) {
    if (f & CPU_SSE2) {
        d->bilinear_h = resize_bilinear_h_sse2;
        d->bilinear_v = resize_bilinear_v_sse2;
        d->cubic_h = resize_cubic_h_sse2;
        d->cubic_v = resize_cubic_v_sse2;
    }
}

void scale_rows_init_x86(ScaleRowDsp* d, CpuFeatures f) {
    if (f & CPU_SSE2) {
        d->scale_h = scale_h_sse2;
        d->scale_v = scale_v_sse2;
    }
}

}  // namespace qv
