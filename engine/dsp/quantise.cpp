// Reference quantisers and inverse quantisers: the arithmetic every accelerated variant follows.
#include "engine/dsp/quantise.h"

#if QV_HAVE_X86
#include "engine/dsp/x86/quantise_x86.h"
#endif

#include <cstdlib>

#include "engine/common/macroblock.h"
#include "engine/common/sequence.h"
#include "engine/dsp/dequantise_rules.h"

namespace qv {

namespace {

constexpr int BLOCK_SIZE = 64;

int16_t with_sign(int magnitude, int x) {
    return static_cast<int16_t>(x < 0 ? -magnitude : magnitude);
}

// One pass over the macroblock at quantiser q. Without clipping it stops at the first AC level
// above the limit and returns false; with clipping such levels become the limit.
bool quantise_intra_pass(const QuantTables* t, const int16_t* coef, int16_t* level,
                         int dc_precision, int q, bool clip) {
    const int dc_step = 8 >> dc_precision;
    const int offset = (3 * q + 2) / 4;
    const int limit = t->level_limit;
    for (int b = 0; b < BLOCKS_PER_MACROBLOCK; ++b) {
        const int16_t* x = coef + b * BLOCK_SIZE;
        int16_t* out = level + b * BLOCK_SIZE;
        // The DC level is not limited: its range follows from the transform.
        out[0] = with_sign((std::abs(x[0]) + dc_step / 2) / dc_step, x[0]);
        for (int j = 1; j < BLOCK_SIZE; ++j) {
            const int w = t->intra_matrix[j];
            const int scaled = (32 * std::abs(x[j]) + w / 2) / w;
            int magnitude = (scaled + offset) / (2 * q);
            if (magnitude > limit) {
                if (!clip) return false;
                magnitude = limit;
            }
            out[j] = with_sign(magnitude, x[j]);
        }
    }
    return true;
}

}  // namespace

void quantise_intra_c(const QuantTables* t, const int16_t* coef, int16_t* level, int dc_precision,
                      int* q) {
    int current = *q;
    // A level that does not fit raises q for the whole macroblock; only where q can rise no
    // further are levels clipped.
    while (!quantise_intra_pass(t, coef, level, dc_precision, current, false)) {
        const int raised = current + 2 < MAX_QUANTISER ? current + 2 : MAX_QUANTISER;
        if (raised <= current) {
            quantise_intra_pass(t, coef, level, dc_precision, current, true);
            break;
        }
        current = raised;
    }
    *q = current;
}

int quantise_non_intra_c(const QuantTables* t, const int16_t* coef, int16_t* level, int* q) {
    const int limit = t->level_limit;
    int cbp = 0;
    for (int b = 0; b < BLOCKS_PER_MACROBLOCK; ++b) {
        const int16_t* x = coef + b * BLOCK_SIZE;
        int16_t* out = level + b * BLOCK_SIZE;
        int any = 0;
        for (int j = 0; j < BLOCK_SIZE; ++j) {
            const int w = t->non_intra_matrix[j];
            // No rounding offset: the dead zone of one step keeps noise out of inter blocks.
            int magnitude = (32 * std::abs(x[j]) + w / 2) / (2 * *q * w);
            if (magnitude > limit) magnitude = limit;
            out[j] = with_sign(magnitude, x[j]);
            any |= magnitude;
        }
        if (any) cbp |= cbp_bit(b);
    }
    return cbp;
}

void dequantise_intra_c(const QuantTables* t, const int16_t* level, int16_t* coef, int dc_precision,
                        int q) {
    const bool mpeg1 = t->mpeg1_syntax != 0;
    for (int b = 0; b < BLOCKS_PER_MACROBLOCK; ++b) {
        const int16_t* in = level + b * BLOCK_SIZE;
        int16_t* out = coef + b * BLOCK_SIZE;
        out[0] = static_cast<int16_t>(dequant_intra_dc(in[0], dc_precision));
        for (int j = 1; j < BLOCK_SIZE; ++j)
            out[j] = static_cast<int16_t>(dequant_intra_ac(in[j], q, t->intra_matrix[j], mpeg1));
        if (!mpeg1) dequant_mismatch_control(out);
    }
}

void dequantise_non_intra_c(const QuantTables* t, const int16_t* level, int16_t* coef, int q,
                            int cbp) {
    const bool mpeg1 = t->mpeg1_syntax != 0;
    for (int b = 0; b < BLOCKS_PER_MACROBLOCK; ++b) {
        const int16_t* in = level + b * BLOCK_SIZE;
        int16_t* out = coef + b * BLOCK_SIZE;
        // A decoder never reconstructs an uncoded block: it stays zero, without mismatch control.
        const bool coded = (cbp & cbp_bit(b)) != 0;
        for (int j = 0; j < BLOCK_SIZE; ++j)
            out[j] = coded ? static_cast<int16_t>(
                                 dequant_non_intra(in[j], q, t->non_intra_matrix[j], mpeg1))
                           : int16_t{0};
        if (coded && !mpeg1) dequant_mismatch_control(out);
    }
}

namespace {

// r(k) of the lowering rule from the product (2k + 1) q W_n.
inline int64_t lowering_magnitude(int64_t product, bool mpeg1, int bound) {
    const int64_t v = product >> 5;
    const int64_t odd = mpeg1 ? (v - 1) | 1 : v;
    return odd < bound ? odd : bound;
}

}  // namespace

void lower_non_intra_c(const QuantTables* t, const int16_t* coef, int16_t* level,
                       const int32_t* worth, int q) {
    const bool mpeg1 = t->mpeg1_syntax != 0;
    for (int j = 0; j < BLOCK_SIZE; ++j) {
        const int v = level[j];
        const int64_t m = v < 0 ? -int64_t{v} : v;
        if (m < 2) continue;
        const int x = coef[j];
        const int64_t ax = x < 0 ? -int64_t{x} : x;
        const int bound = COEFFICIENT_MAX + (x < 0);
        const int64_t qw = int64_t{q} * t->non_intra_matrix[j];
        const int64_t here = lowering_magnitude((2 * m + 1) * qw, mpeg1, bound);
        const int64_t down = lowering_magnitude((2 * m - 1) * qw, mpeg1, bound);
        if (16 * (here - down) * (2 * ax - here - down) < worth[j])
            level[j] = static_cast<int16_t>(v < 0 ? v + 1 : v - 1);
    }
}

void quantise_init(QuantiseDsp* d, CpuFeatures features, int reference_only) {
    d->quantise_intra = quantise_intra_c;
    d->quantise_non_intra = quantise_non_intra_c;
    d->dequantise_intra = dequantise_intra_c;
    d->dequantise_non_intra = dequantise_non_intra_c;
    d->lower_non_intra = lower_non_intra_c;
    // The custom matrices of the QDVD presets are beyond the vector variants.
    if (reference_only) return;
#if QV_HAVE_X86
    quantise_init_x86(d, features);
#else
    (void)features;
#endif
}

}  // namespace qv
