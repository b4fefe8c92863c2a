// Variable-length coding of the macroblock layer: exact codes and round trips through the reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/bitstream/bit_writer.h"
#include "engine/bitstream/macroblock_writer.h"
#include "engine/bitstream/vlc_tables.h"
#include "engine/common/macroblock.h"
#include "engine/common/scan.h"
#include "support/bit_reader.h"
#include "support/decoders.h"

using namespace qv;

namespace {

// The values double as the `mpeg1` flag of the writer and reader functions, so MPEG2 has to stay 0
// and MPEG1 nonzero.
constexpr int MPEG1 = 1;
constexpr int MPEG2 = 0;

// Bit strings as the standard prints them; spaces are ignored.
std::string strip(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ') out += c;
    return out;
}

// Code under test writes through `w`; then text(), finish() or reader() closes the stream.
// Anything put into `w` after the first of these calls appears in neither `bytes` nor `bits`.
struct Writer {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 16);
    BitWriter w;
    std::vector<uint8_t> bytes;
    // Counts the written bits without padding, so it need not be a multiple of 8. Tests compare it
    // with the reader's position to show that reading used exactly what was written.
    uint64_t bits = 0;
    bool finished = false;

    Writer() { bit_writer_init(&w, buffer.data(), static_cast<int32_t>(buffer.size())); }

    // Everything written so far, as a string of 0 and 1.
    std::string text() {
        finish();
        std::string s;
        // Bits are taken from the high end of each byte: bit 10 is in byte 1, at shift 7 - 2 = 5.
        for (uint64_t i = 0; i < bits; ++i) s += ((bytes[i >> 3] >> (7 - (i & 7))) & 1) ? '1' : '0';
        return s;
    }
    // Idempotent: the first call fixes the bit count before the alignment padding.
    void finish() {
        if (finished) return;
        finished = true;
        // Asked after the alignment, the position of a four-bit code such as 1010 would count the
        // padding too, and text() would return extra digits.
        bits = bit_position(&w);
        byte_align(&w);
        const uint8_t* data = nullptr;
        size_t length = 0;
        take_output(&w, &data, &length);
        bytes.insert(bytes.end(), data, data + length);
    }
    // The reader is set up from a pointer into `bytes`, so the Writer has to outlive it. Each call
    // starts again at the first bit.
    qvtest::BitReader reader() {
        finish();
        qvtest::BitReader r;
        qvtest::bit_reader_init(&r, bytes.data(), bytes.size());
        return r;
    }
};

// The code sits in the low `length` bits and is printed from the highest of them, so leading zeros
// survive: value 3 with length 4 gives "0011".
std::string code_text(VlcCode c) {
    std::string s;
    for (int i = c.length - 1; i >= 0; --i) s += ((c.code >> i) & 1) ? '1' : '0';
    return s;
}

// No code of the set is a prefix of another.
void expect_prefix_free(const std::vector<std::string>& codes, const char* name) {
    // Both orders of each pair are tried, since either code may be the shorter. Two equal codes
    // also fail, because each is then a prefix of the other.
    for (size_t i = 0; i < codes.size(); ++i) {
        for (size_t j = 0; j < codes.size(); ++j) {
            if (i == j) continue;
            EXPECT_NE(codes[j].compare(0, codes[i].size(), codes[i]), 0)
                << name << ": " << codes[i] << " is a prefix of " << codes[j];
        }
    }
}

// --- The examples of the coding rules --------------------------------------------------------

TEST(Vlc, NonIntraBlockWithSingleFirstCoefficientUsesShortCode) {
    // Run 0 with level 1 in first place is coded as 1 and a sign bit instead of 11 and a sign bit.
    // With end of block (10) after it, +1 gives 1 0 10 and -1 gives 1 1 10.
    for (int sign : {1, -1}) {
        Writer out;
        int16_t level[64] = {};
        level[0] = static_cast<int16_t>(sign);
        put_non_intra_block(&out.w, level, MPEG2, BlockScan{ZIGZAG_SCAN, nonzero_mask_8x8_c});
        EXPECT_EQ(out.text(), sign > 0 ? "1010" : "1110");
    }
}

TEST(Vlc, FirstCoefficientCodeNotUsedWhenRunOrLevelDiffer) {
    Writer out;
    int16_t level[64] = {};
    // Levels are stored by position in the block and coded in scan order, so ZIGZAG_SCAN[1] is the
    // second coefficient coded. Position 0 stays zero and makes the run of 1.
    level[ZIGZAG_SCAN[1]] = 1;  // run 1, level 1: table code 011 s
    level[ZIGZAG_SCAN[2]] = 1;  // then run 0, level 1: 11 s
    put_non_intra_block(&out.w, level, MPEG2, BlockScan{ZIGZAG_SCAN, nonzero_mask_8x8_c});
    EXPECT_EQ(out.text(), strip("011 0  11 0  10"));

    Writer out2;
    int16_t level2[64] = {};
    level2[0] = 2;  // run 0, level 2 first: 0100 s
    put_non_intra_block(&out2.w, level2, MPEG2, BlockScan{ZIGZAG_SCAN, nonzero_mask_8x8_c});
    EXPECT_EQ(out2.text(), strip("0100 0  10"));
}

TEST(Vlc, IntraBlockNeverUsesFirstCoefficientCode) {
    Writer out;
    int16_t level[64] = {};
    // Position 0 is coded as DC and does not count towards a run. This level therefore has run 0,
    // where the non-intra test above gets run 1 from the same block.
    level[ZIGZAG_SCAN[1]] = 1;
    int32_t predictor[3] = {0, 0, 0};
    put_intra_block(&out.w, level, 0, predictor, MPEG2, BlockScan{ZIGZAG_SCAN, nonzero_mask_8x8_c});
    // DC size 0 (100), run 0 level 1 as 11 s, end of block.
    EXPECT_EQ(out.text(), strip("100  11 0  10"));
}

