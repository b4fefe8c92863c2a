// Bit writer initialisation, byte alignment and output hand-over.
#include "engine/bitstream/bit_writer.h"

namespace qv {

int bit_writer_init(BitWriter* w, uint8_t* buffer, int32_t capacity) {
    w->accumulator = 0;
    w->free_bits = 32;
    w->bytes_written = 0;
    w->capacity = capacity;
    w->start = buffer;
    if (!buffer) return -1;
    w->write_ptr = buffer;
    return 0;
}

void byte_align(BitWriter* w) {
    // The padding needed: 13 free bits give r = 5 and leave 8 free. If the padding fills the word,
    // put_bits stores it and k becomes 0.
    const int r = w->free_bits % 8;
    if (r != 0) put_bits(w, 0, r);
    const int k = (32 - w->free_bits) / 8;
    for (int i = 0; i < k; ++i) *w->write_ptr++ = static_cast<uint8_t>(w->accumulator >> (24 - 8 * i));
    w->bytes_written += static_cast<uint64_t>(k);
    w->accumulator = 0;
    w->free_bits = 32;
}

void take_output(BitWriter* w, const uint8_t** data, size_t* length) {
    *data = w->start;
    *length = static_cast<size_t>(w->write_ptr - w->start);
    // Only the pointer rewinds; bytes_written keeps counting for bit_position. Later writes
    // overwrite the bytes handed out, so use them first.
    w->write_ptr = w->start;
}

}  // namespace qv
