// Writers of the macroblock-layer variable-length codes, escapes and end of block.
#include "engine/bitstream/macroblock_writer.h"

#include <bit>

#include "engine/bitstream/vlc_tables.h"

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

void put_coded_block_pattern(BitWriter* w, int cbp) {
    put_code(w, CODED_BLOCK_PATTERN_VLC[cbp]);
}

void put_motion_component(BitWriter* w, int difference, int f_code) {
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
    put_code(w, MOTION_CODE_VLC[m]);
    if (m == 0) return;
    put_bits(w, d < 0 ? 1 : 0, 1);
    if (r > 0) put_bits(w, static_cast<uint32_t>(biased & (f - 1)), r);
}

void put_run_level(BitWriter* w, int run, int level, int mpeg1_syntax) {
    const int magnitude = level < 0 ? -level : level;
    const VlcCode c = run_level_code(run, magnitude);
    if (c.length != 0) {
        // Code and sign in one field: at most 17 bits.
        put_bits(w, (static_cast<uint32_t>(c.code) << 1) | (level < 0 ? 1u : 0u), c.length + 1);
        return;
    }
    put_bits(w,
             (static_cast<uint32_t>(COEFFICIENT_ESCAPE_CODE.code) << ESCAPE_RUN_BITS) |
                 static_cast<uint32_t>(run),
             COEFFICIENT_ESCAPE_CODE.length + ESCAPE_RUN_BITS);
    const uint32_t twos = static_cast<uint32_t>(level);
    if (!mpeg1_syntax) {
        put_bits(w, twos & ((1u << MPEG2_ESCAPE_LEVEL_BITS) - 1), MPEG2_ESCAPE_LEVEL_BITS);
        return;
    }
    const uint32_t low8 = twos & ((1u << MPEG1_ESCAPE_LEVEL_BITS) - 1);
    if (level >= MPEG1_LONG_ESCAPE_LEVEL) {
        put_bits(w, (MPEG1_LONG_POSITIVE_PREFIX << MPEG1_ESCAPE_LEVEL_BITS) | low8,
                 2 * MPEG1_ESCAPE_LEVEL_BITS);
    } else if (level <= -MPEG1_LONG_ESCAPE_LEVEL) {
        put_bits(w, (MPEG1_LONG_NEGATIVE_PREFIX << MPEG1_ESCAPE_LEVEL_BITS) | low8,
                 2 * MPEG1_ESCAPE_LEVEL_BITS);
    } else {
        put_bits(w, low8, MPEG1_ESCAPE_LEVEL_BITS);
    }
}

void put_intra_block(BitWriter* w, const int16_t* level, int component, int32_t* dc_predictor,
                     int mpeg1_syntax, const uint8_t* scan) {
    const int dc = level[scan[0]];
    const int diff = dc - dc_predictor[component];
    dc_predictor[component] = dc;
    const int magnitude = diff < 0 ? -diff : diff;
    const int size = std::bit_width(static_cast<uint32_t>(magnitude));
    put_code(w, component == 0 ? DC_SIZE_LUMINANCE_VLC[size] : DC_SIZE_CHROMINANCE_VLC[size]);
    if (size > 0) {
        const int value = diff > 0 ? diff : diff + (1 << size) - 1;
        put_bits(w, static_cast<uint32_t>(value), size);
    }
    int run = 0;
    for (int i = 1; i < 64; ++i) {
        const int v = level[scan[i]];
        if (v == 0) {
            ++run;
            continue;
        }
        put_run_level(w, run, v, mpeg1_syntax);
        run = 0;
    }
    put_code(w, END_OF_BLOCK_CODE);
}

void put_non_intra_block(BitWriter* w, const int16_t* level, int mpeg1_syntax,
                         const uint8_t* scan) {
    int run = 0;
    bool first = true;
    for (int i = 0; i < 64; ++i) {
        const int v = level[scan[i]];
        if (v == 0) {
            ++run;
            continue;
        }
        if (first && run == 0 && (v == 1 || v == -1)) {
            put_bits(w, (FIRST_COEFFICIENT_CODE.code << 1) | (v < 0 ? 1u : 0u),
                     FIRST_COEFFICIENT_CODE.length + 1);
        } else {
            put_run_level(w, run, v, mpeg1_syntax);
        }
        first = false;
        run = 0;
    }
    put_code(w, END_OF_BLOCK_CODE);
}
