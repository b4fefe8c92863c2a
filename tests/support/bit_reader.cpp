// Test bit reader; its code tables are typed apart from the engine's, in the standard's order.
#include "support/bit_reader.h"

#include <cstring>
#include <span>

namespace qvtest {
namespace {

// Flag bits as the engine's macroblock records use them.
constexpr int I = 1, P = 2, B = 4, F = 8, Q = 16;

// One codeword spelled as text, paired with what it decodes to. The spelling is compared character
// by character, so there is no separate length field to keep in step with it.
struct Entry {
    const char* bits;  // spaces are ignored
    int value;
};

// The level here is a magnitude; read_run_level reads the sign bit after the codeword, so one
// entry serves both signs. "011" followed by a 1 bit gives run 1, level -1.
struct RunLevelEntry {
    const char* bits;  // without the sign bit
    int run;
    int level;
};

// Real increments run from 1 to 33, which leaves 0 free to mark the escape for
// read_address_increment.
constexpr Entry ADDRESS_INCREMENT[] = {
    {"1", 1},
    {"011", 2},
    {"010", 3},
    {"0011", 4},
    {"0010", 5},
    {"0001 1", 6},
    {"0001 0", 7},
    {"0000 111", 8},
    {"0000 110", 9},
    {"0000 1011", 10},
    {"0000 1010", 11},
    {"0000 1001", 12},
    {"0000 1000", 13},
    {"0000 0111", 14},
    {"0000 0110", 15},
    {"0000 0101 11", 16},
    {"0000 0101 10", 17},
    {"0000 0101 01", 18},
    {"0000 0101 00", 19},
    {"0000 0100 11", 20},
    {"0000 0100 10", 21},
    {"0000 0100 011", 22},
    {"0000 0100 010", 23},
    {"0000 0100 001", 24},
    {"0000 0100 000", 25},
    {"0000 0011 111", 26},
    {"0000 0011 110", 27},
    {"0000 0011 101", 28},
    {"0000 0011 100", 29},
    {"0000 0011 011", 30},
    {"0000 0011 010", 31},
    {"0000 0011 001", 32},
    {"0000 0011 000", 33},
    {"0000 0001 000", 0},  // macroblock_escape
};

// Values are ORs of distinct bits, so "01" yields 16 | 1 = 17. No entry is zero or negative, which
// keeps -1 free to signal failure.
constexpr Entry MB_TYPE_I[] = {{"1", I}, {"01", Q | I}};
constexpr Entry MB_TYPE_P[] = {
    {"1", F | P},          {"01", P},         {"001", F},         {"0001 1", I},
    {"0001 0", Q | F | P}, {"0000 1", Q | P}, {"0000 01", Q | I},
};
// The same codeword can mean different things by picture type: "0001 0" gives 30 here but 26 in
// MB_TYPE_P. A wrong picture type therefore decodes without an error.
constexpr Entry MB_TYPE_B[] = {
    {"10", F | B},
    {"11", F | B | P},
    {"010", B},
    {"011", B | P},
    {"0010", F},
    {"0011", F | P},
    {"0001 1", I},
    {"0001 0", Q | F | B | P},
    {"0000 11", Q | F | P},
    {"0000 10", Q | B | P},
    {"0000 01", Q | I},
};

// The entries cover each value from 0 to 63 once. Zero is a legal result, so callers must test for
// a negative value to detect failure.
constexpr Entry CODED_BLOCK_PATTERN[] = {
    {"111", 60},         {"1101", 4},         {"1100", 8},         {"1011", 16},
    {"1010", 32},        {"1001 1", 12},      {"1001 0", 48},      {"1000 1", 20},
    {"1000 0", 40},      {"0111 1", 28},      {"0111 0", 44},      {"0110 1", 52},
    {"0110 0", 56},      {"0101 1", 1},       {"0101 0", 61},      {"0100 1", 2},
    {"0100 0", 62},      {"0011 11", 24},     {"0011 10", 36},     {"0011 01", 3},
    {"0011 00", 63},     {"0010 111", 5},     {"0010 110", 9},     {"0010 101", 17},
    {"0010 100", 33},    {"0010 011", 6},     {"0010 010", 10},    {"0010 001", 18},
    {"0010 000", 34},    {"0001 1111", 7},    {"0001 1110", 11},   {"0001 1101", 19},
    {"0001 1100", 35},   {"0001 1011", 13},   {"0001 1010", 49},   {"0001 1001", 21},
    {"0001 1000", 41},   {"0001 0111", 14},   {"0001 0110", 50},   {"0001 0101", 22},
    {"0001 0100", 42},   {"0001 0011", 15},   {"0001 0010", 51},   {"0001 0001", 23},
    {"0001 0000", 43},   {"0000 1111", 25},   {"0000 1110", 37},   {"0000 1101", 26},
    {"0000 1100", 38},   {"0000 1011", 29},   {"0000 1010", 45},   {"0000 1001", 53},
    {"0000 1000", 57},   {"0000 0111", 30},   {"0000 0110", 46},   {"0000 0101", 54},
    {"0000 0100", 58},   {"0000 0011 1", 31}, {"0000 0011 0", 47}, {"0000 0010 1", 55},
    {"0000 0010 0", 59}, {"0000 0001 1", 27}, {"0000 0001 0", 39}, {"0000 0000 1", 0},
};

// motion_code with its sign bit, -16..16.
constexpr Entry MOTION_CODE[] = {
    {"0000 0011 001", -16},
    {"0000 0011 011", -15},
    {"0000 0011 101", -14},
    {"0000 0011 111", -13},
    {"0000 0100 001", -12},
    {"0000 0100 011", -11},
    {"0000 0100 11", -10},
    {"0000 0101 01", -9},
    {"0000 0101 11", -8},
    {"0000 0111", -7},
    {"0000 1001", -6},
    {"0000 1011", -5},
    {"0000 111", -4},
    {"0001 1", -3},
    {"0011", -2},
    {"011", -1},
    {"1", 0},
    {"010", 1},
    {"0010", 2},
    {"0001 0", 3},
    {"0000 110", 4},
    {"0000 1010", 5},
    {"0000 1000", 6},
    {"0000 0110", 7},
    {"0000 0101 10", 8},
    {"0000 0101 00", 9},
    {"0000 0100 10", 10},
    {"0000 0100 010", 11},
    {"0000 0100 000", 12},
    {"0000 0011 110", 13},
    {"0000 0011 100", 14},
    {"0000 0011 010", 15},
    {"0000 0011 000", 16},
};

// The value is the number of differential bits that follow the codeword, from 0 to 11.
constexpr Entry DC_SIZE_LUMINANCE[] = {
    {"100", 0},      {"00", 1},        {"01", 2},           {"101", 3},
    {"110", 4},      {"1110", 5},      {"1111 0", 6},       {"1111 10", 7},
    {"1111 110", 8}, {"1111 1110", 9}, {"1111 1111 0", 10}, {"1111 1111 1", 11},
};
// These codes are not interchangeable with the luminance ones: "00" means size 0 here and size 1
// there, so the wrong table also misplaces all the reads that follow.
constexpr Entry DC_SIZE_CHROMINANCE[] = {
    {"00", 0},
    {"01", 1},
    {"10", 2},
    {"110", 3},
    {"1110", 4},
    {"1111 0", 5},
    {"1111 10", 6},
    {"1111 110", 7},
    {"1111 1110", 8},
    {"1111 1111 0", 9},
    {"1111 1111 10", 10},
    {"1111 1111 11", 11},
};

// Table B.14 in the standard's order; "11" is run 0 level 1 after the first coefficient.
constexpr RunLevelEntry DCT_TABLE_ZERO[] = {
    {"11", 0, 1},
    {"011", 1, 1},
    {"0100", 0, 2},
    {"0101", 2, 1},
    {"0010 1", 0, 3},
    {"0011 1", 3, 1},
    {"0011 0", 4, 1},
    {"0001 10", 1, 2},
    {"0001 11", 5, 1},
    {"0001 01", 6, 1},
    {"0001 00", 7, 1},
    {"0000 110", 0, 4},
    {"0000 100", 2, 2},
    {"0000 111", 8, 1},
    {"0000 101", 9, 1},
    {"0010 0110", 0, 5},
    {"0010 0001", 0, 6},
    {"0010 0101", 1, 3},
    {"0010 0100", 3, 2},
    {"0010 0111", 10, 1},
    {"0010 0011", 11, 1},
    {"0010 0010", 12, 1},
    {"0010 0000", 13, 1},
    {"0000 0010 10", 0, 7},
    {"0000 0011 00", 1, 4},
    {"0000 0010 11", 2, 3},
    {"0000 0011 11", 4, 2},
    {"0000 0010 01", 5, 2},
    {"0000 0011 10", 14, 1},
    {"0000 0011 01", 15, 1},
    {"0000 0010 00", 16, 1},
    {"0000 0001 1101", 0, 8},
    {"0000 0001 1000", 0, 9},
    {"0000 0001 0011", 0, 10},
    {"0000 0001 0000", 0, 11},
    {"0000 0001 1011", 1, 5},
    {"0000 0001 0100", 2, 4},
    {"0000 0001 1100", 3, 3},
    {"0000 0001 0010", 4, 3},
    {"0000 0001 1110", 6, 2},
    {"0000 0001 0101", 7, 2},
    {"0000 0001 0001", 8, 2},
    {"0000 0001 1111", 17, 1},
    {"0000 0001 1010", 18, 1},
    {"0000 0001 1001", 19, 1},
    {"0000 0001 0111", 20, 1},
    {"0000 0001 0110", 21, 1},
    {"0000 0000 1101 0", 0, 12},
    {"0000 0000 1100 1", 0, 13},
    {"0000 0000 1100 0", 0, 14},
    {"0000 0000 1011 1", 0, 15},
    {"0000 0000 1011 0", 1, 6},
    {"0000 0000 1010 1", 1, 7},
    {"0000 0000 1010 0", 2, 5},
    {"0000 0000 1001 1", 3, 4},
    {"0000 0000 1001 0", 5, 3},
    {"0000 0000 1000 1", 9, 2},
    {"0000 0000 1000 0", 10, 2},
    {"0000 0000 1111 1", 22, 1},
    {"0000 0000 1111 0", 23, 1},
    {"0000 0000 1110 1", 24, 1},
    {"0000 0000 1110 0", 25, 1},
    {"0000 0000 1101 1", 26, 1},
    {"0000 0000 0111 11", 0, 16},
    {"0000 0000 0111 10", 0, 17},
    {"0000 0000 0111 01", 0, 18},
    {"0000 0000 0111 00", 0, 19},
    {"0000 0000 0110 11", 0, 20},
    {"0000 0000 0110 10", 0, 21},
    {"0000 0000 0110 01", 0, 22},
    {"0000 0000 0110 00", 0, 23},
    {"0000 0000 0101 11", 0, 24},
    {"0000 0000 0101 10", 0, 25},
    {"0000 0000 0101 01", 0, 26},
    {"0000 0000 0101 00", 0, 27},
    {"0000 0000 0100 11", 0, 28},
    {"0000 0000 0100 10", 0, 29},
    {"0000 0000 0100 01", 0, 30},
    {"0000 0000 0100 00", 0, 31},
    {"0000 0000 0011 000", 0, 32},
    {"0000 0000 0010 111", 0, 33},
    {"0000 0000 0010 110", 0, 34},
    {"0000 0000 0010 101", 0, 35},
    {"0000 0000 0010 100", 0, 36},
    {"0000 0000 0010 011", 0, 37},
    {"0000 0000 0010 010", 0, 38},
    {"0000 0000 0010 001", 0, 39},
    {"0000 0000 0010 000", 0, 40},
    {"0000 0000 0011 111", 1, 8},
    {"0000 0000 0011 110", 1, 9},
    {"0000 0000 0011 101", 1, 10},
    {"0000 0000 0011 100", 1, 11},
    {"0000 0000 0011 011", 1, 12},
    {"0000 0000 0011 010", 1, 13},
    {"0000 0000 0011 001", 1, 14},
    {"0000 0000 0001 0011", 1, 15},
    {"0000 0000 0001 0010", 1, 16},
    {"0000 0000 0001 0001", 1, 17},
    {"0000 0000 0001 0000", 1, 18},
    {"0000 0000 0001 0100", 6, 3},
    {"0000 0000 0001 1010", 11, 2},
    {"0000 0000 0001 1001", 12, 2},
    {"0000 0000 0001 1000", 13, 2},
    {"0000 0000 0001 0111", 14, 2},
    {"0000 0000 0001 0110", 15, 2},
    {"0000 0000 0001 0101", 16, 2},
    {"0000 0000 0001 1111", 27, 1},
    {"0000 0000 0001 1110", 28, 1},
    {"0000 0000 0001 1101", 29, 1},
    {"0000 0000 0001 1100", 30, 1},
    {"0000 0000 0001 1011", 31, 1},
};

// True when the next bits of r are exactly the bit string s; the reader is left unchanged.
bool next_bits_are(const BitReader* r, const char* s, int* length) {
    size_t pos = r->position;
    int n = 0;
    for (; *s != '\0'; ++s) {
        if (*s == ' ') continue;
        // A codeword cut off by the end of the data does not match. This differs from peek_bits,
        // which would supply zeros and could complete a code that is not there.
        if (pos >= r->size_bits) return false;
        // Bits are taken from the most significant end of each byte. Position 10 is in byte 1 and
        // is shifted down by 5.
        const int bit = (r->data[pos >> 3] >> (7 - (pos & 7))) & 1;
        if (bit != (*s == '1' ? 1 : 0)) return false;
        ++pos;
        // Counts bits only, not the spaces in the spelling, so "0000 01" has length 6 and the
        // caller can add it straight to the position.
        ++n;
    }
    *length = n;
    return true;
}

// Finds the entry whose code starts the remaining bits and consumes it.
bool match(BitReader* r, std::span<const Entry> table, int* value) {
    // No code in these tables is the beginning of another, so at most one entry can match and the
    // order of entries does not affect the result. A new entry must keep that property.
    for (const Entry& e : table) {
        int length = 0;
        if (next_bits_are(r, e.bits, &length)) {
            r->position += length;
            *value = e.value;
            return true;
        }
    }
    // With no match, neither the position nor the value has been touched, and overrun is not set
    // even if the data simply ran out.
    return false;
}

// Needs bits of at least 1 and no bits set in v above that width. Flipping the sign bit and
// subtracting its weight maps 12-bit 0xFFF to 2047 - 2048 = -1, and 0x7FF to 4095 - 2048 = 2047.
int sign_extend(uint32_t v, int bits) {
    const uint32_t sign = 1u << (bits - 1);
    return static_cast<int>(v ^ sign) - static_cast<int>(sign);
}

}  // namespace

void bit_reader_init(BitReader* r, const uint8_t* data, size_t size_bytes) {
    // Only the pointer is kept, so the buffer must outlive the reader.
    r->data = data;
    r->size_bits = size_bytes * 8;
    r->position = 0;
    r->overrun = false;
}

// Bits past the end read as 0: with the single byte 0x05 and position 5, four bits give 1010,
// which is 10. The result holds 32 bits, so n must not exceed that.
uint32_t peek_bits(const BitReader* r, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const size_t pos = r->position + i;
        const uint32_t bit = pos < r->size_bits ? (r->data[pos >> 3] >> (7 - (pos & 7))) & 1 : 0;
        v = (v << 1) | bit;
    }
    return v;
}