// A differential is coded as its size, then that many bits. Both 3 and -3 have size 2, which is 01
// for luminance and 10 for chrominance; the bits are 11 for 3 and, for -3, -3 + 3 = 0, so 00. Size
// 0 has no further bits, and the closing 10 is end of block.
TEST(Vlc, DcDifferentialsOfPlusAndMinusThree) {
    struct Case {
        int component;
        int dc;
        const char* bits;
    } cases[] = {
        {0, 3, "01 11 10"},  {0, -3, "01 00 10"}, {1, 3, "10 11 10"},
        {2, -3, "10 00 10"}, {0, 0, "100 10"},    {1, 0, "00 10"},
    };
    for (const Case& c : cases) {
        Writer out;
        int16_t level[64] = {};
        level[0] = static_cast<int16_t>(c.dc);
        int32_t predictor[3] = {0, 0, 0};
        put_intra_block(&out.w, level, c.component, predictor, MPEG2,
                        BlockScan{ZIGZAG_SCAN, nonzero_mask_8x8_c});
        EXPECT_EQ(out.text(), strip(c.bits)) << "component " << c.component << " dc " << c.dc;
        // The writer must leave the coded DC in the predictor, as the next block of the component
        // is coded against it.
        EXPECT_EQ(predictor[c.component], c.dc);
    }
}

TEST(Vlc, DcDifferentialIsTakenAgainstThePredictorOfItsComponent) {
    Writer out;
    int16_t level[64] = {};
    int32_t predictor[3] = {10, 100, -50};
    level[0] = 7;  // luminance: 7 - 10 = -3
    put_intra_block(&out.w, level, 0, predictor, MPEG2, BlockScan{ZIGZAG_SCAN, nonzero_mask_8x8_c});
    level[0] = 103;  // Cr: 103 - (-50) = 153, size 8, chrominance code 1111 1110
    put_intra_block(&out.w, level, 2, predictor, MPEG2, BlockScan{ZIGZAG_SCAN, nonzero_mask_8x8_c});
    EXPECT_EQ(out.text(), strip("01 00 10  1111 1110 10011001 10"));
    EXPECT_EQ(predictor[0], 7);
    // Cb was not coded, so its predictor must keep its value.
    EXPECT_EQ(predictor[1], 100);
    EXPECT_EQ(predictor[2], 103);
}

// One code reaches up to 33; each escape adds 33 more. So 34 is an escape and the code of 1, 66 is
// an escape and the code of 33, and 67 takes two escapes and the code of 1.
TEST(Vlc, AddressIncrementsWithEscapes) {
    struct Case {
        int n;
        const char* bits;
    } cases[] = {
        {1, "1"},
        {2, "011"},
        {15, "0000 0110"},
        {22, "0000 0100 011"},
        {33, "0000 0011 000"},
        {34, "0000 0001 000  1"},
        {35, "0000 0001 000  011"},
        {66, "0000 0001 000  0000 0011 000"},
        {67, "0000 0001 000  0000 0001 000  1"},
    };
    for (const Case& c : cases) {
        Writer out;
        put_address_increment(&out.w, c.n);
        EXPECT_EQ(out.text(), strip(c.bits)) << "increment " << c.n;
    }
}

// `level` carries the sign. `bits` is the whole expected output for the pair, sign bit included,
// with no end of block after it.
struct RunLevelCase {
    int run;
    int level;
    int mpeg1;
    const char* bits;
};

// The cases sit on both sides of the table's limits, such as 1/18 with a code and 1/19 without. In
// the long MPEG-1 escape a first byte of 00000000 or 10000000 gives the sign and the second holds
// the low 8 bits of the level: -200 + 256 = 56, or 00111000. In MPEG-2, -41 is 4096 - 41 = 4055 in
// 12 bits.
TEST(Vlc, RunLevelCodesAndEscapes) {
    const RunLevelCase cases[] = {
        {0, 1, MPEG2, "11 0"},
        {0, -1, MPEG1, "11 1"},
        {1, 1, MPEG2, "011 0"},
        {0, 40, MPEG2, "0000 0000 0010 000 0"},
        {0, -32, MPEG1, "0000 0000 0011 000 1"},
        {1, 18, MPEG2, "0000 0000 0001 0000 0"},
        {2, -5, MPEG2, "0000 0000 1010 0 1"},
        {6, 3, MPEG1, "0000 0000 0001 0100 0"},
        {16, 2, MPEG2, "0000 0000 0001 0101 0"},
        {31, 1, MPEG2, "0000 0000 0001 1011 0"},
        // Escapes, MPEG-2: run 6 bits, level 12 bits two's complement.
        {0, 41, MPEG2, "000001 000000 000000101001"},
        {0, -41, MPEG2, "000001 000000 111111010111"},
        {1, 19, MPEG2, "000001 000001 000000010011"},
        {2, 6, MPEG2, "000001 000010 000000000110"},
        {3, -5, MPEG2, "000001 000011 111111111011"},
        {6, 4, MPEG2, "000001 000110 000000000100"},
        {31, 2, MPEG2, "000001 011111 000000000010"},
        {32, 1, MPEG2, "000001 100000 000000000001"},
        {63, -1, MPEG2, "000001 111111 111111111111"},
        {0, 2047, MPEG2, "000001 000000 011111111111"},
        {0, -2047, MPEG2, "000001 000000 100000000001"},
        {5, 200, MPEG2, "000001 000101 000011001000"},
        // Escapes, MPEG-1: 8-bit form, or 16 bits for |level| >= 128.
        {0, 41, MPEG1, "000001 000000 00101001"},
        {1, 19, MPEG1, "000001 000001 00010011"},
        {40, -1, MPEG1, "000001 101000 11111111"},
        {0, 127, MPEG1, "000001 000000 01111111"},
        {0, -127, MPEG1, "000001 000000 10000001"},
        {0, 128, MPEG1, "000001 000000 00000000 10000000"},
        {0, -128, MPEG1, "000001 000000 10000000 10000000"},
        {5, -200, MPEG1, "000001 000101 10000000 00111000"},
        {0, 255, MPEG1, "000001 000000 00000000 11111111"},
        {0, -255, MPEG1, "000001 000000 10000000 00000001"},
    };
    for (const RunLevelCase& c : cases) {
        Writer out;
        put_run_level(&out.w, c.run, c.level, c.mpeg1);
        const std::string expected = strip(c.bits);
        ASSERT_EQ(out.text(), expected)
            << "run " << c.run << " level " << c.level << (c.mpeg1 ? " MPEG-1" : " MPEG-2");
        // text() has already closed the stream, so this reads the very bits compared above. The
        // position check then shows that the reader stopped at the end of the code, not before or
        // in the padding.
        qvtest::BitReader r = out.reader();
        qvtest::RunLevel rl;
        ASSERT_TRUE(qvtest::read_run_level(&r, false, c.mpeg1, &rl));
        EXPECT_EQ(rl.run, c.run);
        EXPECT_EQ(rl.level, c.level);
        EXPECT_EQ(r.position, expected.size());
    }
}

