// Filling of a stream's kernel slots, family by family.
#include "engine/dsp/kernels.h"

namespace qv {

void kernel_table_init(KernelTable* t, CpuFeatures features, int reference_quantisers) {
    block_match_init(&t->match, features);
    dct_init(&t->dct, features);
    block_diff_init(&t->diff, features);
    // Only this family takes the reference flag. When it is non-zero, quantise_init returns before
    // its x86 step, so the quantiser slots stay plain while the other families are still chosen by
    // the features alone.
    quantise_init(&t->quant, features, reference_quantisers);
    mc_init(&t->mc, features);
    picture_copy_init(&t->copy, features);
    half_sample_init(&t->half_sample, features);
    variance_init(&t->variance, features);
    nonzero_mask_init(&t->mask, features);
    input_rows_init(&t->input_rows, features);
    resize_rows_init(&t->resize_rows, features);
    scale_rows_init(&t->scale_rows, features);
}

}  // namespace qv
