// Quantisation kernels, their tables, and high-frequency pruning.
//
// Rules for every variant:
// - a macroblock is 6 blocks of 64 signed 16-bit values (raster order) in a row, 32-byte aligned;
// - q is the engine quantiser: even, 2..62, on the linear scale (the stream carries q / 2); any
//   entry of the non-linear scale, 1..112, in MPEG-2 (the stream carries its code). The vector
//   variants serve q 2..111 and leave the rest to the plain ones;
// - the intra quantisers raise q by 2 while a level exceeds the syntax's limit, up to 62 (above
//   62 they clip); the transform of 8-bit samples (|x| <= 2048) exceeds only MPEG-1's limit of
//   255, and MPEG-1 has the linear scale alone, so a raised q is one the stream can carry;
// - forward variants differ from the reference as each states (see quantise.cpp and simd/);
//   the AVX2 quantisers give exactly the SSE2 ones' levels;
// - every dequantise variant reconstructs exactly what a conforming decoder reconstructs for the
//   stream's syntax (MPEG-1 oddification; MPEG-2 saturation and mismatch control of coded blocks;
//   uncoded non-intra blocks all zero), so all variants agree.
#pragma once
#include <cstdint>

#include "engine/common/cpu_features.h"

namespace qv {

constexpr int QUANT_TABLE_ENTRIES = 128;     // q = 1..127
constexpr int WEIGHT_PRODUCT_ENTRIES = 112;  // q = 0..111
constexpr int MPEG1_LEVEL_LIMIT = 255;
constexpr int MPEG2_LEVEL_LIMIT = 2047;

// Matrices and the tables the kernels read, built at open. Entries indexed by q are replicated
// across 8 16-bit lanes so one aligned load fills a vector register.
struct QuantTables {
    int32_t mpeg1_syntax = 0;
    int32_t level_limit = MPEG2_LEVEL_LIMIT;  // L
    int32_t mmx_form = 0;                     // 1 when the tables hold the MMX-form values
    alignas(16) uint8_t intra_matrix[64] = {};
    alignas(16) uint8_t non_intra_matrix[64] = {};
    alignas(16) uint16_t quant_reciprocal_table[QUANT_TABLE_ENTRIES][8] = {};
    alignas(16) uint16_t intra_offset_table[QUANT_TABLE_ENTRIES][8] = {};
    alignas(16) uint16_t intra_reciprocal_2q_table[QUANT_TABLE_ENTRIES][8] = {};
    alignas(16) uint16_t intra_weight_reciprocal_table[64] = {};  // by raster position
    alignas(16) uint16_t intra_weight_product_table[WEIGHT_PRODUCT_ENTRIES][64] = {};
    alignas(16) uint16_t max_level[8] = {};            // L in every lane
    alignas(16) uint16_t saturation_constant[8] = {};  // 65535 - L in every lane
};

// The standard's default intra matrix and the custom matrices of the QDVD presets (raster order).
extern const uint8_t DEFAULT_INTRA_MATRIX[64];
extern const uint8_t QDVD_INTRA_MATRIX[64];
extern const uint8_t QDVD_NON_INTRA_MATRIX[64];

// Chooses the matrices (custom ones when qdvd_mode) and sets the load flags.
void choose_quant_matrices(int qdvd_mode, uint8_t intra[64], uint8_t non_intra[64],
                           int32_t* load_intra, int32_t* load_non_intra);

// Builds every derived table from the matrices, in the form the processor's kernels expect
// (MMX form when MMX is present without SSE and SSE2, plain form otherwise).
void build_quant_tables(QuantTables* t, const uint8_t intra[64], const uint8_t non_intra[64],
                        int mpeg1_syntax, CpuFeatures features);

using QuantiseIntraFn = void (*)(const QuantTables* t, const int16_t* coef, int16_t* level,
                                 int dc_precision, int* q);
using QuantiseNonIntraFn = int (*)(const QuantTables* t, const int16_t* coef, int16_t* level,
                                   int* q);
using DequantiseIntraFn = void (*)(const QuantTables* t, const int16_t* level, int16_t* coef,
                                   int dc_precision, int q);
using DequantiseNonIntraFn = void (*)(const QuantTables* t, const int16_t* level, int16_t* coef,
                                      int q, int cbp);

// Rate-distortion lowering of one non-intra block (64 levels, raster order): each level of
// magnitude m >= 2 steps one towards zero where 16 times the squared error the step adds is
// below worth[j]; every other level stays. With the reconstructed magnitudes
//   r(k) = min(odd((2k + 1) * q * W_n >> 5), 2047 + (coef[j] < 0)),  odd(v) = (v - 1) | 1 in
// MPEG-1 and v in MPEG-2, the step adds (r(m) - r(m - 1)) * (2 |coef[j]| - r(m) - r(m - 1)).
// worth holds 64 readable entries; those where |level| < 2 are ignored. The vector variants
// serve q up to 112 and leave the rest to the plain one.
using LowerNonIntraFn = void (*)(const QuantTables* t, const int16_t* coef, int16_t* level,
                                 const int32_t* worth, int q);

// Reference variants (the arithmetic that defines the others).
void quantise_intra_c(const QuantTables* t, const int16_t* coef, int16_t* level, int dc_precision,
                      int* q);
int quantise_non_intra_c(const QuantTables* t, const int16_t* coef, int16_t* level, int* q);
void dequantise_intra_c(const QuantTables* t, const int16_t* level, int16_t* coef, int dc_precision,
                        int q);
void dequantise_non_intra_c(const QuantTables* t, const int16_t* level, int16_t* coef, int q,
                            int cbp);
void lower_non_intra_c(const QuantTables* t, const int16_t* coef, int16_t* level,
                       const int32_t* worth, int q);

// The slots of the family, one selected variant each.
struct QuantiseDsp {
    QuantiseIntraFn quantise_intra = nullptr;
    QuantiseNonIntraFn quantise_non_intra = nullptr;
    DequantiseIntraFn dequantise_intra = nullptr;
    DequantiseNonIntraFn dequantise_non_intra = nullptr;
    LowerNonIntraFn lower_non_intra = nullptr;
};

// Fills every slot with its plain variant, then lets each instruction set the features allow
// replace the slots it improves, lowest set first; with reference_only the plain variants stay.
void quantise_init(QuantiseDsp* d, CpuFeatures features, int reference_only);

}  // namespace qv