// With f = 1 << (f_code - 1), a nonzero difference d is split as |d| - 1 = (m - 1) * f + r. The
// code of m with its sign is followed by r in f_code - 1 bits. For d = 1000 and f_code 9, f is 256
// and 999 = 3 * 256 + 231, so m is 4 and r is 11100111. Zero is the single bit 1, without a
// residual.
struct MotionCase {
    int difference;
    int f_code;
    const char* bits;
};

TEST(Vlc, MotionComponents) {
    const MotionCase cases[] = {
        {0, 1, "1"},
        {-1, 1, "011"},
        {1, 1, "010"},
        {7, 1, "0000 0110"},
        {15, 1, "0000 0011 010"},
        {-16, 1, "0000 0011 001"},
        {16, 1, "0000 0011 001"},   // wraps to -16
        {-17, 1, "0000 0011 010"},  // wraps to 15
        {16, 2, "0000 0101 10 1"},  // m = 8, residual 1
        {1, 2, "010 0"},
        {2, 2, "010 1"},
        {-3, 2, "0011 0"},
        {31, 2, "0000 0011 000 0"},
        {-32, 2, "0000 0011 001 1"},
        {32, 2, "0000 0011 001 1"},  // wraps to -32
        {0, 5, "1"},
        {-5, 3, "0011 00"},
        {1000, 9, "0000 110 11100111"},
    };
    for (const MotionCase& c : cases) {
        Writer out;
        put_motion_component(&out.w, c.difference, c.f_code);
        EXPECT_EQ(out.text(), strip(c.bits)) << "d " << c.difference << " f_code " << c.f_code;
    }
}

// The whole range is written as one run of codes with nothing between them, so a code of wrong
// length also upsets the ones after it. For f_code 9 the range is -4096 to 4095, which is 8192
// codes.
TEST(Vlc, MotionRoundTripsOverTheWholeRangeOfEveryFCode) {
    for (int f_code = 1; f_code <= 9; ++f_code) {
        const int f = 1 << (f_code - 1);
        Writer out;
        for (int d = -16 * f; d < 16 * f; ++d) put_motion_component(&out.w, d, f_code);
        qvtest::BitReader r = out.reader();
        for (int d = -16 * f; d < 16 * f; ++d) {
            int got = 0;
            ASSERT_TRUE(qvtest::read_motion_component(&r, f_code, &got)) << d;
            ASSERT_EQ(got, d) << "f_code " << f_code;
        }
        EXPECT_EQ(r.position, out.bits);
    }
}

// A decoder adds the difference to its prediction and wraps the sum, so differences that are 32f
// apart mean the same vector and must give the same bits.
TEST(Vlc, MotionDifferencesOutsideTheRangeWrapModulo32F) {
    for (int f_code = 1; f_code <= 9; ++f_code) {
        const int f = 1 << (f_code - 1);
        for (int d : {-16 * f, -1, 0, 5 % (16 * f), 16 * f - 1}) {
            // The same residue modulo 32f one period up or down codes identically.
            Writer plain, shifted;
            put_motion_component(&plain.w, d, f_code);
            // Negative values move up a period and the others down, which puts each outside the
            // range: with f = 1, -1 becomes 31 and 15 becomes -17.
            put_motion_component(&shifted.w, d < 0 ? d + 32 * f : d - 32 * f, f_code);
            EXPECT_EQ(shifted.text(), plain.text()) << "d " << d << " f_code " << f_code;
        }
    }
}

// --- Tables ---------------------------------------------------------------------------------