uint32_t read_bits(BitReader* r, int n) {
    const uint32_t v = peek_bits(r, n);
    // Reading exactly up to the end is not an overrun. The flag stays set until bit_reader_init,
    // so a caller can check it once after several reads.
    if (r->position + n > r->size_bits) r->overrun = true;
    // The position advances even past the end; from then on next_bits_are refuses further codes.
    r->position += n;
    return v;
}

// Sums escapes until a real increment arrives: two escapes and then "011" give 33 + 33 + 2 = 68.
// On failure the result is -1, and escapes already read stay consumed.
int read_address_increment(BitReader* r) {
    int total = 0;
    for (;;) {
        int v = 0;
        if (!match(r, ADDRESS_INCREMENT, &v)) return -1;
        if (v != 0) return total + v;
        total += 33;
    }
}

int read_macroblock_type(BitReader* r, int picture_coding_type) {
    std::span<const Entry> table;
    switch (picture_coding_type) {
        case 1:
            table = MB_TYPE_I;
            break;
        case 2:
            table = MB_TYPE_P;
            break;
        case 3:
            table = MB_TYPE_B;
            break;
        // An unsupported picture type fails before any bit is consumed.
        default:
            return -1;
    }
    int v = 0;
    return match(r, table, &v) ? v : -1;
}

