// Block writers against a position-by-position walk over the scan built from put_run_level, at
// every starting bit offset, so that gathering fields into one write can be told apart from
// writing them one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/bitstream/bit_writer.h"
#include "engine/bitstream/macroblock_writer.h"
#include "engine/bitstream/vlc_tables.h"
#include "engine/common/scan.h"

using namespace qv;

namespace {

// Both constants are passed on as the mpeg1 flag and tested as a truth value for the level limit,
// so MPEG2 has to stay zero.
constexpr int MPEG1 = 1;
constexpr int MPEG2 = 0;

// The reference writer: it visits all 64 scan positions in turn and issues one write per code, so
// its output doesn't depend on finding or skipping zeros quickly.
void walk_non_intra(BitWriter* w, const int16_t* level, int mpeg1, const uint8_t* scan) {
    int run = 0;
    bool first = true;
    for (int i = 0; i < 64; ++i) {
        const int v = level[scan[i]];
        if (v == 0) {
            ++run;
            continue;
        }
        // Level 1 or -1 at scan position 0 has a shorter code of its own, with the sign as its
        // last bit. The run test matters because `first` stays true across leading zeros: a first
        // level at position 3 has run 3 and takes the ordinary path.
        if (first && run == 0 && (v == 1 || v == -1))
            put_bits(w, (FIRST_COEFFICIENT_CODE.code << 1) | (v < 0 ? 1u : 0u),
                     FIRST_COEFFICIENT_CODE.length + 1);
        else
            put_run_level(w, run, v, mpeg1);
        first = false;
        run = 0;
    }
    // Zeros after the last level are dropped with the leftover run; an all-zero block comes out as
    // this code alone.
    put_bits(w, END_OF_BLOCK_CODE.code, END_OF_BLOCK_CODE.length);
}

// The DC goes out as a difference from the component's predictor, which is then replaced by this
// block's DC for the next call.
void walk_intra(BitWriter* w, const int16_t* level, int component, int32_t* predictor, int mpeg1,
                const uint8_t* scan) {
    const int dc = level[scan[0]];
    const int diff = dc - predictor[component];
    predictor[component] = dc;
    // Bits in the magnitude: 0 gives size 0, 5 gives 3 and 2047 gives 11.
    const int size = std::bit_width(static_cast<uint32_t>(diff < 0 ? -diff : diff));
    const VlcCode c = component == 0 ? DC_SIZE_LUMINANCE_VLC[size] : DC_SIZE_CHROMINANCE_VLC[size];
    put_bits(w, c.code, c.length);
    // Size 0 has no further bits. A negative difference is shifted up to fit in `size` bits: with
    // size 3, 5 is written as 101 and -5 as -5 + 8 - 1 = 2, or 010.
    if (size > 0)
        put_bits(w, static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1), size);
    int run = 0;
    // Runs are counted from position 1, after the DC, and the short first-coefficient code is not
    // used here.
    for (int i = 1; i < 64; ++i) {
        const int v = level[scan[i]];
        if (v == 0) {
            ++run;
            continue;
        }
        put_run_level(w, run, v, mpeg1);
        run = 0;
    }
    put_bits(w, END_OF_BLOCK_CODE.code, END_OF_BLOCK_CODE.length);
}

struct Output {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 16);
    BitWriter w;
    Output() { bit_writer_init(&w, buffer.data(), static_cast<int32_t>(buffer.size())); }
    std::vector<uint8_t> finish() {
        byte_align(&w);
        const uint8_t* data = nullptr;
        size_t length = 0;
        take_output(&w, &data, &length);
        return std::vector<uint8_t>(data, data + length);
    }
};

using Block = std::vector<int16_t>;

// Writes the block after `offset` marker bits both ways; kind 0..2 intra component, 3 non-intra.
// Intra blocks take their DC as an 11-bit unsigned value, so no differential exceeds 2047.
// The scan positions of a block's non-zero levels, one at a time.
uint64_t scan_positions(const Block& level, const uint8_t* scan) {
    uint64_t mask = 0;
    // Bit i stands for scan position i, not for index i of the block. The 64-bit one is needed for
    // shifts up to 63.
    for (int i = 0; i < 64; ++i)
        if (level[scan[i]] != 0) mask |= uint64_t{1} << i;
    return mask;
}

// The block is taken by value because the intra kinds rewrite its DC.
void expect_same_bits(Block level, int kind, int mpeg1, const uint8_t* scan, int offset) {
    Output got, want, given_mask;
    // The starting predictors vary the differential's sign: with a DC of 0 to 2047, kind 0 spans
    // -100 to 1947, kind 1 is never positive and kind 2 never negative.
    int32_t got_predictor[3] = {100, 2047, 0}, want_predictor[3] = {100, 2047, 0};
    if (kind != 3) level[scan[0]] = static_cast<int16_t>(std::abs(level[scan[0]]) % 2048);
    // The markers are all ones, so a writer that cleared bits already written would show. Offsets
    // must stay below 32 for the shift.
    for (Output* o : {&got, &want, &given_mask})
        if (offset > 0) put_bits(&o->w, (1u << offset) - 1, offset);
    if (kind == 3) {
        put_non_intra_block(&got.w, level.data(), mpeg1, BlockScan{scan, nonzero_mask_8x8_c});
        walk_non_intra(&want.w, level.data(), mpeg1, scan);
        // A block whose scan mask is known writes the same bits.
        put_non_intra_block(&given_mask.w, level.data(), scan_positions(level, scan), mpeg1,
                            BlockScan{scan, nonzero_mask_8x8_c});
    } else {
        put_intra_block(&got.w, level.data(), kind, got_predictor, mpeg1,
                        BlockScan{scan, nonzero_mask_8x8_c});
        walk_intra(&want.w, level.data(), kind, want_predictor, mpeg1, scan);
    }
    // Compared before finish(), whose byte alignment could hide a difference of a few bits.
    EXPECT_EQ(bit_position(&got.w), bit_position(&want.w));
    EXPECT_EQ(got_predictor[kind % 3], want_predictor[kind % 3]);
    const auto wanted = want.finish();
    EXPECT_EQ(got.finish(), wanted);
    if (kind == 3) EXPECT_EQ(given_mask.finish(), wanted);
}

