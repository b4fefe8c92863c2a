// Bit writer: appends fields most significant bit first into the engine's output buffer.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qv {

struct BitWriter {
    uint32_t accumulator = 0;  // pending bits, left-justified
    int32_t free_bits = 32;    // empty low positions of accumulator, 1..32
    uint64_t bytes_written = 0;
    int32_t capacity = 0;
    uint8_t* start = nullptr;
    uint8_t* write_ptr = nullptr;
};

int bit_writer_init(BitWriter* w, uint8_t* buffer, int32_t capacity);

// Stores the accumulator's four bytes, most significant first.
inline void bit_writer_store_word(BitWriter* w, uint32_t word) {
    w->write_ptr[0] = static_cast<uint8_t>(word >> 24);
    w->write_ptr[1] = static_cast<uint8_t>(word >> 16);
    w->write_ptr[2] = static_cast<uint8_t>(word >> 8);
    w->write_ptr[3] = static_cast<uint8_t>(word);
    w->write_ptr += 4;
    w->bytes_written += 4;
}

// Appends the low n bits of value (1 <= n <= 32, value < 2^n; not masked).
inline void put_bits(BitWriter* w, uint32_t value, int n) {
    const int f = w->free_bits;
    if (n < f) {
        w->accumulator |= value << (f - n);
        w->free_bits = f - n;
        return;
    }
    const int rest = n - f;
    bit_writer_store_word(w, w->accumulator | (rest < 32 ? value >> rest : 0));
    if (rest == 0) {
        w->accumulator = 0;
        w->free_bits = 32;
    } else {
        w->free_bits = 32 - rest;
        w->accumulator = value << w->free_bits;
    }
}

// Pads with zero bits to a byte boundary and stores every whole byte held.
void byte_align(BitWriter* w);

// Bits written since bit_writer_init, including those still in the accumulator.
inline uint64_t bit_position(const BitWriter* w) {
    return 8 * w->bytes_written + static_cast<uint64_t>(32 - w->free_bits);
}

// Hands out the bytes stored since the last call and rewinds the buffer.
void take_output(BitWriter* w, const uint8_t** data, size_t* length);

// Writes a 32-bit start code 0x000001xx after aligning to a byte boundary.
inline void put_start_code(BitWriter* w, uint32_t code) {
    byte_align(w);
    put_bits(w, code, 32);
}

}  // namespace qv
