// High-frequency pruning: drops the tail of the zig-zag scan at coarse quantisers.
#include "engine/coder/prune.h"

#include "engine/common/macroblock.h"
#include "engine/common/scan.h"

namespace qv {

namespace {

constexpr int BLOCK_SIZE = 64;
constexpr int PRUNE_ABOVE_Q = 24;
constexpr int ALL_BLOCKS_CODED = 63;

// Number of zig-zag positions kept at quantiser q (> 24): the coarser q, the fewer.
int kept_positions(int q) {
    if (q <= 32) return 36;
    if (q <= 40) return 28;
    if (q <= 48) return 21;
    if (q <= 56) return 15;
    return 10;
}

}  // namespace

int prune_high_frequencies(int16_t* levels, int q, int intra, int cbp) {
    if (q <= PRUNE_ABOVE_Q) return intra ? ALL_BLOCKS_CODED : cbp;
    const int keep = kept_positions(q);
    int pruned_cbp = 0;
    for (int b = 0; b < BLOCKS_PER_MACROBLOCK; ++b) {
        int16_t* block = levels + b * BLOCK_SIZE;
        for (int i = keep; i < BLOCK_SIZE; ++i) block[ZIGZAG_SCAN[i]] = 0;
        int any = 0;
        for (int i = 0; i < keep; ++i) any |= block[ZIGZAG_SCAN[i]];
        if (any) pruned_cbp |= cbp_bit(b);
    }
    // Intra blocks are always coded; an uncoded non-intra macroblock stays uncoded.
    if (intra) return ALL_BLOCKS_CODED;
    return cbp == 0 ? 0 : pruned_cbp;
}

}  // namespace qv
