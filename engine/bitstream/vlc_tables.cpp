// Code tables of the macroblock layer, written as the bit strings of ISO/IEC 13818-2 Annex B.
#include "engine/bitstream/vlc_tables.h"

#include "engine/common/macroblock.h"

namespace qv {

namespace {

// Turns a bit string such as "0000 0101 11" into a code word; spaces only aid reading.
constexpr VlcCode bits(const char* s) {
    // The word is right-aligned in 16 bits, so leading zeros survive only in the length: "11" and
    // "011" both give code 3, with lengths 2 and 3. Both fields are needed to write a code
    // correctly.
    uint16_t code = 0;
    uint8_t length = 0;
    for (; *s != '\0'; ++s) {
        // Skipping before the count keeps the length equal to the number of binary digits,
        // whatever the grouping.
        if (*s == ' ') continue;
        // Each digit shifts the word left by one, first digit ending up most significant: "0000
        // 0101 11" gives code 23 and length 10. Any character other than '1' or a space counts as
        // a zero. The longest strings here have 16 digits, which just fills the type; a 17th would
        // push the first digit out.
        code = static_cast<uint16_t>(code * 2 + (*s == '1' ? 1 : 0));
        ++length;
    }
    return {code, length};
}

// Length 0 marks a table position without a code, since a real code has at least one bit. It keeps
// the tables directly indexable by value where the syntax has no code for 0.
constexpr VlcCode NONE = {0, 0};

// Flat table of four blocks of 32 entries, one block per picture type, indexed by the mode bits
// within it. Picture types start at 1, so the first block stays empty.
constexpr std::array<VlcCode, 4 * 32> build_macroblock_types() {
    // Combinations not set below keep length 0, which means the syntax cannot express them.
    // MB_QUANT, for example, appears only together with MB_PATTERN or MB_INTRA, and code_normally
    // accordingly adds it only when the block pattern is non-zero.
    std::array<VlcCode, 4 * 32> t{};
    auto set = [&t](int picture_type, uint32_t mode, const char* code) {
        // The mode must stay below 32, or the entry would land in the block of the next picture
        // type. Backward prediction alone in a B picture goes to 3 * 32 + MB_BACKWARD.
        t[picture_type * 32 + mode] = bits(code);
    };
    // B.2, I pictures.
    set(1, MB_INTRA, "1");
    set(1, MB_INTRA | MB_QUANT, "01");
    // B.3, P pictures.
    set(2, MB_FORWARD | MB_PATTERN, "1");
    set(2, MB_PATTERN, "01");
    set(2, MB_FORWARD, "001");
    set(2, MB_INTRA, "0001 1");
    set(2, MB_QUANT | MB_FORWARD | MB_PATTERN, "0001 0");
    set(2, MB_QUANT | MB_PATTERN, "0000 1");
    set(2, MB_QUANT | MB_INTRA, "0000 01");
    // B.4, B pictures.
    set(3, MB_FORWARD | MB_BACKWARD, "10");
    set(3, MB_FORWARD | MB_BACKWARD | MB_PATTERN, "11");
    set(3, MB_BACKWARD, "010");
    set(3, MB_BACKWARD | MB_PATTERN, "011");
    set(3, MB_FORWARD, "0010");
    set(3, MB_FORWARD | MB_PATTERN, "0011");
    set(3, MB_INTRA, "0001 1");
    set(3, MB_QUANT | MB_FORWARD | MB_BACKWARD | MB_PATTERN, "0001 0");
    set(3, MB_QUANT | MB_FORWARD | MB_PATTERN, "0000 11");
    set(3, MB_QUANT | MB_BACKWARD | MB_PATTERN, "0000 10");
    set(3, MB_QUANT | MB_INTRA, "0000 01");
    return t;
}

}  // namespace

// Indexed by the increment itself, so entry 0 has no code. Larger increments are split by escapes
// worth 33 each: in a row 45 macroblocks wide with only the first and last coded, the 43 skipped
// ones bring the increment to 44, sent as one escape and the code for 11. As in every table here,
// a decoder finds the end of a code from its bits alone, so one altered digit can misalign
// everything after it.
const std::array<VlcCode, ADDRESS_INCREMENT_MAX + 1> ADDRESS_INCREMENT_VLC = {
    NONE,
    bits("1"),              // 1
    bits("011"),            // 2
    bits("010"),            // 3
    bits("0011"),           // 4
    bits("0010"),           // 5
    bits("0001 1"),         // 6
    bits("0001 0"),         // 7
    bits("0000 111"),       // 8
    bits("0000 110"),       // 9
    bits("0000 1011"),      // 10
    bits("0000 1010"),      // 11
    bits("0000 1001"),      // 12
    bits("0000 1000"),      // 13
    bits("0000 0111"),      // 14
    bits("0000 0110"),      // 15
    bits("0000 0101 11"),   // 16
    bits("0000 0101 10"),   // 17
    bits("0000 0101 01"),   // 18
    bits("0000 0101 00"),   // 19
    bits("0000 0100 11"),   // 20
    bits("0000 0100 10"),   // 21
    bits("0000 0100 011"),  // 22
    bits("0000 0100 010"),  // 23
    bits("0000 0100 001"),  // 24
    bits("0000 0100 000"),  // 25
    bits("0000 0011 111"),  // 26
    bits("0000 0011 110"),  // 27
    bits("0000 0011 101"),  // 28
    bits("0000 0011 100"),  // 29
    bits("0000 0011 011"),  // 30
    bits("0000 0011 010"),  // 31
    bits("0000 0011 001"),  // 32
    bits("0000 0011 000"),  // 33
};

// A P picture has no entry for a macroblock with neither vector nor coefficients. One that must be
// written although it is empty therefore needs MB_FORWARD with a zero vector, code "001", which is
// the mode code_predicted_cheaply sets.
const std::array<VlcCode, 4 * 32> MACROBLOCK_TYPE_VLC = build_macroblock_types();

// Indexed by the pattern whose highest bit, 32, is Y0 and whose lowest, 1, is Cr, matching
// cbp_bit. All four luma blocks without chroma give 32 + 16 + 8 + 4 = 60, the shortest code at 3
// bits. Intra macroblocks send no pattern, because all six of their blocks are coded.
const std::array<VlcCode, 64> CODED_BLOCK_PATTERN_VLC = {
    bits("0000 0000 1"),  // 0 (MPEG-2 only)
    bits("0101 1"),       // 1
    bits("0100 1"),       // 2
    bits("0011 01"),      // 3
    bits("1101"),         // 4
    bits("0010 111"),     // 5
    bits("0010 011"),     // 6
    bits("0001 1111"),    // 7
    bits("1100"),         // 8
    bits("0010 110"),     // 9
    bits("0010 010"),     // 10
    bits("0001 1110"),    // 11
    bits("1001 1"),       // 12
    bits("0001 1011"),    // 13
    bits("0001 0111"),    // 14
    bits("0001 0011"),    // 15
    bits("1011"),         // 16
    bits("0010 101"),     // 17
    bits("0010 001"),     // 18
    bits("0001 1101"),    // 19
    bits("1000 1"),       // 20
    bits("0001 1001"),    // 21
    bits("0001 0101"),    // 22
    bits("0001 0001"),    // 23
    bits("0011 11"),      // 24
    bits("0000 1111"),    // 25
    bits("0000 1101"),    // 26
    bits("0000 0001 1"),  // 27
    bits("0111 1"),       // 28
    bits("0000 1011"),    // 29
    bits("0000 0111"),    // 30
    bits("0000 0011 1"),  // 31
    bits("1010"),         // 32
    bits("0010 100"),     // 33
    bits("0010 000"),     // 34
    bits("0001 1100"),    // 35
    bits("0011 10"),      // 36
    bits("0000 1110"),    // 37
    bits("0000 1100"),    // 38
    bits("0000 0001 0"),  // 39
    bits("1000 0"),       // 40
    bits("0001 1000"),    // 41
    bits("0001 0100"),    // 42
    bits("0001 0000"),    // 43
    bits("0111 0"),       // 44
    bits("0000 1010"),    // 45
    bits("0000 0110"),    // 46
    bits("0000 0011 0"),  // 47
    bits("1001 0"),       // 48
    bits("0001 1010"),    // 49
    bits("0001 0110"),    // 50
    bits("0001 0010"),    // 51
    bits("0110 1"),       // 52
    bits("0000 1001"),    // 53
    bits("0000 0101"),    // 54
    bits("0000 0010 1"),  // 55
    bits("0110 0"),       // 56
    bits("0000 1000"),    // 57
    bits("0000 0100"),    // 58
    bits("0000 0010 0"),  // 59
    bits("111"),          // 60
    bits("0101 0"),       // 61
    bits("0100 0"),       // 62
    bits("0011 00"),      // 63
};

// Indexed by the magnitude of motion_code. The sign is not part of these strings: it follows as
// one more bit for non-zero values, 0 for positive, so +1 is sent as 010 and -1 as 011. Zero is
// the single bit 1 with no sign and no residual.
const std::array<VlcCode, MOTION_CODE_MAX + 1> MOTION_CODE_VLC = {
    bits("1"),             // 0
    bits("01"),            // 1
    bits("001"),           // 2
    bits("0001"),          // 3
    bits("0000 11"),       // 4
    bits("0000 101"),      // 5
    bits("0000 100"),      // 6
    bits("0000 011"),      // 7
    bits("0000 0101 1"),   // 8
    bits("0000 0101 0"),   // 9
    bits("0000 0100 1"),   // 10
    bits("0000 0100 01"),  // 11
    bits("0000 0100 00"),  // 12
    bits("0000 0011 11"),  // 13
    bits("0000 0011 10"),  // 14
    bits("0000 0011 01"),  // 15
    bits("0000 0011 00"),  // 16
};

// Indexed by the number of bits in the magnitude of the DC differential, which then follows in
// that many bits. A differential of 5 has size 3, so it costs 3 bits of code plus 3 of value. Size
// 0 means the DC equals its predictor and nothing follows.
const std::array<VlcCode, DC_SIZE_MAX + 1> DC_SIZE_LUMINANCE_VLC = {
    bits("100"),          // 0
    bits("00"),           // 1
    bits("01"),           // 2
    bits("101"),          // 3
    bits("110"),          // 4
    bits("1110"),         // 5
    bits("1111 0"),       // 6
    bits("1111 10"),      // 7
    bits("1111 110"),     // 8
    bits("1111 1110"),    // 9
    bits("1111 1111 0"),  // 10
    bits("1111 1111 1"),  // 11
};

// Used for both Cb and Cr, which keep separate predictors. Size 0 takes 2 bits here against 3 for
// luma, so the fallback of code_intra_cheaply, with each DC equal to its predictor, spends 4 * 3 +
// 2 * 2 = 16 bits on DC codes.
const std::array<VlcCode, DC_SIZE_MAX + 1> DC_SIZE_CHROMINANCE_VLC = {
    bits("00"),            // 0
    bits("01"),            // 1
    bits("10"),            // 2
    bits("110"),           // 3
    bits("1110"),          // 4
    bits("1111 0"),        // 5
    bits("1111 10"),       // 6
    bits("1111 110"),      // 7
    bits("1111 1110"),     // 8
    bits("1111 1111 0"),   // 9
    bits("1111 1111 10"),  // 10
    bits("1111 1111 11"),  // 11
};

// Indexed by run, then by level magnitude; the sign bit is written after the code. Run 1 with
// level -3 is "0010 0101" and a 1, 9 bits in all. The entry for run 0, level 1 is the general form
// "11": as first coefficient of a non-intra block the same pair is sent as a single 1 plus sign,
// which is possible because no end of block can occur there.
const std::array<ShortRunRow, SHORT_RUN_MAX + 1> RUN_LEVEL_SHORT_VLC = {{
    {
        // Run 0, levels 1..40.
        NONE,
        bits("11"),
        bits("0100"),
        bits("0010 1"),
        bits("0000 110"),
        bits("0010 0110"),
        bits("0010 0001"),
        bits("0000 0010 10"),
        bits("0000 0001 1101"),
        bits("0000 0001 1000"),
        bits("0000 0001 0011"),
        bits("0000 0001 0000"),
        bits("0000 0000 1101 0"),
        bits("0000 0000 1100 1"),
        bits("0000 0000 1100 0"),
        bits("0000 0000 1011 1"),
        bits("0000 0000 0111 11"),
        bits("0000 0000 0111 10"),
        bits("0000 0000 0111 01"),
        bits("0000 0000 0111 00"),
        bits("0000 0000 0110 11"),
        bits("0000 0000 0110 10"),
        bits("0000 0000 0110 01"),
        bits("0000 0000 0110 00"),
        bits("0000 0000 0101 11"),
        bits("0000 0000 0101 10"),
        bits("0000 0000 0101 01"),
        bits("0000 0000 0101 00"),
        bits("0000 0000 0100 11"),
        bits("0000 0000 0100 10"),
        bits("0000 0000 0100 01"),
        bits("0000 0000 0100 00"),
        bits("0000 0000 0011 000"),
        bits("0000 0000 0010 111"),
        bits("0000 0000 0010 110"),
        bits("0000 0000 0010 101"),
        bits("0000 0000 0010 100"),
        bits("0000 0000 0010 011"),
        bits("0000 0000 0010 010"),
        bits("0000 0000 0010 001"),
        bits("0000 0000 0010 000"),
    },
    {
        // Run 1, levels 1..18; 19..40 take the escape.
        NONE,
        bits("011"),
        bits("0001 10"),
        bits("0010 0101"),
        bits("0000 0011 00"),
        bits("0000 0001 1011"),
        bits("0000 0000 1011 0"),
        bits("0000 0000 1010 1"),
        bits("0000 0000 0011 111"),
        bits("0000 0000 0011 110"),
        bits("0000 0000 0011 101"),
        bits("0000 0000 0011 100"),
        bits("0000 0000 0011 011"),
        bits("0000 0000 0011 010"),
        bits("0000 0000 0011 001"),
        bits("0000 0000 0001 0011"),
        bits("0000 0000 0001 0010"),
        bits("0000 0000 0001 0001"),
        bits("0000 0000 0001 0000"),
    },
}};

// The row is the run minus LONG_RUN_MIN, so run 5 is row 3. Rows shorter than five levels are
// filled up with zero lengths, and those pairs take the escape just like levels beyond the row.
const std::array<LongRunRow, LONG_RUN_MAX - LONG_RUN_MIN + 1> RUN_LEVEL_LONG_VLC = {{
    // Levels 1..5 of runs 2..31.
    {NONE, bits("0101"), bits("0000 100"), bits("0000 0010 11"), bits("0000 0001 0100"),
     bits("0000 0000 1010 0")},  // 2
    {NONE, bits("0011 1"), bits("0010 0100"), bits("0000 0001 1100"),
     bits("0000 0000 1001 1")},                                                    // 3
    {NONE, bits("0011 0"), bits("0000 0011 11"), bits("0000 0001 0010")},          // 4
    {NONE, bits("0001 11"), bits("0000 0010 01"), bits("0000 0000 1001 0")},       // 5
    {NONE, bits("0001 01"), bits("0000 0001 1110"), bits("0000 0000 0001 0100")},  // 6
    {NONE, bits("0001 00"), bits("0000 0001 0101")},                               // 7
    {NONE, bits("0000 111"), bits("0000 0001 0001")},                              // 8
    {NONE, bits("0000 101"), bits("0000 0000 1000 1")},                            // 9
    {NONE, bits("0010 0111"), bits("0000 0000 1000 0")},                           // 10
    {NONE, bits("0010 0011"), bits("0000 0000 0001 1010")},                        // 11
    {NONE, bits("0010 0010"), bits("0000 0000 0001 1001")},                        // 12
    {NONE, bits("0010 0000"), bits("0000 0000 0001 1000")},                        // 13
    {NONE, bits("0000 0011 10"), bits("0000 0000 0001 0111")},                     // 14
    {NONE, bits("0000 0011 01"), bits("0000 0000 0001 0110")},                     // 15
    {NONE, bits("0000 0010 00"), bits("0000 0000 0001 0101")},                     // 16
    {NONE, bits("0000 0001 1111")},                                                // 17
    {NONE, bits("0000 0001 1010")},                                                // 18
    {NONE, bits("0000 0001 1001")},                                                // 19
    {NONE, bits("0000 0001 0111")},                                                // 20
    {NONE, bits("0000 0001 0110")},                                                // 21
    {NONE, bits("0000 0000 1111 1")},                                              // 22
    {NONE, bits("0000 0000 1111 0")},                                              // 23
    {NONE, bits("0000 0000 1110 1")},                                              // 24
    {NONE, bits("0000 0000 1110 0")},                                              // 25
    {NONE, bits("0000 0000 1101 1")},                                              // 26
    {NONE, bits("0000 0000 0001 1111")},                                           // 27
    {NONE, bits("0000 0000 0001 1110")},                                           // 28
    {NONE, bits("0000 0000 0001 1101")},                                           // 29
    {NONE, bits("0000 0000 0001 1100")},                                           // 30
    {NONE, bits("0000 0000 0001 1011")},                                           // 31
}};

namespace {

// Bit cost of every run and level magnitude the tables cover, for looking up a price without
// writing. This function is not constexpr, so its result may be filled in only at program start;
// static initialisers in other source files must not rely on it.
CoefficientCodeLengths built_code_lengths() {
    CoefficientCodeLengths t{};
    for (int run = 0; run <= LONG_RUN_MAX; ++run) {
        for (int m = 1; m <= SHORT_RUN_LEVEL_MAX; ++m) {
            // Stays 0 for pairs outside both tables, such as run 2 with level 6.
            int length = 0;
            if (run <= SHORT_RUN_MAX) {
                // Reads the whole row, including levels 19..40 of run 1, whose zero lengths carry
                // through as "no code".
                length = RUN_LEVEL_SHORT_VLC[run][m].length;
            } else if (m <= LONG_RUN_LEVEL_MAX) {
                // Reached only for levels inside the row; the check above keeps larger ones from
                // reading past its end.
                length = RUN_LEVEL_LONG_VLC[run - LONG_RUN_MIN][m].length;
            }
            // The extra bit is the sign: run 2, level 2 has a 7-bit code and costs 8. A missing
            // code must stay 0 and not become 1, since 0 tells the reader of the table that the
            // pair needs an escape. The longest cost is 16 + 1 = 17 bits.
            t.length[run][m] = static_cast<uint8_t>(length == 0 ? 0 : length + 1);
        }
    }
    return t;
}

}  // namespace

// Built from the tables above, which this file defines first.
const CoefficientCodeLengths COEFFICIENT_CODE_LENGTHS = built_code_lengths();

}  // namespace qv