int read_coded_block_pattern(BitReader* r) {
    int v = 0;
    return match(r, CODED_BLOCK_PATTERN, &v) ? v : -1;
}

// f_code must be at least 1, since it sets both the residual's width and the scale. The result is
// only the difference; adding it to a prediction is left to the caller.
bool read_motion_component(BitReader* r, int f_code, int* difference) {
    int code = 0;
    if (!match(r, MOTION_CODE, &code)) return false;
    const int r_size = f_code - 1;
    const int f = 1 << r_size;
    // No residual is present in the stream in these two cases, so reading one would consume bits
    // of the next element.
    if (f == 1 || code == 0) {
        *difference = code;
        return true;
    }
    const int residual = static_cast<int>(read_bits(r, r_size));
    // Each code step covers f magnitudes, and the residual picks one of them. With f_code 3, f is
    // 4: code -2 with residual 3 gives (2 - 1) * 4 + 3 + 1 = 8, stored as -8.
    const int magnitude = ((code < 0 ? -code : code) - 1) * f + residual + 1;
    *difference = code < 0 ? -magnitude : magnitude;
    return true;
}

// Component 0 selects the luminance sizes and any other value the chrominance ones.
bool read_dc_differential(BitReader* r, int component, int* difference) {
    int size = 0;
    const bool ok =
        component == 0 ? match(r, DC_SIZE_LUMINANCE, &size) : match(r, DC_SIZE_CHROMINANCE, &size);
    if (!ok) return false;
    // Size 0 has no bits after it, and returning here also keeps the shift by size - 1 below from
    // going negative.
    if (size == 0) {
        *difference = 0;
        return true;
    }
    const int bits = static_cast<int>(read_bits(r, size));
    // A leading 1 bit means a positive value, a leading 0 a negative one. For size 3, bits 4 to 7
    // stand for themselves, while 0 to 3 become -7 to -4: bits 2 gives 2 + 1 - 8 = -5.
    const int half = 1 << (size - 1);
    *difference = bits >= half ? bits : bits + 1 - (1 << size);
    return true;
}

