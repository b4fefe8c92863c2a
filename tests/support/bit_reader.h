// Test-side bit reader that parses macroblock-layer codes back with its own copy of the tables.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qvtest {

struct BitReader {
    const uint8_t* data = nullptr;
    size_t size_bits = 0;
    size_t position = 0;   // bits consumed
    bool overrun = false;  // set when a read went past the end (missing bits read as 0)
};

void bit_reader_init(BitReader* r, const uint8_t* data, size_t size_bytes);
// Reads n bits (0..32), most significant first.
uint32_t read_bits(BitReader* r, int n);
uint32_t peek_bits(const BitReader* r, int n);
inline size_t bits_left(const BitReader* r) {
    return r->position < r->size_bits ? r->size_bits - r->position : 0;
}

// Each decoder returns -1 (or false) when no code of its table matches the next bits.
// Total increment, macroblock_escape codes included.
int read_address_increment(BitReader* r);
// MB_* mode bits for the picture coding type (1 I, 2 P, 3 B).
int read_macroblock_type(BitReader* r, int picture_coding_type);
int read_coded_block_pattern(BitReader* r);
// Decoded motion difference (motion_code and residual combined), in -16f..16f.
bool read_motion_component(BitReader* r, int f_code, int* difference);
// dct_dc_size and the differential bits; component 0 luminance, 1 and 2 chrominance.
bool read_dc_differential(BitReader* r, int component, int* difference);

struct RunLevel {
    int run = 0;
    int level = 0;
    bool end_of_block = false;
    bool escaped = false;
};
// One coefficient or end of block; first_non_intra selects the "1s" first-coefficient code.
bool read_run_level(BitReader* r, bool first_non_intra, int mpeg1_syntax, RunLevel* out);

// Whole blocks into raster-order levels (64 entries, zeroed first); the predictor is updated.
bool read_intra_block(BitReader* r, int component, int32_t* dc_predictor, int mpeg1_syntax,
                      const uint8_t* scan, int16_t* level);
bool read_non_intra_block(BitReader* r, int mpeg1_syntax, const uint8_t* scan, int16_t* level);

}  // namespace qvtest
