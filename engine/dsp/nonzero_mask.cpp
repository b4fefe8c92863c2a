// Non-zero coefficient masks: the plain raster mask and the raster-to-scan bit tables.
#include "engine/dsp/nonzero_mask.h"

#include "engine/common/scan.h"
#if QV_HAVE_X86
#include "engine/dsp/x86/nonzero_mask_x86.h"
#endif

namespace qv {

namespace {

constexpr int BLOCK_COEFFICIENTS = 64;

// Returning the table by value lets the accessors below fill a const static in its initialiser.
ScanMaskTable built_for(const uint8_t* scan) {
    ScanMaskTable t;
    build_scan_mask_table(&t, scan);
    return t;
}

}  // namespace

uint64_t nonzero_mask_8x8_c(const int16_t* level) {
    uint64_t mask = 0;
    // The widening comes before the shift because r reaches 63, beyond the width of an int.
    // Non-zero levels at 0 and 9 give 0x201.
    for (int r = 0; r < BLOCK_COEFFICIENTS; ++r) mask |= static_cast<uint64_t>(level[r] != 0) << r;
    return mask;
}

void build_scan_mask_table(ScanMaskTable* table, const uint8_t* scan) {
    int position_of[BLOCK_COEFFICIENTS] = {};
    // Inverts the scan: with scan[2] = 8, raster index 8 maps to position 2, so bits[1][1] becomes
    // 1 << 2 = 4. The & 63 keeps the index inside the array.
    for (int i = 0; i < BLOCK_COEFFICIENTS; ++i) position_of[scan[i] & 63] = i;
    for (int b = 0; b < 8; ++b) {
        for (int v = 0; v < 256; ++v) {
            uint64_t bits = 0;
            for (int k = 0; k < 8; ++k)
                if (v & (1 << k)) bits |= uint64_t{1} << position_of[8 * b + k];
            table->bits[b][v] = bits;
        }
    }
}

const ScanMaskTable& zigzag_scan_mask_table() {
    // The language runs this initialiser once, even when threads make the first call together, and
    // the returned reference stays valid until program exit.
    static const ScanMaskTable table = built_for(ZIGZAG_SCAN);
    return table;
}

const ScanMaskTable& alternate_scan_mask_table() {
    static const ScanMaskTable table = built_for(ALTERNATE_SCAN);
    return table;
}

uint64_t nonzero_scan_mask(const int16_t* level, const uint8_t* scan, NonzeroMaskFn raster_mask) {
    // Only the tabled scans read the raster mask.
    const bool tabled = scan == ZIGZAG_SCAN || scan == ALTERNATE_SCAN;
    return nonzero_scan_mask_of(tabled ? raster_mask(level) : 0, level, scan);
}

uint64_t nonzero_scan_mask_of(uint64_t raster, const int16_t* level, const uint8_t* scan) {
    // Scans are recognised by address, not content. A copy of the zig-zag table takes the loop
    // below and gets the same mask without the lookups.
    if (scan == ZIGZAG_SCAN) return scan_order_mask(raster, zigzag_scan_mask_table());
    if (scan == ALTERNATE_SCAN) return scan_order_mask(raster, alternate_scan_mask_table());
    // Any other table, permutation or not, by its own entries.
    uint64_t mask = 0;
    // Entries index level directly here, so each must lie in 0..63; a repeated entry sets one bit
    // per occurrence.
    for (int i = 0; i < BLOCK_COEFFICIENTS; ++i)
        mask |= static_cast<uint64_t>(level[scan[i]] != 0) << i;
    return mask;
}

void nonzero_mask_init(NonzeroMaskDsp* d, CpuFeatures features) {
    d->nonzero_mask_8x8 = nonzero_mask_8x8_c;
#if QV_HAVE_X86
    nonzero_mask_init_x86(d, features);
#else
    (void)features;
#endif
}

}  // namespace qv