TEST(Vlc, EveryMacroblockTypeOfTheThreePictureTypes) {
    struct Case {
        int picture_type;
        uint32_t mode;
        const char* bits;
    } cases[] = {
        {1, MB_INTRA, "1"},
        {1, MB_INTRA | MB_QUANT, "01"},
        {2, MB_FORWARD | MB_PATTERN, "1"},
        {2, MB_PATTERN, "01"},
        {2, MB_FORWARD, "001"},
        {2, MB_INTRA, "00011"},
        {2, MB_QUANT | MB_FORWARD | MB_PATTERN, "00010"},
        {2, MB_QUANT | MB_PATTERN, "00001"},
        {2, MB_QUANT | MB_INTRA, "000001"},
        {3, MB_FORWARD | MB_BACKWARD, "10"},
        {3, MB_FORWARD | MB_BACKWARD | MB_PATTERN, "11"},
        {3, MB_BACKWARD, "010"},
        {3, MB_BACKWARD | MB_PATTERN, "011"},
        {3, MB_FORWARD, "0010"},
        {3, MB_FORWARD | MB_PATTERN, "0011"},
        {3, MB_INTRA, "00011"},
        {3, MB_QUANT | MB_FORWARD | MB_BACKWARD | MB_PATTERN, "00010"},
        {3, MB_QUANT | MB_FORWARD | MB_PATTERN, "000011"},
        {3, MB_QUANT | MB_BACKWARD | MB_PATTERN, "000010"},
        {3, MB_QUANT | MB_INTRA, "000001"},
    };
    // Counts the cases per picture type, with index 0 unused. It comes to 2, 7 and 11, the numbers
    // of entries the table must hold, so a new case above is counted without further edits.
    int defined[4] = {};
    for (const Case& c : cases) {
        Writer out;
        put_macroblock_type(&out.w, c.picture_type, c.mode);
        EXPECT_EQ(out.text(), c.bits) << "type " << c.picture_type << " mode " << c.mode;
        qvtest::BitReader r = out.reader();
        EXPECT_EQ(qvtest::read_macroblock_type(&r, c.picture_type), static_cast<int>(c.mode));
        ++defined[c.picture_type];
    }
    // Nothing beyond the standard's entries is defined.
    for (int type = 1; type <= 3; ++type) {
        int count = 0;
        std::vector<std::string> codes;
        // Each picture type owns 32 consecutive entries, one for every combination of the five
        // mode flags; type 2 has entries 64 to 95. A length of 0 marks a combination without a
        // code.
        for (int mode = 0; mode < 32; ++mode) {
            const VlcCode c = MACROBLOCK_TYPE_VLC[type * 32 + mode];
            if (c.length == 0) continue;
            ++count;
            codes.push_back(code_text(c));
        }
        EXPECT_EQ(count, defined[type]) << "type " << type;
        expect_prefix_free(codes, "macroblock_type");
    }
    // No picture has type 0, so its 32 entries must all be undefined.
    for (int mode = 0; mode < 32; ++mode) EXPECT_EQ(MACROBLOCK_TYPE_VLC[mode].length, 0);
}

// Block b of a macroblock is bit 5 - b of the pattern, so 60 is the four luminance blocks without
// chrominance; it has the shortest code, 111.
TEST(Vlc, EveryCodedBlockPatternRoundTrips) {
    const struct {
        int cbp;
        const char* bits;
    } exact[] = {{60, "111"},       {4, "1101"},      {32, "1010"},      {63, "001100"},
                 {1, "01011"},      {62, "01000"},    {5, "0010111"},    {7, "00011111"},
                 {43, "00010000"},  {57, "00001000"}, {31, "000000111"}, {27, "000000011"},
                 {39, "000000010"}, {59, "000000100"}};
    for (const auto& c : exact) {
        Writer out;
        put_coded_block_pattern(&out.w, c.cbp);
        EXPECT_EQ(out.text(), c.bits) << "cbp " << c.cbp;
    }
    // All patterns follow each other in one stream, so the reader has to find where each code
    // ends.
    Writer out;
    for (int cbp = 1; cbp <= 63; ++cbp) put_coded_block_pattern(&out.w, cbp);
    qvtest::BitReader r = out.reader();
    for (int cbp = 1; cbp <= 63; ++cbp) ASSERT_EQ(qvtest::read_coded_block_pattern(&r), cbp);
    EXPECT_EQ(r.position, out.bits);

    std::vector<std::string> codes;
    for (const VlcCode& c : CODED_BLOCK_PATTERN_VLC) {
        ASSERT_GT(c.length, 0);
        codes.push_back(code_text(c));
    }
    // Pattern 0 has a code and takes part in the prefix check, but it is left out of the round
    // trip: a macroblock without coded blocks says so through its type.
    EXPECT_EQ(code_text(CODED_BLOCK_PATTERN_VLC[0]), "000000001");
    expect_prefix_free(codes, "coded_block_pattern");
}

// 200 is 6 * 33 + 2, so the longest increment here takes six escapes and the code of 2.
TEST(Vlc, AddressIncrementsRoundTrip) {
    Writer out;
    for (int n = 1; n <= 200; ++n) put_address_increment(&out.w, n);
    qvtest::BitReader r = out.reader();
    for (int n = 1; n <= 200; ++n) ASSERT_EQ(qvtest::read_address_increment(&r), n);
    EXPECT_EQ(r.position, out.bits);

    // The escape stands where an increment code could stand, so it must be distinguishable from
    // each of them.
    std::vector<std::string> codes = {code_text(MACROBLOCK_ESCAPE_CODE)};
    for (int n = 1; n <= ADDRESS_INCREMENT_MAX; ++n)
        codes.push_back(code_text(ADDRESS_INCREMENT_VLC[n]));
    expect_prefix_free(codes, "address increment");
}

