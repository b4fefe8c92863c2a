// Header writers: bytes worked out by hand from the field tables, time codes and end codes.
#include <gtest/gtest.h>

#include <vector>

#include "engine/bitstream/headers.h"
#include "engine/common/scan.h"
#include "engine/core/encoder_state.h"
#include "engine/encoder.h"
#include "engine/user_choices.h"
#include "support/bit_reader.h"
#include "support/engine_fixture.h"

using namespace qv;

namespace {

using Bytes = std::vector<uint8_t>;

// Pads the bit writer to a whole byte first, so that bits still waiting in it reach the output,
// then copies that output. A second call returns just what was written since the first, which
// SequenceEndIsAlignedAndOptional relies on.
Bytes take_all() {
    Encoder* ctx = encoder_default();
    byte_align(&ctx->bit_writer);
    const uint8_t* d;
    size_t n;
    encoder_fetch_output(&d, &n);
    return Bytes(d, d + n);
}

class Headers : public ::testing::Test {
  protected:
    void TearDown() override { encoder_close(); }
    // The copy in setup_ keeps the address given to open_engine valid until the test ends. A
    // failed open is reported with EXPECT because googletest's ASSERT macros cannot be used in a
    // function that returns a value.
    Encoder* open(qvtest::StreamSetup s) {
        setup_ = s;
        EXPECT_EQ(qvtest::open_engine(&setup_), 0);
        return encoder_default();
    }
    qvtest::StreamSetup setup_;
};

TEST_F(Headers, DvdNtscSequenceHeaderExtensionsUserDataAndFirstGop) {
    qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_DVD, TV_NTSC, 720, 480);
    s.choices.bit_rate = 6000000;
    s.choices.aspect = 1;
    settings_from_user_choices(s.choices, 720, 480, &s.settings);
    InputPictureHeader h{720, 480, FOURCC_I420, 12};
    encoder_set_input_format(&h, &s.settings);
    Encoder* ctx = open(s);
    write_sequence_header(&ctx->bit_writer, ctx->seq);
    write_user_data(&ctx->bit_writer, IDENTIFICATION_USER_DATA);
    write_gop_header(&ctx->bit_writer, ctx->seq.frame_rate, 0, 1);
    // 720 is 0x2D0 and 480 is 0x1E0, packed in 12 bits each as 2D 01 E0. The rate field is 6000000
    // / 400 = 15000; its 18 bits fill 0E A6 and the top two bits of 23, before a marker bit and
    // the buffer size 112. In the GOP header, 08 holds the time code's marker bit and 40 the
    // closed_gop flag.
    const Bytes expected = {
        0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0x0E, 0xA6, 0x23, 0x80,  // sequence
        0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00,              // extension
        0x00, 0x00, 0x01, 0xB5, 0x25, 0x04, 0x04, 0x05, 0x0B, 0x42, 0x0F, 0x00,  // display
        0x00, 0x00, 0x01, 0xB2, 'q',  'u',  'a',  'r',  'v',  'e',  'l',  'y',
        'n',  0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40,  // GOP, closed
    };
    EXPECT_EQ(take_all(), expected);
}

TEST_F(Headers, VcdPalSequenceHeaderHasNoExtensions) {
    qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_VCD, TV_PAL, 352, 288);
    s.choices.aspect = 1;
    settings_from_user_choices(s.choices, 352, 288, &s.settings);
    InputPictureHeader h{352, 288, FOURCC_I420, 12};
    encoder_set_input_format(&h, &s.settings);
    Encoder* ctx = open(s);
    // The 12 bytes are the whole output, so an extension start code after them would fail the
    // comparison. The rate value in them is 1150000 / 400 = 2875.
    write_sequence_header(&ctx->bit_writer, ctx->seq);
    // vbv_buffer_size_value 20: the 40 KiB buffer of a VCD player.
    const Bytes expected = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x83, 0x02, 0xCE, 0xE0, 0xA0};
    EXPECT_EQ(take_all(), expected);
}

TEST_F(Headers, BitRateValueIsRoundedUp) {
    qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_MPEG1, TV_NTSC, 352, 240);
    // One bit/s above a multiple of 400: 1150001 / 400 = 2875.0025, so rounding down or to nearest
    // would give 2875.
    s.settings.bit_rate = 1150001;
    Encoder* ctx = open(s);
    write_sequence_header(&ctx->bit_writer, ctx->seq);
    const Bytes b = take_all();
    qvtest::BitReader r;
    qvtest::bit_reader_init(&r, b.data(), b.size());
    qvtest::read_bits(&r, 32 + 12 + 12 + 4 + 4);
    EXPECT_EQ(qvtest::read_bits(&r, 18), 2876u);
}

