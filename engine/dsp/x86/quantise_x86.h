// x86 variants of the quantise family and the x86 part of its init.
#pragma once
#include <cstdint>

#include "engine/dsp/quantise.h"

namespace qv {

// Offers the quantise and dequantise operations once per instruction set, for quantise_init_x86 to
// put into a QuantiseDsp. The variants of one operation share one signature, so a parameter
// changed in one has to change in its siblings too. Slots are filled from the lowest set up, so a
// higher set the features allow replaces what a lower one left there.
void quantise_intra_mmx(const QuantTables* t, const int16_t* coef, int16_t* level, int dc_precision,
                        int* q);
void quantise_intra_sse(const QuantTables* t, const int16_t* coef, int16_t* level, int dc_precision,
                        int* q);
void quantise_intra_sse2(const QuantTables* t, const int16_t* coef, int16_t* level,
                         int dc_precision, int* q);
void quantise_intra_avx2(const QuantTables* t, const int16_t* coef, int16_t* level,
                         int dc_precision, int* q);
// Unlike the intra form this returns an int. q is a pointer to non-const here, so the caller's
// value can differ after the call.
int quantise_non_intra_mmx(const QuantTables* t, const int16_t* coef, int16_t* level, int* q);
int quantise_non_intra_sse(const QuantTables* t, const int16_t* coef, int16_t* level, int* q);
int quantise_non_intra_sse2(const QuantTables* t, const int16_t* coef, int16_t* level, int* q);
int quantise_non_intra_avx2(const QuantTables* t, const int16_t* coef, int16_t* level, int* q);
// Input and output swap places against the quantisers: level is read and coef written. Both are
// 16-bit pointers, so arguments in the wrong order can still compile.
void dequantise_intra_mmx(const QuantTables* t, const int16_t* level, int16_t* coef,
                          int dc_precision, int q);
void dequantise_intra_sse(const QuantTables* t, const int16_t* level, int16_t* coef,
                          int dc_precision, int q);
void dequantise_intra_sse2(const QuantTables* t, const int16_t* level, int16_t* coef,
                           int dc_precision, int q);
void dequantise_intra_avx2(const QuantTables* t, const int16_t* level, int16_t* coef,
                           int dc_precision, int q);
void dequantise_non_intra_mmx(const QuantTables* t, const int16_t* level, int16_t* coef, int q,
                              int cbp);
void dequantise_non_intra_sse(const QuantTables* t, const int16_t* level, int16_t* coef, int q,
                              int cbp);
void dequantise_non_intra_sse2(const QuantTables* t, const int16_t* level, int16_t* coef, int q,
                               int cbp);
void dequantise_non_intra_avx2(const QuantTables* t, const int16_t* level, int16_t* coef, int q,
                               int cbp);
// Has no MMX, SSE or SSE2 sibling here. worth is read-only 32-bit data; level is the one array it
// can write.
void lower_non_intra_avx2(const QuantTables* t, const int16_t* coef, int16_t* level,
                          const int32_t* worth, int q);

// Replaces the slots of d the features allow, lowest instruction set first.
void quantise_init_x86(QuantiseDsp* d, CpuFeatures features);

}  // namespace qv