TEST(Vlc, DcSizeTablesRoundTripEveryDifferential) {
    for (int component = 0; component < 3; ++component) {
        Writer out;
        int16_t level[64] = {};
        int32_t predictor[3] = {0, 0, 0};
        // A walk whose steps cover every differential -2047..2047 (all 12 size classes).
        std::vector<int> dcs;
        for (int diff = -2047; diff <= 2047; ++diff) {
            // put_intra_block moves the predictor to the DC just coded, so each step starts where
            // the last one ended.
            const int previous = predictor[component];
            level[0] = static_cast<int16_t>(previous + diff);
            // A step that would leave -2048..2047 is taken the other way, which keeps its size
            // class and always lands inside, as |diff| is at most 2047. After -2047 the step -2046
            // would reach -4093, so +2046 is coded instead, giving -1.
            if (level[0] < -2048 || level[0] > 2047)
                level[0] = static_cast<int16_t>(previous - diff);
            dcs.push_back(level[0]);
            put_intra_block(&out.w, level, component, predictor, MPEG2,
                            BlockScan{ZIGZAG_SCAN, nonzero_mask_8x8_c});
        }
        qvtest::BitReader r = out.reader();
        int32_t read_predictor[3] = {0, 0, 0};
        int16_t got[64];
        // The reader keeps its own predictor from the same start of 0. It is never corrected from
        // the expected values, so one wrong differential would show in the DCs after it.
        for (int dc : dcs) {
            ASSERT_TRUE(
                qvtest::read_intra_block(&r, component, read_predictor, MPEG2, ZIGZAG_SCAN, got));
            ASSERT_EQ(got[0], dc);
        }
        EXPECT_EQ(r.position, out.bits);
    }
    // The two tables are checked apart because the component already tells which one applies.
    // Together they would clash: 10 is size 2 in chrominance and the start of 100, size 0 in
    // luminance.
    std::vector<std::string> luma, chroma;
    for (int s = 0; s <= DC_SIZE_MAX; ++s) {
        luma.push_back(code_text(DC_SIZE_LUMINANCE_VLC[s]));
        chroma.push_back(code_text(DC_SIZE_CHROMINANCE_VLC[s]));
    }
    expect_prefix_free(luma, "dc size luminance");
    expect_prefix_free(chroma, "dc size chrominance");
}

TEST(Vlc, WholeRunLevelTableRoundTripsThroughTheReader) {
    int codes_seen = 0;
    // These two can stand where a run and level code can, so they share its prefix check. The
    // short first-coefficient code is left out: its leading 1 is a prefix of both 10 and 11, and
    // it is used only where end of block cannot come.
    std::vector<std::string> codes = {code_text(END_OF_BLOCK_CODE),
                                      code_text(COEFFICIENT_ESCAPE_CODE)};
    for (int run = 0; run <= LONG_RUN_MAX; ++run) {
        // The codes are held in two tables, one for short runs with many levels and one for longer
        // runs with few. The second is indexed from LONG_RUN_MIN, not from run 0.
        const int max_level = run <= SHORT_RUN_MAX ? SHORT_RUN_LEVEL_MAX : LONG_RUN_LEVEL_MAX;
        for (int level = 1; level <= max_level; ++level) {
            const VlcCode c = run <= SHORT_RUN_MAX ? RUN_LEVEL_SHORT_VLC[run][level]
                                                   : RUN_LEVEL_LONG_VLC[run - LONG_RUN_MIN][level];
            // The tables are rectangular, so pairs without a code have entries of length 0. Such
            // pairs take the escape and are tested on their own below.
            if (c.length == 0) continue;
            ++codes_seen;
            codes.push_back(code_text(c));
            for (int sign : {1, -1}) {
                for (int mpeg1 : {MPEG1, MPEG2}) {
                    Writer out;
                    put_run_level(&out.w, run, sign * level, mpeg1);
                    // Table codes are the same in both syntaxes and hold no sign; the writer
                    // appends it, 1 for negative.
                    ASSERT_EQ(out.text(), code_text(c) + (sign < 0 ? "1" : "0"));
                    qvtest::BitReader r = out.reader();
                    qvtest::RunLevel rl;
                    ASSERT_TRUE(qvtest::read_run_level(&r, false, mpeg1, &rl))
                        << run << "/" << level;
                    EXPECT_FALSE(rl.escaped) << run << "/" << level;
                    EXPECT_EQ(rl.run, run);
                    EXPECT_EQ(rl.level, sign * level);
                    EXPECT_EQ(r.position, out.bits);
                }
            }
        }
    }
    EXPECT_EQ(codes_seen, 111);  // table B.14 without end of block and escape
    expect_prefix_free(codes, "dct coefficients table zero");
}

TEST(Vlc, PairsWithoutATableCodeTakeTheEscape) {
    for (int mpeg1 : {MPEG1, MPEG2}) {
        const int max_level = mpeg1 ? 255 : 2047;
        for (int run = 0; run <= 63; ++run) {
            // Most of these levels lie next to a limit: 5 and 6, 18 and 19, and 40 and 41 for the
            // table codes, 127 and 128 for the two lengths of the MPEG-1 escape.
            for (int level : {1, 2, 5, 6, 18, 19, 40, 41, 127, 128, 255, 300, 2047}) {
                if (level > max_level) continue;
                // The order of the conditions matters: run and level are bounded before the table
                // is read, since run 32 or level 6 would index past it. Run 0 has codes up to
                // level 40 and run 1 up to 18.
                const bool in_table = (run <= 1 && level <= 40 && !(run == 1 && level > 18)) ||
                                      (run >= 2 && run <= 31 && level <= 5 &&
                                       RUN_LEVEL_LONG_VLC[run - 2][level].length != 0);
                for (int sign : {1, -1}) {
                    Writer out;
                    put_run_level(&out.w, run, sign * level, mpeg1);
                    qvtest::BitReader r = out.reader();
                    qvtest::RunLevel rl;
                    ASSERT_TRUE(qvtest::read_run_level(&r, false, mpeg1, &rl));
                    EXPECT_EQ(rl.escaped, !in_table) << run << "/" << level;
                    EXPECT_EQ(rl.run, run);
                    EXPECT_EQ(rl.level, sign * level);
                    EXPECT_EQ(r.position, out.bits);
                    if (!in_table) {
                        // Escape and run take 6 bits each. The level adds 12 in MPEG-2 and 8 or 16
                        // in MPEG-1, for totals of 24, 20 and 28.
                        const uint64_t expected_bits = 12 + (mpeg1 ? (level >= 128 ? 16 : 8) : 12);
                        EXPECT_EQ(out.bits, expected_bits);
                    }
                }
            }
        }
    }
}

