// Macroblock-layer code tables of ISO/IEC 13818-2 Annex B (the same codes as 11172-2).
#pragma once
#include <array>
#include <cstdint>

namespace qv {

// One code word, most significant bit first in the low `length` bits of `code`; length 0 = no code.
struct VlcCode {
    uint16_t code;
    uint8_t length;
};

constexpr int ADDRESS_INCREMENT_MAX = 33;
constexpr int MOTION_CODE_MAX = 16;
constexpr int DC_SIZE_MAX = 11;
constexpr int SHORT_RUN_MAX = 1;  // runs 0..1 have codes for levels up to SHORT_RUN_LEVEL_MAX
constexpr int SHORT_RUN_LEVEL_MAX = 40;
constexpr int LONG_RUN_MIN = 2;
constexpr int LONG_RUN_MAX = 31;
constexpr int LONG_RUN_LEVEL_MAX = 5;

constexpr VlcCode MACROBLOCK_ESCAPE_CODE = {0x008, 11};  // 0000 0001 000
constexpr VlcCode END_OF_BLOCK_CODE = {0x2, 2};          // 10
constexpr VlcCode COEFFICIENT_ESCAPE_CODE = {0x01, 6};   // 0000 01
// First coefficient of a non-intra block with run 0 and |level| 1: "1" before the sign bit.
constexpr VlcCode FIRST_COEFFICIENT_CODE = {0x1, 1};

// B.1, index 1..33 (entry 0 unused).
extern const std::array<VlcCode, ADDRESS_INCREMENT_MAX + 1> ADDRESS_INCREMENT_VLC;
// B.2 (I), B.3 (P), B.4 (B), index picture_coding_type * 32 + MB_* mode bits.
extern const std::array<VlcCode, 4 * 32> MACROBLOCK_TYPE_VLC;
// B.9, index coded_block_pattern 0..63 (bit 5 = Y0 ... bit 0 = Cr).
extern const std::array<VlcCode, 64> CODED_BLOCK_PATTERN_VLC;
// B.10 without the sign bit, index |motion_code| 0..16.
extern const std::array<VlcCode, MOTION_CODE_MAX + 1> MOTION_CODE_VLC;
// B.12 and B.13, index dct_dc_size 0..11.
extern const std::array<VlcCode, DC_SIZE_MAX + 1> DC_SIZE_LUMINANCE_VLC;
extern const std::array<VlcCode, DC_SIZE_MAX + 1> DC_SIZE_CHROMINANCE_VLC;
// B.14 (table zero) without the sign bit, [run][level] (level 0 unused). The entry for run 0,
// level 1 is the code used after the first coefficient ("11").
using ShortRunRow = std::array<VlcCode, SHORT_RUN_LEVEL_MAX + 1>;
extern const std::array<ShortRunRow, SHORT_RUN_MAX + 1> RUN_LEVEL_SHORT_VLC;
// Index [run - LONG_RUN_MIN][level].
using LongRunRow = std::array<VlcCode, LONG_RUN_LEVEL_MAX + 1>;
extern const std::array<LongRunRow, LONG_RUN_MAX - LONG_RUN_MIN + 1> RUN_LEVEL_LONG_VLC;

// Lengths of a coefficient's escape: escape code, 6-bit run, then a 12-bit level (MPEG-2) or an
// 8-bit level, 16 bits from |level| 128 on (MPEG-1).
constexpr int MPEG2_ESCAPE_LENGTH = 24;
constexpr int MPEG1_ESCAPE_LENGTH = 20;
constexpr int MPEG1_LONG_ESCAPE_LENGTH = 28;
constexpr int MPEG1_LONG_ESCAPE_MAGNITUDE = 128;

// Table code plus sign bit by [run][|level|], 0 where the pair is escaped.
struct CoefficientCodeLengths {
    uint8_t length[LONG_RUN_MAX + 1][SHORT_RUN_LEVEL_MAX + 1];
};
extern const CoefficientCodeLengths COEFFICIENT_CODE_LENGTHS;

// Bits of one coefficient (run 0..63, |level| >= 1) after the first of a non-intra block: its
// table code and sign bit, or its escape in the syntax's format.
inline int coefficient_code_length(int run, int magnitude, int mpeg1_syntax) {
    if (run <= LONG_RUN_MAX && magnitude <= SHORT_RUN_LEVEL_MAX) {
        const int length = COEFFICIENT_CODE_LENGTHS.length[run][magnitude];
        if (length != 0) return length;
    }
    if (!mpeg1_syntax) return MPEG2_ESCAPE_LENGTH;
    return magnitude >= MPEG1_LONG_ESCAPE_MAGNITUDE ? MPEG1_LONG_ESCAPE_LENGTH
                                                    : MPEG1_ESCAPE_LENGTH;
}

}  // namespace qv