bool read_run_level(BitReader* r, bool first_non_intra, int mpeg1_syntax, RunLevel* out) {
    *out = RunLevel{};
    int length = 0;
    // This test must precede the end-of-block test. As a first non-intra code, "10" means level 1
    // with a positive sign, not end of block. The run keeps its value from the reset above.
    if (first_non_intra && next_bits_are(r, "1", &length)) {
        r->position += 1;
        out->level = read_bits(r, 1) ? -1 : 1;
        return true;
    }
    if (next_bits_are(r, "10", &length)) {
        r->position += 2;
        out->end_of_block = true;
        return true;
    }
    // An escape carries a 6-bit run and an explicit level, whose layout depends on the syntax.
    if (next_bits_are(r, "0000 01", &length)) {
        r->position += 6;
        out->escaped = true;
        out->run = static_cast<int>(read_bits(r, 6));
        if (!mpeg1_syntax) {
            out->level = sign_extend(read_bits(r, 12), 12);
        } else {
            // The level takes one byte, or two when the first is 0x00 or 0x80. 0xFE alone is -2;
            // 0x00 then 0xC8 is 200; 0x80 then 0x38 is 56 - 256 = -200.
            const uint32_t first = read_bits(r, 8);
            if (first == 0x00) {
                out->level = static_cast<int>(read_bits(r, 8));
            } else if (first == 0x80) {
                out->level = static_cast<int>(read_bits(r, 8)) - 256;
            } else {
                out->level = sign_extend(first, 8);
            }
        }
        return true;
    }
    for (const RunLevelEntry& e : DCT_TABLE_ZERO) {
        if (next_bits_are(r, e.bits, &length)) {
            r->position += length;
            out->run = e.run;
            out->level = read_bits(r, 1) ? -e.level : e.level;
            return true;
        }
    }
    // Every path that consumes bits returns true, so a failure leaves the position at the unknown
    // code.
    return false;
}