// --- Whole blocks ---------------------------------------------------------------------------

TEST(Vlc, RandomBlocksRoundTripInBothSyntaxesAndScans) {
    // The fixed seed and plain remainders give the same blocks on every platform, which the
    // standard distributions do not promise, so a failing block number can be reproduced.
    std::mt19937 rng(12345);
    for (int mpeg1 : {MPEG1, MPEG2}) {
        const int max_level = mpeg1 ? 255 : 2047;
        for (const uint8_t* scan : {ZIGZAG_SCAN, ALTERNATE_SCAN}) {
            Writer out;
            std::vector<std::vector<int16_t>> blocks;
            std::vector<int> kinds;  // 0 intra luma, 1 Cb, 2 Cr, 3 non-intra
            // The predictors run on through all 400 blocks. Non-intra blocks do not reset them
            // here, and the reading loop follows the same rule.
            int32_t predictor[3] = {0, 0, 0};
            for (int b = 0; b < 400; ++b) {
                std::vector<int16_t> level(64, 0);
                const int kind = static_cast<int>(rng() % 4);
                // Each position is filled with a chance of density / 64, so blocks range from
                // nearly empty to completely full at density 64.
                const int density = static_cast<int>(rng() % 64) + 1;
                for (int i = 0; i < 64; ++i) {
                    if (static_cast<int>(rng() % 64) >= density) continue;
                    const int pick = static_cast<int>(rng() % 10);
                    // Six in ten levels are 1 to 3 and mostly meet table codes; the others spread
                    // over the whole range and mostly need the escape.
                    int v = pick < 6 ? 1 + static_cast<int>(rng() % 3)
                                     : 1 + static_cast<int>(rng() % max_level);
                    if (rng() & 1) v = -v;
                    level[i] = static_cast<int16_t>(v);
                }
                if (kind == 3) {
                    bool any = false;
                    for (int16_t v : level) any = any || v != 0;
                    // A non-intra block needs at least one coefficient. An empty one would be just
                    // the end of block code 10, which in first place reads as level +1.
                    if (!any) level[scan[static_cast<int>(rng() % 64)]] = 1;
                    put_non_intra_block(&out.w, level.data(), mpeg1,
                                        BlockScan{scan, nonzero_mask_8x8_c});
                } else {
                    // The DC replaces whatever the loop put there. With -1024 to 1023, two DCs
                    // differ by at most 2047, the largest differential the size codes can hold.
                    level[0] = static_cast<int16_t>(static_cast<int>(rng() % 2048) - 1024);
                    put_intra_block(&out.w, level.data(), kind, predictor, mpeg1,
                                    BlockScan{scan, nonzero_mask_8x8_c});
                }
                blocks.push_back(level);
                kinds.push_back(kind);
            }
            qvtest::BitReader r = out.reader();
            int32_t read_predictor[3] = {0, 0, 0};
            for (size_t b = 0; b < blocks.size(); ++b) {
                int16_t got[64];
                const bool ok = kinds[b] == 3 ? qvtest::read_non_intra_block(&r, mpeg1, scan, got)
                                              : qvtest::read_intra_block(
                                                    &r, kinds[b], read_predictor, mpeg1, scan, got);
                ASSERT_TRUE(ok) << "block " << b;
                // Level by level comparison at positions in the block, not in scan order, so a
                // mistake in either scan shows up too.
                for (int i = 0; i < 64; ++i) ASSERT_EQ(got[i], blocks[b][i]) << "block " << b;
            }
            EXPECT_EQ(r.position, out.bits);
            EXPECT_FALSE(r.overrun);
        }
    }
}

// --- Against independent decoders ------------------------------------------------------------

constexpr int STREAM_WIDTH = 176;
// 176 by 144 is 11 by 9 macroblocks, so each picture has 99 of them and 594 blocks.
constexpr int STREAM_HEIGHT = 144;
constexpr int STREAM_PICTURES = 8;

