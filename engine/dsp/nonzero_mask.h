// Non-zero coefficient masks of 8x8 level blocks, in raster order and in a scan order.
//
// Rules: `level` holds 64 signed 16-bit values in raster order; no alignment needed. Bit r of a
// raster mask is set when level[r] != 0; bit i of a scan-order mask is set when
// level[scan[i]] != 0. All variants give identical results.
#pragma once
#include <cstdint>

using NonzeroMaskFn = uint64_t (*)(const int16_t* level);

uint64_t nonzero_mask_8x8_c(const int16_t* level);
#if QV_HAVE_X86
uint64_t nonzero_mask_8x8_sse2(const int16_t* level);
#endif

// The raster mask of the best variant this build can always run (SSE2 is part of every x86-64
// processor, and every variant agrees exactly).
inline uint64_t nonzero_mask_8x8(const int16_t* level) {
#if QV_HAVE_X86
    return nonzero_mask_8x8_sse2(level);
#else
    return nonzero_mask_8x8_c(level);
#endif
}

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

// Scan-order mask of a block for any scan table; the standard scans take the table lookups.
uint64_t nonzero_scan_mask(const int16_t* level, const uint8_t* scan);