namespace {

// Reads run/level codes up to end of block, placing levels from scan position `index` on.
bool read_coefficients(BitReader* r, int index, bool non_intra, int mpeg1_syntax,
                       const uint8_t* scan, int16_t* level) {
    // Stays true for one code only; after that, "10" ends the block and level 1 with run 0 is
    // spelled "11".
    bool first = non_intra;
    for (;;) {
        RunLevel rl;
        if (!read_run_level(r, first, mpeg1_syntax, &rl)) return false;
        first = false;
        if (rl.end_of_block) return true;
        index += rl.run;
        // Checked before scan is indexed, because an escaped run of up to 63 can carry the index
        // past the block. A zero level can only come from an escape and is rejected. A block
        // filled to position 63 still needs its end-of-block code.
        if (index > 63 || rl.level == 0) return false;
        // The scan table turns coding order into storage position, so its entries must lie within
        // 0 to 63.
        level[scan[index]] = static_cast<int16_t>(rl.level);
        ++index;
    }
}

}  // namespace

// The predictor for the component carries over from block to block, so blocks must be read in
// stream order and the caller must reset it where prediction restarts.
bool read_intra_block(BitReader* r, int component, int32_t* dc_predictor, int mpeg1_syntax,
                      const uint8_t* scan, int16_t* level) {
    // Only coded coefficients are written later, so the rest must start at zero.
    std::memset(level, 0, 64 * sizeof(int16_t));
    int diff = 0;
    if (!read_dc_differential(r, component, &diff)) return false;
    // The predictor is updated before the remaining coefficients are read and is not rolled back
    // if they fail.
    dc_predictor[component] += diff;
    level[scan[0]] = static_cast<int16_t>(dc_predictor[component]);
    // Position 0 already holds the DC value, so coefficients start at 1. Passing false lets an
    // immediate "10" end a block that has only DC.
    return read_coefficients(r, 1, false, mpeg1_syntax, scan, level);
}

bool read_non_intra_block(BitReader* r, int mpeg1_syntax, const uint8_t* scan, int16_t* level) {
    std::memset(level, 0, 64 * sizeof(int16_t));
    // Starts at position 0 with the special first code enabled, so a block that succeeds has at
    // least one coefficient.
    return read_coefficients(r, 0, true, mpeg1_syntax, scan, level);
}

}  // namespace qvtest
