// Rate-distortion quantisation: each block's levels chosen for the least distortion plus lambda
// times bits.
#pragma once
#include <cstdint>

#include "engine/dsp/nonzero_mask.h"
#include "engine/dsp/quantise.h"

namespace qv {

// How far the choice looks: each non-intra level of magnitude 2 or more one step down where
// that pays, then trailing levels of magnitude 1 dropped where they do not pay (cheap; intra
// macroblocks keep their plain levels); or a path search over every level that weighs keeping
// it, zeroing it, one step less and the level nearest the coefficient.
enum class RdEffort { LOWER_AND_TRIM, TRELLIS };

// What the levels of one macroblock are chosen with. Distortion is the squared error of the
// dequantised coefficients (the transform keeps the sample domain's energy); rate is the exact
// length of each code of the macroblock writer.
struct RdQuantiser {
    const QuantTables* t;
    const uint8_t* scan;  // the picture's scan order, raster index by scan position
    NonzeroMaskFn raster_mask;
    int mpeg1_syntax;
    int q;          // engine quantiser
    double lambda;  // squared error a bit is worth
    RdEffort effort;
    // The quantise family's lowering slot for blocks of many levels; without it the levels are
    // lowered one at a time (the same levels).
    LowerNonIntraFn lower = nullptr;
};

// Bits a coded non-intra block costs beyond its own codes and end of block: its share of the
// coded block pattern.
constexpr double RD_CODED_BLOCK_OVERHEAD_BITS = 2.0;

// Lambda at quantiser q: a share of the squared quantiser step.
double rd_lambda(int q);

// D + lambda * R of one block's levels (raster order). Intra blocks count their AC codes and end
// of block (the DC is coded apart); a non-intra block with a level counts its codes, end of block
// and `overhead_bits`, one without costs its distortion only.
double rd_block_cost(const RdQuantiser& r, const int16_t* coef, const int16_t* level, bool intra,
                     double overhead_bits);

// Replaces the plain quantiser's levels of one block (raster order) by the chosen ones, never at
// a higher cost than theirs; the intra DC level stays, and a level the plain quantiser leaves at
// zero stays zero. Returns the scan positions of the non-zero levels as nonzero_scan_mask gives
// them (the DC left out in intra blocks); 0 where none is left.
uint64_t rd_quantise_block(const RdQuantiser& r, const int16_t* coef, int16_t* level, bool intra,
                           double overhead_bits);

// Every block of a macroblock whose plain levels are given (intra ones by the path search only);
// returns the coded block pattern (63 for intra macroblocks). With `coded` (one entry a block),
// each block the choice visits gets its rd_quantise_block mask there, for the block writer.
int rd_quantise_macroblock(const RdQuantiser& r, const int16_t* coef, int16_t* levels, bool intra,
                           int cbp, uint64_t* coded = nullptr);

}  // namespace qv
