// Bit writer: word stores, alignment, start codes, bit positions and output hand-over.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/bitstream/bit_writer.h"
#include "support/bit_reader.h"

using namespace qv;

namespace {

struct Writer {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(4096, 0xEE);
    BitWriter w;
    Writer() {
        EXPECT_EQ(bit_writer_init(&w, buffer.data(), static_cast<int32_t>(buffer.size())), 0);
    }
    std::vector<uint8_t> take() {
        const uint8_t* data;
        size_t n;
        take_output(&w, &data, &n);
        return std::vector<uint8_t>(data, data + n);
    }
};

TEST(BitWriter, InitRejectsNullBuffer) {
    BitWriter w;
    EXPECT_EQ(bit_writer_init(&w, nullptr, 10), -1);
}

TEST(BitWriter, FullWordOnEmptyWriterIsStoredAtOnce) {
    Writer t;
    put_bits(&t.w, 0xDEADBEEF, 32);
    EXPECT_EQ(t.w.free_bits, 32);
    EXPECT_EQ(t.w.accumulator, 0u);
    EXPECT_EQ(t.take(), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
}

TEST(BitWriter, ExactlyFillingTheAccumulatorEmptiesIt) {
    Writer t;
    put_bits(&t.w, 0x5, 3);
    // 3 + 29 bits fill the word exactly: 101 followed by 29 ones is 0xBFFFFFFF, stored high byte
    // first.
    put_bits(&t.w, 0x1FFFFFFF, 29);
    EXPECT_EQ(t.w.free_bits, 32);
    EXPECT_EQ(t.w.accumulator, 0u);
    EXPECT_EQ(t.take(), (std::vector<uint8_t>{0xBF, 0xFF, 0xFF, 0xFF}));
}

TEST(BitWriter, ByteAlignOnEmptyWriterChangesNothing) {
    Writer t;
    byte_align(&t.w);
    EXPECT_EQ(bit_position(&t.w), 0u);
    EXPECT_TRUE(t.take().empty());
}

TEST(BitWriter, ByteAlignOfOneBitStoresOneByte) {
    Writer t;
    put_bits(&t.w, 1, 1);
    // Seven zero bits follow the single one, giving 10000000 = 0x80.
    byte_align(&t.w);
    EXPECT_EQ(bit_position(&t.w), 8u);
    EXPECT_EQ(t.take(), (std::vector<uint8_t>{0x80}));
}

TEST(BitWriter, StartCodeAfterThreeBits) {
    Writer t;
    put_bits(&t.w, 0x7, 3);
    // The code must start on a byte boundary, so 111 is first padded to 0xE0. The 40 bits are then
    // all stored, leaving nothing pending.
    put_start_code(&t.w, 0x000001B3);
    EXPECT_EQ(t.w.free_bits, 32);
    EXPECT_EQ(t.take(), (std::vector<uint8_t>{0xE0, 0x00, 0x00, 0x01, 0xB3}));
}

TEST(BitWriter, RandomFieldsReadBackAndPositionsAdvance) {
    Writer t;
    std::mt19937 rng(7);
    std::vector<std::pair<uint32_t, int>> fields;
    uint64_t expected = 0;
    for (int i = 0; i < 600; ++i) {
        const int n = 1 + static_cast<int>(rng() % 32);
        // Width 32 is handled apart because shifting a 32-bit value by 32 is undefined.
        const uint32_t v = n == 32 ? rng() : rng() & ((1u << n) - 1);
        put_bits(&t.w, v, n);
        expected += n;
        ASSERT_EQ(bit_position(&t.w), expected);
        // Stored bytes plus pending bits must add up to the position after every write, whether or
        // not the write crossed a word.
        ASSERT_EQ(8 * t.w.bytes_written + (32 - t.w.free_bits), expected);
        fields.push_back({v, n});
    }
    const uint64_t before = bit_position(&t.w);
    byte_align(&t.w);
    EXPECT_EQ(bit_position(&t.w), (before + 7) / 8 * 8);
    const std::vector<uint8_t> out = t.take();
    EXPECT_EQ(out.size() * 8, bit_position(&t.w));
    qvtest::BitReader r;
    qvtest::bit_reader_init(&r, out.data(), out.size());
    for (auto [v, n] : fields) ASSERT_EQ(qvtest::read_bits(&r, n), v);
}

TEST(BitWriter, TakeOutputRewindsButKeepsTheCount) {
    Writer t;
    put_bits(&t.w, 0xABCD, 16);
    put_bits(&t.w, 0x1234, 16);
    // These two bits stay pending: the first take returns 4 bytes, the second none, yet the
    // position stays 32 + 2 = 34.
    put_bits(&t.w, 0x3, 2);
    EXPECT_EQ(t.take().size(), 4u);
    EXPECT_TRUE(t.take().empty());
    EXPECT_EQ(bit_position(&t.w), 34u);
    EXPECT_EQ(t.w.write_ptr, t.w.start);
}

}  // namespace
