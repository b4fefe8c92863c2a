// High-frequency pruning of quantised macroblocks at coarse quantisers.
#pragma once
#include <cstdint>

namespace qv {

// Zeroes the levels at zig-zag positions K..63 of all 6 blocks when q > 24 (K from q). For a
// non-intra macroblock returns the recomputed CBP; for an intra one returns 63.
int prune_high_frequencies(int16_t* levels, int q, int intra, int cbp);

}  // namespace qv