// Blocks that stress the run counting, the escapes and the end of a block.
std::vector<Block> worst_blocks(const uint8_t* scan, int max_level) {
    std::vector<Block> blocks;
    Block full(64);
    for (int r = 0; r < 64; ++r) full[r] = static_cast<int16_t>(r % 2 ? -max_level : max_level);
    blocks.push_back(full);  // every coefficient escaped, longest block
    Block ones(64);
    for (int r = 0; r < 64; ++r) ones[r] = static_cast<int16_t>(r % 3 ? 1 : -1);
    blocks.push_back(ones);  // every coefficient a short code
    Block last(64, 0);
    // Non-intra this is a run of 63; intra it is 62, as the DC is not counted.
    last[scan[63]] = -2;
    blocks.push_back(last);  // longest run
    Block first_and_last(64, 0);
    first_and_last[scan[0]] = 1;
    first_and_last[scan[63]] = 1;
    blocks.push_back(first_and_last);
    Block dc_only(64, 0);
    dc_only[scan[0]] = -1;
    blocks.push_back(dc_only);
    Block boundary(64, 0);  // the table's edges: run 31 level 1, run 1 level 40, run 2 level 6
    // The gaps give runs of 31, 1, 2 and 2, so levels 6 and -5 meet at the same run.
    boundary[scan[0]] = 41;
    boundary[scan[32]] = 1;
    boundary[scan[34]] = -40;
    boundary[scan[37]] = 6;
    boundary[scan[40]] = -5;
    blocks.push_back(boundary);
    Block mpeg1_long(64, 0);  // the 8- and 16-bit escape level forms
    // In MPEG-1, 127 and -127 are the last levels to fit the short escape; 128 and -128 both need
    // the long one.
    mpeg1_long[scan[5]] = 127;
    mpeg1_long[scan[6]] = -127;
    mpeg1_long[scan[7]] = 128;
    mpeg1_long[scan[8]] = -128;
    mpeg1_long[scan[9]] = static_cast<int16_t>(max_level);
    blocks.push_back(mpeg1_long);
    return blocks;
}

TEST(CoefficientWriter, WorstBlocksAtEveryBitOffset) {
    for (int mpeg1 : {MPEG1, MPEG2}) {
        const int max_level = mpeg1 ? 255 : 2047;
        for (const uint8_t* scan : {ZIGZAG_SCAN, ALTERNATE_SCAN}) {
            for (const Block& level : worst_blocks(scan, max_level)) {
                for (int kind = 0; kind < 4; ++kind) {
                    for (int offset = 0; offset < 32; ++offset) {
                        expect_same_bits(level, kind, mpeg1, scan, offset);
                        // The helper's checks don't stop the test, so this ends it at the first
                        // failing combination and names it.
                        ASSERT_FALSE(HasFailure())
                            << "mpeg1 " << mpeg1 << " kind " << kind << " offset " << offset;
                    }
                }
            }
        }
    }
}

TEST(CoefficientWriter, RandomBlocksMatchTheWalk) {
    std::mt19937 rng(314);
    std::vector<uint8_t> shuffled(ZIGZAG_SCAN, ZIGZAG_SCAN + 64);
    // Position 0 is left out of the shuffle, so the DC stays first, and the table is still a
    // permutation.
    std::shuffle(shuffled.begin() + 1, shuffled.end(), rng);  // any other scan table
    for (int n = 0; n < 6000; ++n) {
        const int mpeg1 = n % 2;
        const int max_level = mpeg1 ? 255 : 2047;
        const uint8_t* scan = n % 3 == 0   ? ZIGZAG_SCAN
                              : n % 3 == 1 ? ALTERNATE_SCAN
                                           : shuffled.data();
        // From 0, which leaves the block empty, to 64, which fills every position.
        const int density = static_cast<int>(rng() % 65);
        Block level(64, 0);
        for (int r = 0; r < 64; ++r) {
            if (static_cast<int>(rng() % 64) >= density) continue;
            // Three levels in four are 1 to 4, mostly short codes; the rest spread up to the limit
            // and bring in escapes.
            int v = rng() % 4 ? 1 + static_cast<int>(rng() % 4)
                              : 1 + static_cast<int>(rng() % max_level);
            level[r] = static_cast<int16_t>(rng() & 1 ? -v : v);
        }
        expect_same_bits(level, static_cast<int>(rng() % 4), mpeg1, scan,
                         static_cast<int>(rng() % 32));
        if (HasFailure()) {
            ADD_FAILURE() << "iteration " << n;
            return;
        }
    }
}

}  // namespace