TEST_F(Headers, QdvdSendsBothMatricesInZigZagOrder) {
    qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_QDVD, TV_PAL, 720, 576);
    Encoder* ctx = open(s);
    write_sequence_header(&ctx->bit_writer, ctx->seq);
    const Bytes b = take_all();
    qvtest::BitReader r;
    qvtest::bit_reader_init(&r, b.data(), b.size());
    // These 94 bits end with the constrained parameters flag. The reader only moves forward, so
    // each matrix has to be read whole before the flag after it.
    qvtest::read_bits(&r, 32 + 12 + 12 + 4 + 4 + 18 + 1 + 10 + 1);
    ASSERT_EQ(qvtest::read_bits(&r, 1), 1u);  // load_intra_quantiser_matrix
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(qvtest::read_bits(&r, 8), QDVD_INTRA_MATRIX[ZIGZAG_SCAN[i]]);
    ASSERT_EQ(qvtest::read_bits(&r, 1), 1u);  // load_non_intra_quantiser_matrix
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(qvtest::read_bits(&r, 8), QDVD_NON_INTRA_MATRIX[ZIGZAG_SCAN[i]]);
    // With the default matrices the header is 128 bytes shorter.
    encoder_close();
    qvtest::StreamSetup d = qvtest::make_setup(PRESET_INDEX_DVD, TV_PAL, 720, 576);
    ctx = open(d);
    write_sequence_header(&ctx->bit_writer, ctx->seq);
    EXPECT_EQ(b.size(), take_all().size() + 128);
}

struct TimeCodeCase {
    double rate;
    int index;
    int hours, minutes, seconds, pictures;
};

TEST(TimeCode, NonDropFrameFields) {
    // Pictures are counted at the rate rounded to a whole number: 3601 pictures at 59.94 are 3600
    // + 1 at 60, so one minute and one picture. 2160000 pictures at 25 make 24 hours, where the
    // hour wraps to 0.
    const TimeCodeCase cases[] = {
        {25, 0, 0, 0, 0, 0},
        {25, 10, 0, 0, 0, 10},
        {25, 1500, 0, 1, 0, 0},
        {25, 90000, 1, 0, 0, 0},
        {25, 2160000, 0, 0, 0, 0},
        {30000.0 / 1001, 30, 0, 0, 1, 0},
        {24000.0 / 1001, 25, 0, 0, 1, 1},
        {60000.0 / 1001, 3601, 0, 1, 0, 1},
    };
    for (const TimeCodeCase& c : cases) {
        const uint32_t tc = gop_time_code(c.rate, c.index);
        EXPECT_EQ(tc >> 24, 0u) << c.index;  // drop_frame_flag
        EXPECT_EQ((tc >> 19) & 31, uint32_t(c.hours)) << c.index;
        EXPECT_EQ((tc >> 13) & 63, uint32_t(c.minutes)) << c.index;
        EXPECT_EQ((tc >> 12) & 1, 1u);  // marker_bit
        EXPECT_EQ((tc >> 6) & 63, uint32_t(c.seconds)) << c.index;
        EXPECT_EQ(tc & 63, uint32_t(c.pictures)) << c.index;
    }
}

TEST_F(Headers, SequenceEndIsAlignedAndOptional) {
    Encoder* ctx = open(qvtest::make_setup(PRESET_INDEX_MPEG2, TV_PAL, 64, 64));
    // The bits 001 padded with zeros give 0x20. With 0 as its argument the call just aligns, and
    // 32 free bits show that nothing is left waiting.
    put_bits(&ctx->bit_writer, 1, 3);
    write_sequence_end(&ctx->bit_writer, 0);
    EXPECT_EQ(ctx->bit_writer.free_bits, 32);
    EXPECT_EQ(take_all(), (Bytes{0x20}));
    put_bits(&ctx->bit_writer, 1, 1);
    write_sequence_end(&ctx->bit_writer, 1);
    EXPECT_EQ(take_all(), (Bytes{0x80, 0x00, 0x00, 0x01, 0xB7}));
}

TEST_F(Headers, SvcdScanInformationBlock) {
    Encoder* ctx = open(qvtest::make_setup(PRESET_INDEX_SVCD, TV_NTSC, 480, 480));
    EXPECT_EQ(ctx->seq.scan_info_user_data, 1);
    write_scan_info_user_data(&ctx->bit_writer);
    // The length byte 0x0E counts the 14 bytes after the start code, itself and the 0x10 before it
    // included.
    EXPECT_EQ(take_all(), (Bytes{0x00, 0x00, 0x01, 0xB2, 0x10, 0x0E, 0x00, 0x80, 0x80, 0x00, 0x80,
                                 0x80, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80}));
}

}  // namespace
