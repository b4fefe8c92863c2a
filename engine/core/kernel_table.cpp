// The process-wide kernel slots: plain variants first, then each instruction set's overrides.
#include "engine/core/kernel_table.h"

#include "engine/core/context.h"

// Pixel and coefficient kernels are reached through one process-wide table of function pointers,
// refilled at each open. select_kernels builds the quantiser tables, writes the plain variants,
// lets the CPU features override them, then sets the search slot and opens the motion search.
// Since the table is shared, an open changes the kernels for the whole process.
KernelTable kernels;

void kernel_table_init_c(KernelTable* t) {
    t->sad_16x16 = sad_16x16_c;
    t->sad_16x16_x4 = sad_16x16_x4_c;
    t->sad_16x16_bidir = sad_16x16_bidir_c;
    t->mean_abs_deviation_16x16 = mean_abs_deviation_16x16_c;
    t->search = search_predictive_diamond;
    t->fdct_8x8 = fdct_8x8_c;
    t->idct_8x8 = idct_8x8_c;
    t->sub_intra_8x8 = sub_intra_8x8_c;
    t->sub_pred_8x8 = sub_pred_8x8_c;
    t->add_intra_8x8 = add_intra_8x8_c;
    t->add_pred_8x8 = add_pred_8x8_c;
    t->quantise_intra = quantise_intra_c;
    t->quantise_non_intra = quantise_non_intra_c;
    t->dequantise_intra = dequantise_intra_c;
    t->dequantise_non_intra = dequantise_non_intra_c;
    t->copy_8x8 = copy_8x8_c;
    t->avg_8x8 = avg_8x8_c;
    t->copy_16x16 = copy_16x16_c;
    t->avg_16x16 = avg_16x16_c;
    t->blend_copy_luma = blend_copy_luma_c;
    t->copy_plane = copy_plane_c;
}

#if !QV_HAVE_X86
// Without x86 the override step does nothing, so the plain variants stay selected.
void kernel_table_init_simd(KernelTable*, CpuFeatures, int) {}
#endif

int select_kernels(EncoderContext* ctx) {
    // Quantiser tables in the form the selected quantisers read.
    build_quant_tables(&ctx->quant, ctx->intra_matrix, ctx->non_intra_matrix, ctx->mpeg1_syntax,
                       ctx->cpu_features);
    init_idct_clip_table();
    // Writes every slot, so no override from an earlier open with other features survives.
    kernel_table_init_c(&kernels);
    kernel_table_init_simd(&kernels, ctx->cpu_features, ctx->qdvd_mode);
    // Must follow the fills, since the plain fill resets the search slot to the diamond search.
    switch (ctx->search_mode.search_strategy) {
        case SEARCH_ZERO_VECTOR: kernels.search = search_zero_vector; break;
        case SEARCH_PREDICTIVE_DIAMOND: kernels.search = search_predictive_diamond; break;
        default: return -1;
    }
    // The fraction is cut off: 99 macroblocks at a share of 0.5 give 49.
    ctx->intra_mb_threshold = static_cast<int32_t>(ctx->mb_count * ctx->intra_share_fraction);
    return search_open(ctx);
}