// Minimal headers around random macroblocks: picture 0 is an I picture whose blocks carry only
// a DC level (so its decoded samples are known: level + 128), the others are P and B pictures
// with random types, vectors, patterns and levels up to the syntax's escape range.
std::vector<uint8_t> synthetic_stream(int mpeg1, unsigned seed, std::vector<int>* block_dc) {
    // Ample room: eight pictures have at most 4752 blocks of 64 coefficients, and at 28 bits for
    // the longest escape that is about 1.1 MB.
    std::vector<uint8_t> buffer(8 << 20);
    BitWriter w;
    bit_writer_init(&w, buffer.data(), static_cast<int32_t>(buffer.size()));
    std::mt19937 rng(seed);
    // Gives 0 to n - 1, so n must be positive. Each call advances the generator, so adding,
    // removing or reordering a pick changes the rest of the stream for that seed.
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int mb_columns = STREAM_WIDTH / 16, mb_rows = STREAM_HEIGHT / 16;
    const int max_level = mpeg1 ? 255 : 2047;

    put_start_code(&w, 0x000001B3);  // sequence header, 25 pictures/s, no matrices
    put_bits(&w, STREAM_WIDTH, 12);
    put_bits(&w, STREAM_HEIGHT, 12);
    put_bits(&w, 1, 4);
    put_bits(&w, 3, 4);
    put_bits(&w, 2875, 18);
    put_bits(&w, 1, 1);
    put_bits(&w, 40, 10);
    put_bits(&w, 0, 3);
    if (!mpeg1) {  // sequence extension: Main profile at Main level, progressive 4:2:0
        put_start_code(&w, 0x000001B5);
        put_bits(&w, 1, 4);
        put_bits(&w, 0x48, 8);
        put_bits(&w, 1, 1);
        put_bits(&w, 1, 2);
        put_bits(&w, 0, 16);
        put_bits(&w, 1, 1);
        put_bits(&w, 0, 16);
    }
    put_start_code(&w, 0x000001B8);  // closed GOP at time code 0
    put_bits(&w, 0, 12);             // drop_frame_flag, hours, minutes
    put_bits(&w, 1, 1);
    put_bits(&w, 0, 12);  // seconds, pictures
    put_bits(&w, 2, 2);

    // Pictures are listed in coding order, and `temporal` gives their display order. Each pair of
    // B pictures follows the anchor shown after it: the P with reference 3 is coded before the Bs
    // with 1 and 2.
    const int types[STREAM_PICTURES] = {1, 2, 3, 3, 2, 3, 3, 2};
    const int temporal[STREAM_PICTURES] = {0, 3, 1, 2, 6, 4, 5, 7};
    for (int pic = 0; pic < STREAM_PICTURES; ++pic) {
        const int type = types[pic];
        // At most 7, since the MPEG-1 picture header has only three bits for it. One value serves
        // both directions and both vector components of the picture.
        const int f_code = 1 + pick(7);
        const int f = 1 << (f_code - 1);
        put_start_code(&w, 0x00000100);
        put_bits(&w, temporal[pic], 10);
        put_bits(&w, type, 3);
        put_bits(&w, 0xFFFF, 16);
        for (int dir = 2; dir <= type; ++dir) put_bits(&w, mpeg1 ? f_code : 7, 4);  // 0 + f_code
        put_bits(&w, 0, 1);
        if (!mpeg1) {  // picture coding extension: frame picture, frame DCT, zig-zag
            put_start_code(&w, 0x000001B5);
            put_bits(&w, 8, 4);
            for (int dir = 0; dir < 2; ++dir)
                for (int c = 0; c < 2; ++c) put_bits(&w, type >= 2 + dir ? f_code : 15, 4);
            put_bits(&w, 0, 2);
            put_bits(&w, 3, 2);
            put_bits(&w, 0b0100000110, 10);
        }
        for (int row = 0; row < mb_rows; ++row) {
            put_start_code(&w, 0x00000101 + row);
            put_bits(&w, 8 << 1, 6);  // quantiser_scale_code 8, extra_bit_slice 0
            // Each row is a slice of its own, and a decoder resets its DC and vector predictors at
            // a slice start, so both begin at zero here. A DC level of 0 stands for the reset
            // value, which is mid-grey 128.
            int32_t dc[3] = {0, 0, 0};
            int pmv[2][2] = {};
            for (int col = 0; col < mb_columns; ++col) {
                uint32_t mode = MB_INTRA;
                if (type == 2) {
                    const uint32_t modes[] = {MB_FORWARD | MB_PATTERN, MB_PATTERN, MB_FORWARD,
                                              MB_INTRA};
                    mode = modes[pick(4)];
                } else if (type == 3) {
                    const uint32_t modes[] = {MB_FORWARD, MB_BACKWARD, MB_FORWARD | MB_BACKWARD,
                                              MB_INTRA};
                    mode = modes[pick(4)];
                    // In B pictures the pattern flag is drawn separately, so each of the three
                    // prediction directions occurs with and without coefficients.
                    if (!(mode & MB_INTRA) && pick(2)) mode |= MB_PATTERN;
                }
                // A new quantiser is only codable with intra or pattern macroblocks; the type
                // table has no entry for other combinations. Picture 0 is left out and keeps the
                // slice's scale.
                if (pic > 0 && (mode & (MB_INTRA | MB_PATTERN)) && pick(4) == 0) mode |= MB_QUANT;
                // No macroblock is skipped, so the predictor rules for skipped ones never come
                // into play.
                put_address_increment(&w, 1);
                put_macroblock_type(&w, type, mode);
                // The scale code is 1 to 31, as 0 is forbidden in the syntax.
                if (mode & MB_QUANT) put_bits(&w, 1 + pick(31), 5);
                for (int dir = 0; dir < 2; ++dir) {
                    if (!(mode & (dir == 0 ? MB_FORWARD : MB_BACKWARD))) continue;
                    for (int c = 0; c < 2; ++c) {
                        // Vectors cover the full range -16f to 16f - 1, so the difference may fall
                        // outside it and rely on the wrap. With f = 1, going from 15 to -16 is
                        // -31, coded as 1; the decoder gets 16 and wraps it to -16.
                        const int v = pick(32 * f) - 16 * f;
                        put_motion_component(&w, v - pmv[dir][c], f_code);
                        pmv[dir][c] = v;
                    }
                }
                // In a P picture a macroblock without a forward vector resets the decoder's vector
                // prediction. Without the same reset here the next vector would decode wrongly.
                if (type == 2 && !(mode & MB_FORWARD)) pmv[0][0] = pmv[0][1] = 0;
                // Intra macroblocks code all six blocks and write no pattern. For the others the
                // pattern is at least 1 when the flag is set, since 0 must not be written in
                // 4:2:0.
                int cbp = 63;
                if (!(mode & MB_INTRA)) {
                    cbp = (mode & MB_PATTERN) ? 1 + pick(63) : 0;
                    if (cbp != 0) put_coded_block_pattern(&w, cbp);
                }
                for (int b = 0; b < 6; ++b) {
                    if (!(cbp & (1 << (5 - b)))) continue;
                    int16_t level[64] = {};
                    // In picture 0 the levels stay zero, so nothing but the DC set below is coded.
                    if (pic > 0) {
                        const int density = 1 + pick(64);
                        for (int i = 0; i < 64; ++i) {
                            if (pick(64) >= density) continue;
                            int v = pick(10) < 7 ? 1 + pick(3) : 1 + pick(max_level);
                            level[i] = static_cast<int16_t>(pick(2) ? -v : v);
                        }
                    }
                    if (mode & MB_INTRA) {
                        // -128 to 127 maps to samples 0 to 255, so a flat block is never clipped
                        // and its value can be compared exactly.
                        level[0] = static_cast<int16_t>(pick(256) - 128);
                        // DCs are stored in coding order, six to a macroblock; the test finds each
                        // block's place from its index alone.
                        if (pic == 0) block_dc->push_back(level[0]);
                        // Blocks 0 to 3 are luminance, component 0; blocks 4 and 5 become
                        // components 1 and 2.
                        put_intra_block(&w, level, b < 4 ? 0 : b - 3, dc, mpeg1,
                                        BlockScan{ZIGZAG_SCAN, nonzero_mask_8x8_c});
                    } else {
                        // The random fill may leave the block empty, and a non-intra block marked
                        // in the pattern must hold a coefficient. The fixed position is set only
                        // if it is still zero.
                        if (level[ZIGZAG_SCAN[5]] == 0) level[ZIGZAG_SCAN[5]] = 3;
                        put_non_intra_block(&w, level, mpeg1,
                                            BlockScan{ZIGZAG_SCAN, nonzero_mask_8x8_c});
                    }
                }
                // The two kinds of macroblock reset each other's predictors, as decoders do: intra
                // clears the vectors, the rest clear the DCs. If either reset were missing, the
                // next value coded from that predictor would be wrong for the rest of the slice.
                if (mode & MB_INTRA) {
                    pmv[0][0] = pmv[0][1] = pmv[1][0] = pmv[1][1] = 0;
                } else {
                    dc[0] = dc[1] = dc[2] = 0;
                }
            }
        }
    }
    put_start_code(&w, 0x000001B7);
    const uint8_t* data = nullptr;
    size_t length = 0;
    take_output(&w, &data, &length);
    // The bytes are copied out because the buffer ends with this function.
    return std::vector<uint8_t>(data, data + length);
}

