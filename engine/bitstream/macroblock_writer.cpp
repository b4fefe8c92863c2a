// Writers of the macroblock-layer variable-length codes, escapes and end of block.
#include "engine/bitstream/macroblock_writer.h"

#include <bit>
#include <cstring>

#include "engine/bitstream/vlc_tables.h"
#include "engine/common/macroblock.h"
#include "engine/dsp/nonzero_mask.h"

namespace qv {

namespace {

constexpr int ADDRESS_ESCAPE_STEP = 33;
constexpr int ESCAPE_RUN_BITS = 6;
constexpr int MPEG2_ESCAPE_LEVEL_BITS = 12;
constexpr int MPEG1_ESCAPE_LEVEL_BITS = 8;
constexpr int MPEG1_LONG_ESCAPE_LEVEL = 128;  // |level| from here on takes the 16-bit form
constexpr uint32_t MPEG1_LONG_POSITIVE_PREFIX = 0x00;
constexpr uint32_t MPEG1_LONG_NEGATIVE_PREFIX = 0x80;
constexpr int MOTION_CODE_RANGE = 16;  // motion_code limit, in units of f

inline void put_code(BitWriter* w, VlcCode c) {
    put_bits(w, c.code, c.length);
}

// Table code of (run, |level|), or a zero-length code when the pair must be escaped.
inline VlcCode run_level_code(int run, int magnitude) {
    if (run <= SHORT_RUN_MAX) {
        if (magnitude <= SHORT_RUN_LEVEL_MAX) return RUN_LEVEL_SHORT_VLC[run][magnitude];
    } else if (run <= LONG_RUN_MAX && magnitude <= LONG_RUN_LEVEL_MAX) {
        return RUN_LEVEL_LONG_VLC[run - LONG_RUN_MIN][magnitude];
    }
    return VlcCode{0, 0};
}

// One coefficient's whole code as a field: table code and sign bit (at most 17 bits), or escape,
// run and level in the syntax's format (at most 28 bits).
struct Field {
    uint32_t bits;
    int length;
};

Field escape_field(int run, int level, int mpeg1_syntax) {
    const uint32_t escape =
        (static_cast<uint32_t>(COEFFICIENT_ESCAPE_CODE.code) << ESCAPE_RUN_BITS) |
        static_cast<uint32_t>(run);
    const int escape_length = COEFFICIENT_ESCAPE_CODE.length + ESCAPE_RUN_BITS;
    const uint32_t twos = static_cast<uint32_t>(level);
    if (!mpeg1_syntax) {
        return Field{
            (escape << MPEG2_ESCAPE_LEVEL_BITS) | (twos & ((1u << MPEG2_ESCAPE_LEVEL_BITS) - 1)),
            escape_length + MPEG2_ESCAPE_LEVEL_BITS};
    }
    const uint32_t low8 = twos & ((1u << MPEG1_ESCAPE_LEVEL_BITS) - 1);
    if (level >= MPEG1_LONG_ESCAPE_LEVEL || level <= -MPEG1_LONG_ESCAPE_LEVEL) {
        const uint32_t prefix = level > 0 ? MPEG1_LONG_POSITIVE_PREFIX : MPEG1_LONG_NEGATIVE_PREFIX;
        return Field{
            (escape << (2 * MPEG1_ESCAPE_LEVEL_BITS)) | (prefix << MPEG1_ESCAPE_LEVEL_BITS) | low8,
            escape_length + 2 * MPEG1_ESCAPE_LEVEL_BITS};
    }
    return Field{(escape << MPEG1_ESCAPE_LEVEL_BITS) | low8,
                 escape_length + MPEG1_ESCAPE_LEVEL_BITS};
}

// The run/level tables and sign bit as one array over every run a block can have and every
// signed level that has a code, each entry the field shifted past its length: one lookup and one
// range check per coefficient (runs past LONG_RUN_MAX hold escapes).
constexpr int BLOCK_RUNS = 64;
constexpr int CODED_LEVEL_MAX = SHORT_RUN_LEVEL_MAX;
constexpr int CODED_LEVELS = 2 * CODED_LEVEL_MAX + 1;  // index level + CODED_LEVEL_MAX
constexpr int FIELD_LENGTH_BITS = 5;
constexpr uint32_t FIELD_LENGTH_MASK = (1u << FIELD_LENGTH_BITS) - 1;

struct SignedCodeTable {
    uint32_t entry[BLOCK_RUNS][CODED_LEVELS];  // 0 = escape
};

SignedCodeTable built_signed_codes() {
    SignedCodeTable t{};
    for (int run = 0; run <= LONG_RUN_MAX; ++run) {
        for (int level = -CODED_LEVEL_MAX; level <= CODED_LEVEL_MAX; ++level) {
            const VlcCode c = run_level_code(run, level < 0 ? -level : level);
            if (level == 0 || c.length == 0) continue;
            const uint32_t field = (static_cast<uint32_t>(c.code) << 1) | (level < 0 ? 1u : 0u);
            t.entry[run][level + CODED_LEVEL_MAX] =
                (field << FIELD_LENGTH_BITS) | static_cast<uint32_t>(c.length + 1);
        }
    }
    return t;
}

const SignedCodeTable& signed_codes() {
    static const SignedCodeTable table = built_signed_codes();
    return table;
}

inline Field coefficient_field(const SignedCodeTable& t, int run, int level, int mpeg1_syntax) {
    const unsigned index = static_cast<unsigned>(level + CODED_LEVEL_MAX);
    if (static_cast<unsigned>(run) < BLOCK_RUNS && index < CODED_LEVELS) {
        const uint32_t e = t.entry[run][index];
        if (e != 0) return Field{e >> FIELD_LENGTH_BITS, static_cast<int>(e & FIELD_LENGTH_MASK)};
    }
    return escape_field(run, level, mpeg1_syntax);
}

// The writer's pending bits widened to 64, and its output position, held in registers for the
// fields of one block: a field is appended without a call and each filled 32-bit word is stored
// most significant byte first as put_bits would store it, so the bytes and the final state are
// the same as writing every field with put_bits.
struct WideBits {
    uint64_t bits;  // pending bits, left-justified
    int used;       // 0..31 between appends
    uint8_t* out;
};

inline WideBits open_wide(const BitWriter* w) {
    return WideBits{static_cast<uint64_t>(w->accumulator) << 32, 32 - w->free_bits, w->write_ptr};
}

// A word whose bytes in memory run from the most significant down.
inline uint32_t most_significant_first(uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
    return v;
}

// length 1..32 and bits < 2^length. The upper word is stored whether or not it is full and the
// output advances only past a full one: no branch on where the words end, which no predictor
// follows. A partial word's bytes are rewritten by the stores that complete it, so at most the
// four bytes after the last field are ever written ahead of the stream.
inline void append(WideBits* a, uint32_t bits, int length) {
    a->bits |= static_cast<uint64_t>(bits) << (64 - a->used - length);
    a->used += length;
    const uint32_t word = most_significant_first(static_cast<uint32_t>(a->bits >> 32));
    std::memcpy(a->out, &word, sizeof word);
    const int full = a->used & 32;  // used < 64: 32 when the upper word is complete
    a->out += full / 8;
    a->bits <<= full;
    a->used -= full;
}

// As append, for a field at the top of `top` (the rest zero) and length 0..32: a zero length
// appends nothing.
inline void append_top(WideBits* a, uint32_t top, int length) {
    a->bits |= static_cast<uint64_t>(top) << (32 - a->used);
    a->used += length;
    const uint32_t word = most_significant_first(static_cast<uint32_t>(a->bits >> 32));
    std::memcpy(a->out, &word, sizeof word);
    const int full = a->used & 32;
    a->out += full / 8;
    a->bits <<= full;
    a->used -= full;
}

inline void close_wide(BitWriter* w, const WideBits& a) {
    w->bytes_written += static_cast<uint64_t>(a.out - w->write_ptr);
    w->write_ptr = a.out;
    w->accumulator = static_cast<uint32_t>(a.bits >> 32);
    w->free_bits = 32 - a.used;
}

// motion_code, its sign and motion_residual of one vector component difference as one field
// (at most 11 + 1 + 8 bits); the difference is first wrapped into the range f_code reaches.
inline Field motion_field(int difference, int f_code) {
    const int r = f_code - 1;
    const int f = 1 << r;
    int d = difference;
    if (d > MOTION_CODE_RANGE * f - 1) {
        d -= 2 * MOTION_CODE_RANGE * f;
    } else if (d < -MOTION_CODE_RANGE * f) {
        d += 2 * MOTION_CODE_RANGE * f;
    }
    const int magnitude = d < 0 ? -d : d;
    const int biased = magnitude + f - 1;
    const int m = biased >> r;
    const VlcCode code = MOTION_CODE_VLC[m];
    // A zero motion_code has neither sign nor residual. Zero differences come at random, so
    // both forms are formed and one chosen without a branch.
    const uint32_t sign = d < 0 ? 1u : 0u;
    const uint32_t signed_field = (((static_cast<uint32_t>(code.code) << 1) | sign) << r) |
                                  static_cast<uint32_t>(biased & (f - 1));
    const uint32_t coded = 0u - static_cast<uint32_t>(m != 0);  // all ones where not zero
    return Field{(signed_field & coded) | (code.code & ~coded),
                 code.length + static_cast<int>((1u + static_cast<uint32_t>(r)) & coded)};
}

// The coefficients at the set bits of a scan-order mask, then end of block, after the fields
// already appended. `next` is the scan position the first run counts from.
[[gnu::always_inline]] inline void put_coefficients(BitWriter* w, WideBits a, const int16_t* level,
                                                    const uint8_t* scan, uint64_t mask, int next,
                                                    int mpeg1_syntax) {
    const SignedCodeTable& codes = signed_codes();
    while (mask != 0) {
        const int i = std::countr_zero(mask);
        mask &= mask - 1;
        const int run = i - next;  // 0..63
        next = i + 1;
        const int v = level[scan[i]];
        // Levels past the table read its level-0 entry, an escape: one branch per coefficient.
        const unsigned index = static_cast<unsigned>(v + CODED_LEVEL_MAX);
        const uint32_t e = codes.entry[run][index < CODED_LEVELS ? index : CODED_LEVEL_MAX];
        if (e != 0) [[likely]] {
            append(&a, e >> FIELD_LENGTH_BITS, static_cast<int>(e & FIELD_LENGTH_MASK));
        } else {
            const Field f = escape_field(run, v, mpeg1_syntax);
            append(&a, f.bits, f.length);
        }
    }
    append(&a, END_OF_BLOCK_CODE.code, END_OF_BLOCK_CODE.length);
    close_wide(w, a);
}

}  // namespace

void put_address_increment(BitWriter* w, int n) {
    while (n > ADDRESS_ESCAPE_STEP) {
        put_code(w, MACROBLOCK_ESCAPE_CODE);
        n -= ADDRESS_ESCAPE_STEP;
    }
    put_code(w, ADDRESS_INCREMENT_VLC[n]);
}

void put_macroblock_type(BitWriter* w, int picture_coding_type, uint32_t mode) {
    put_code(w, MACROBLOCK_TYPE_VLC[picture_coding_type * 32 + mode]);
}

void put_frame_macroblock_modes(BitWriter* w, uint32_t mode, int frame_motion_type, int dct_type) {
    if (mode & (MB_FORWARD | MB_BACKWARD)) put_bits(w, static_cast<uint32_t>(frame_motion_type), 2);
    if (mode & (MB_INTRA | MB_PATTERN)) put_bits(w, dct_type ? 1 : 0, 1);
}

void put_coded_block_pattern(BitWriter* w, int cbp) {
    put_code(w, CODED_BLOCK_PATTERN_VLC[cbp]);
}

void put_motion_component(BitWriter* w, int difference, int f_code) {
    const Field f = motion_field(difference, f_code);
    WideBits a = open_wide(w);
    append(&a, f.bits, f.length);
    close_wide(w, a);
}

void put_run_level(BitWriter* w, int run, int level, int mpeg1_syntax) {
    const Field f = coefficient_field(signed_codes(), run, level, mpeg1_syntax);
    put_bits(w, f.bits, f.length);
}

void put_intra_block(BitWriter* w, const int16_t* level, int component, int32_t* dc_predictor,
                     int mpeg1_syntax, const BlockScan& block_scan) {
    const uint8_t* scan = block_scan.order;
    const int dc = level[scan[0]];
    const int diff = dc - dc_predictor[component];
    dc_predictor[component] = dc;
    const int magnitude = diff < 0 ? -diff : diff;
    // The size and the differential's form without branches, as zero and the sign come at
    // random: one more bit below the magnitude leaves no zero to test for.
    const int size = std::bit_width((static_cast<uint32_t>(magnitude) << 1) | 1u) - 1;
    const VlcCode size_code =
        component == 0 ? DC_SIZE_LUMINANCE_VLC[size] : DC_SIZE_CHROMINANCE_VLC[size];
    // dct_dc_size and the differential: at most 10 + 11 bits; a negative one less 1 in size bits.
    const int value = diff + (((1 << size) - 1) & (diff >> 31));
    WideBits a = open_wide(w);
    append(&a, (static_cast<uint32_t>(size_code.code) << size) | static_cast<uint32_t>(value),
           size_code.length + size);
    const uint64_t dc_bit = 1;
    const uint64_t coded = nonzero_scan_mask(level, scan, block_scan.raster_mask);
    put_coefficients(w, a, level, scan, coded & ~dc_bit, 1, mpeg1_syntax);
}

void put_non_intra_block(BitWriter* w, const int16_t* level, int mpeg1_syntax,
                         const BlockScan& block_scan) {
    put_non_intra_block(w, level,
                        nonzero_scan_mask(level, block_scan.order, block_scan.raster_mask),
                        mpeg1_syntax, block_scan);
}

void put_non_intra_block(BitWriter* w, const int16_t* level, uint64_t coded, int mpeg1_syntax,
                         const BlockScan& block_scan) {
    const uint8_t* scan = block_scan.order;
    uint64_t mask = coded;
    WideBits a = open_wide(w);
    // A first level of 1 or -1 at position 0 takes the short code; whether it is there is
    // random, so the code goes in with no branch, zero bits long where it is not.
    const int v = level[scan[0]];
    const uint32_t short_first = (v == 1) | (v == -1);
    const int length = FIRST_COEFFICIENT_CODE.length + 1;
    const uint32_t field = (FIRST_COEFFICIENT_CODE.code << 1) | (v < 0 ? 1u : 0u);
    append_top(&a, (field << (32 - length)) & -short_first, length & -short_first);
    mask &= ~uint64_t{short_first};
    put_coefficients(w, a, level, scan, mask, static_cast<int>(short_first), mpeg1_syntax);
}

}  // namespace qv
