// Non-zero coefficient masks: raster masks of every variant and scan-order masks against a
// position-by-position walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "engine/common/scan.h"
#include "engine/dsp/nonzero_mask.h"
#if QV_HAVE_X86
#include "engine/dsp/x86/nonzero_mask_x86.h"
#endif

using namespace qv;

namespace {

// The raster mask of the variant this processor selects.
uint64_t best_mask(const int16_t* level) {
    static const NonzeroMaskDsp d = [] {
        NonzeroMaskDsp t;
        nonzero_mask_init(&t, detect_cpu_features());
        return t;
    }();
    return d.nonzero_mask_8x8(level);
}

constexpr int RANDOM_ITERATIONS = 5000;

uint64_t walk_raster(const int16_t* level) {
    uint64_t mask = 0;
    for (int r = 0; r < 64; ++r)
        if (level[r] != 0) mask |= uint64_t{1} << r;
    return mask;
}

uint64_t walk_scan(const int16_t* level, const uint8_t* scan) {
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        if (level[scan[i]] != 0) mask |= uint64_t{1} << i;
    return mask;
}

using Block = std::vector<int16_t>;

// Every raster variant and the scan-order masks of both standard scans agree with the walks.
void expect_masks(const Block& level) {
    const uint64_t raster = walk_raster(level.data());
    EXPECT_EQ(nonzero_mask_8x8_c(level.data()), raster);
#if QV_HAVE_X86
    EXPECT_EQ(nonzero_mask_8x8_sse2(level.data()), raster);
#endif
    EXPECT_EQ(best_mask(level.data()), raster);
    for (const uint8_t* scan : {ZIGZAG_SCAN, ALTERNATE_SCAN}) {
        const uint64_t expected = walk_scan(level.data(), scan);
        EXPECT_EQ(nonzero_scan_mask(level.data(), scan, best_mask), expected);
        EXPECT_EQ(nonzero_scan_mask_of(raster, level.data(), scan), expected);
        const ScanMaskTable& table =
            scan == ZIGZAG_SCAN ? zigzag_scan_mask_table() : alternate_scan_mask_table();
        EXPECT_EQ(scan_order_mask(raster, table), expected);
    }
}

TEST(NonzeroMask, ExtremeBlocks) {
    // Values whose low byte is zero (256, -256) and the ends of the 16-bit range must count as
    // non-zero; a pack without saturation would lose them.
    const std::vector<int16_t> values = {1, -1, 255, 256, -256, 0x7F00, -32768, 32767, 128, -129};
    for (int16_t v : values) {
        SCOPED_TRACE(v);
        expect_masks(Block(64, v));
        for (int phase = 0; phase < 2; ++phase) {
            Block alternating(64, 0);
            for (int r = phase; r < 64; r += 2) alternating[r] = v;
            expect_masks(alternating);
        }
    }
    expect_masks(Block(64, 0));
}

TEST(NonzeroMask, EverySinglePositionAndEveryHole) {
    for (int r = 0; r < 64; ++r) {
        SCOPED_TRACE(r);
        Block single(64, 0);
        single[r] = static_cast<int16_t>(r % 2 ? -256 : 3);
        expect_masks(single);
        Block hole(64, 7);
        hole[r] = 0;
        expect_masks(hole);
    }
}

TEST(NonzeroMask, RandomBlocks) {
    std::mt19937 rng(99);
    for (int n = 0; n < RANDOM_ITERATIONS; ++n) {
        const int density = static_cast<int>(rng() % 65);
        Block level(64, 0);
        for (int r = 0; r < 64; ++r)
            if (static_cast<int>(rng() % 64) < density)
                level[r] = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
        expect_masks(level);
        if (HasFailure()) {
            ADD_FAILURE() << "iteration " << n;
            return;
        }
    }
}

TEST(NonzeroMask, UnalignedBlock) {
    std::vector<int16_t> storage(65, 0);
    int16_t* level = storage.data() + 1;
    level[0] = 5;
    level[63] = -1;
    level[17] = 256;
    EXPECT_EQ(nonzero_mask_8x8_c(level), walk_raster(level));
#if QV_HAVE_X86
    EXPECT_EQ(nonzero_mask_8x8_sse2(level), walk_raster(level));
#endif
}

TEST(NonzeroMask, TableOfAnyPermutation) {
    std::mt19937 rng(5);
    std::vector<uint8_t> scan(64);
    std::iota(scan.begin(), scan.end(), 0);
    for (int n = 0; n < 20; ++n) {
        std::shuffle(scan.begin(), scan.end(), rng);
        ScanMaskTable table;
        build_scan_mask_table(&table, scan.data());
        for (int k = 0; k < 200; ++k) {
            Block level(64, 0);
            for (int r = 0; r < 64; ++r) level[r] = static_cast<int16_t>(rng() % 3 == 0);
            const uint64_t expected = walk_scan(level.data(), scan.data());
            ASSERT_EQ(scan_order_mask(walk_raster(level.data()), table), expected);
            // Not one of the standard tables: the mask comes from the table's own entries.
            ASSERT_EQ(nonzero_scan_mask(level.data(), scan.data(), best_mask), expected);
            ASSERT_EQ(nonzero_scan_mask_of(walk_raster(level.data()), level.data(), scan.data()),
                      expected);
        }
    }
}

TEST(NonzeroMask, ScanThatIsNotAPermutation) {
    // A table repeating entries reads what it names, as the writers always have.
    std::vector<uint8_t> scan(64);
    for (int i = 0; i < 64; ++i) scan[i] = static_cast<uint8_t>(i / 2);
    Block level(64, 0);
    level[3] = 1;
    level[40] = 1;  // named by no entry
    EXPECT_EQ(nonzero_scan_mask(level.data(), scan.data(), best_mask),
              (uint64_t{1} << 6) | (uint64_t{1} << 7));
    // A copy of the zig-zag scan at another address gives the same mask as the original.
    std::vector<uint8_t> copy(ZIGZAG_SCAN, ZIGZAG_SCAN + 64);
    EXPECT_EQ(nonzero_scan_mask(level.data(), copy.data(), best_mask),
              walk_scan(level.data(), ZIGZAG_SCAN));
}

}  // namespace