TEST(Vlc, RandomMacroblocksDecodeWithFfmpegAndLibmpeg2) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    for (int mpeg1 : {MPEG1, MPEG2}) {
        for (unsigned seed : {1u, 2u, 3u}) {
            std::vector<int> dc;
            const std::vector<uint8_t> stream = synthetic_stream(mpeg1, seed, &dc);
            qvtest::TempDir dir;
            const std::string path = dir.file("s.mpv");
            // The stream object is a temporary, destroyed at the end of this statement, so the
            // file is flushed and closed before a decoder opens it.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(stream.data()),
                       static_cast<std::streamsize>(stream.size()));
            const qvtest::DecodeResult ffmpeg = qvtest::decode_with_ffmpeg(path, dir);
            ASSERT_TRUE(ffmpeg.ok())
                << (mpeg1 ? "MPEG-1 " : "MPEG-2 ") << seed << ": " << ffmpeg.error << ffmpeg.log;
            ASSERT_EQ(ffmpeg.frames.size(), static_cast<size_t>(STREAM_PICTURES));
            // The DC-only I picture: every block is flat at its DC level + 128.
            const qvtest::Picture420& first = ffmpeg.frames[0];
            const int mb_columns = STREAM_WIDTH / 16;
            for (size_t k = 0; k < dc.size(); ++k) {
                // The index gives macroblock and block: k = 8 is macroblock 1, block 2, the lower
                // left luminance block.
                const int mb = static_cast<int>(k / 6), b = static_cast<int>(k % 6);
                const int mx = mb % mb_columns, my = mb / mb_columns;
                int value = 0;
                if (b < 4) {
                    // One sample inside the block is enough, as the block is flat. For k = 8 this
                    // is x = 16 + 3 = 19 and y = 8 + 5 = 13.
                    const int x = mx * 16 + (b & 1) * 8 + 3, y = my * 16 + (b >> 1) * 8 + 5;
                    value = first.y[y * STREAM_WIDTH + x];
                } else {
                    // A macroblock has one 8 by 8 block in each chrominance plane, and these
                    // planes are half as wide, 88 samples a row.
                    const std::vector<uint8_t>& plane = b == 4 ? first.cb : first.cr;
                    value = plane[(my * 8 + 2) * (STREAM_WIDTH / 2) + mx * 8 + 6];
                }
                ASSERT_EQ(value, dc[k] + 128) << "block " << k;
            }
            // The second decoder is optional; without it the ffmpeg checks still count. Only its
            // success and picture count are tested, not its samples.
            if (!qvtest::find_program("mpeg2dec").empty()) {
                const qvtest::DecodeResult libmpeg2 = qvtest::decode_with_mpeg2dec(path, dir);
                EXPECT_TRUE(libmpeg2.ok()) << libmpeg2.error << libmpeg2.log;
                EXPECT_EQ(libmpeg2.frames.size(), static_cast<size_t>(STREAM_PICTURES));
            }
        }
    }
}

}  // namespace
