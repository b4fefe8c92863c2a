// Non-zero coefficient masks of 8x8 level blocks, in raster order and in a scan order.
//
// Rules: `level` holds 64 signed 16-bit values in raster order; no alignment needed. Bit r of a
// raster mask is set when level[r] != 0; bit i of a scan-order mask is set when
// level[scan[i]] != 0. All variants give identical results.
#pragma once
#include <cstdint>

#include "engine/common/cpu_features.h"

namespace qv {

using NonzeroMaskFn = uint64_t (*)(const int16_t* level);

uint64_t nonzero_mask_8x8_c(const int16_t* level);

// Moves the bits of a raster mask to their scan positions: one lookup per raster byte, entry
// [byte][value] holding the scan positions of that byte's set bits.
struct ScanMaskTable {
    uint64_t bits[8][256];
};

// The table of a scan order (a permutation of 0..63).
void build_scan_mask_table(ScanMaskTable* table, const uint8_t* scan);
// The tables of the zig-zag and alternate scans, built on first use.
const ScanMaskTable& zigzag_scan_mask_table();
const ScanMaskTable& alternate_scan_mask_table();

inline uint64_t scan_order_mask(uint64_t raster_mask, const ScanMaskTable& table) {
    uint64_t mask = 0;
    for (int b = 0; b < 8; ++b) mask |= table.bits[b][(raster_mask >> (8 * b)) & 0xFF];
    return mask;
}

// Scan-order mask of a block for any scan table; the standard scans take the raster mask of
// `raster_mask` and the table lookups.
uint64_t nonzero_scan_mask(const int16_t* level, const uint8_t* scan, NonzeroMaskFn raster_mask);
// The same for a block whose raster mask is known: `raster` is the raster mask of `level`.
uint64_t nonzero_scan_mask_of(uint64_t raster, const int16_t* level, const uint8_t* scan);

// The slots of the family, one selected variant each.
struct NonzeroMaskDsp {
    NonzeroMaskFn nonzero_mask_8x8 = nullptr;
};

// Fills every slot with its plain variant, then lets each instruction set the features allow
// replace the slots it improves, lowest set first.
void nonzero_mask_init(NonzeroMaskDsp* d, CpuFeatures features);

}  // namespace qv
