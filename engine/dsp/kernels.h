// The kernel slots of one stream: every family's selected variants, filled at open.
#pragma once
#include "engine/common/cpu_features.h"
#include "engine/dsp/block_diff.h"
#include "engine/dsp/block_match.h"
#include "engine/dsp/block_variance.h"
#include "engine/dsp/dct.h"
#include "engine/dsp/deinterlace.h"
#include "engine/dsp/half_sample.h"
#include "engine/dsp/input_rows.h"
#include "engine/dsp/mc_kernels.h"
#include "engine/dsp/nonzero_mask.h"
#include "engine/dsp/quantise.h"
#include "engine/dsp/resize_rows.h"
#include "engine/dsp/scale_rows.h"

namespace qv {

struct KernelTable {
    BlockMatchDsp match;
    DctDsp dct;
    BlockDiffDsp diff;
    QuantiseDsp quant;
    McDsp mc;
    PictureCopyDsp copy;
    HalfSampleDsp half_sample;
    VarianceDsp variance;
    NonzeroMaskDsp mask;
    InputRowDsp input_rows;
    ResizeRowDsp resize_rows;
    ScaleRowDsp scale_rows;
};

// Runs every family's init for the features: the one rule by which every slot is chosen.
// reference_quantisers keeps the plain quantisers (the custom matrices of the QDVD presets).
void kernel_table_init(KernelTable* t, CpuFeatures features, int reference_quantisers);

}  // namespace qv
