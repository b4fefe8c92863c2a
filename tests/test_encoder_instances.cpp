// Encoder instances: several streams open at once, each coding as it would alone, and the
// figures a host reads through the interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/encoder.h"
#include "engine/user_choices.h"
#include "support/engine_fixture.h"

using namespace qv;

namespace {

using Bytes = std::vector<uint8_t>;

// The encoder hands out a pointer and a length; the bytes are copied here at once, so each piece
// outlives the next encode call. Calling this after each frame and again after finish joins the
// pieces in coding order.
void append_output(Encoder* e, Bytes* out) {
    const uint8_t* data = nullptr;
    size_t length = 0;
    encoder_fetch_output(e, &data, &length);
    out->insert(out->end(), data, data + length);
}

struct Observed {
    std::vector<int> types;
    uint64_t bits = 0;
};

// Runs once per coded picture, so types fills in coding order, not display order. user must be the
// Observed that was given at registration.
void observe(void* user, const CodedPicture& p) {
    auto* o = static_cast<Observed*>(user);
    o->types.push_back(p.picture_coding_type);
    o->bits += p.bits;
}

// The second stream is QDVD: its reference quantisers sit beside the first stream's vector ones.
TEST(EncoderInstances, TwoOpenStreamsCodeAsTheyWouldAlone) {
    qvtest::StreamSetup dvd = qvtest::make_setup(PRESET_INDEX_DVD, TV_PAL, 176, 144, 6);
    qvtest::StreamSetup vcd = qvtest::make_setup(PRESET_INDEX_QDVD, TV_NTSC, 160, 96, 9);
    const int frames = 9;
    const Bytes dvd_alone = qvtest::encode_stream(&dvd, frames);
    const Bytes vcd_alone = qvtest::encode_stream(&vcd, frames);
    ASSERT_FALSE(dvd_alone.empty());
    ASSERT_FALSE(vcd_alone.empty());

    Encoder* a = encoder_create();
    Encoder* b = encoder_create();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(encoder_open(a, &dvd.settings, &dvd.options), 0);
    ASSERT_EQ(encoder_open(b, &vcd.settings, &vcd.options), 0);
    Bytes out_a, out_b;
    // The encoders take turns frame by frame, so any state they shared could be overwritten by the
    // other stream before its next use and would show in the comparisons below.
    for (int t = 0; t < frames; ++t) {
        const Bytes fa = qvtest::synthetic_frame(176, 144, t);
        const Bytes fb = qvtest::synthetic_frame(160, 96, t);
        ASSERT_EQ(encoder_encode_frame(a, &dvd.settings, fa.data()), 0);
        append_output(a, &out_a);
        ASSERT_EQ(encoder_encode_frame(b, &vcd.settings, fb.data()), 0);
        append_output(b, &out_b);
    }
    // Stream a ends while b is still open, so draining one must leave the other's waiting pictures
    // alone.
    ASSERT_EQ(encoder_finish(a, &dvd.settings), 0);
    append_output(a, &out_a);
    ASSERT_EQ(encoder_finish(b, &vcd.settings), 0);
    append_output(b, &out_b);
    encoder_destroy(a);
    encoder_destroy(b);
    EXPECT_EQ(out_a, dvd_alone);
    EXPECT_EQ(out_b, vcd_alone);
}

TEST(EncoderInstances, FiguresComeThroughTheInterface) {
    qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_MPEG2, TV_PAL, 100, 60, 0);
    Encoder* e = encoder_create();
    ASSERT_NE(e, nullptr);
    StreamInfo info;
    EXPECT_EQ(encoder_stream_info(e, &info), -1);  // not open
    EXPECT_EQ(info.width, 0);                      // nothing derived yet
    Observed seen;
    encoder_set_picture_observer(e, observe, &seen);
    ASSERT_EQ(encoder_open(e, &s.settings, &s.options), 0);
    ASSERT_EQ(encoder_stream_info(e, &info), 0);
    // 100 samples need 7 macroblocks of 16, giving 112; 60 lines need 4, giving 64.
    EXPECT_EQ(info.width, 112);  // rounded up to whole macroblocks by the preset
    EXPECT_EQ(info.height, 64);
    EXPECT_EQ(info.coded_width, 112);
    EXPECT_EQ(info.frame_rate_code, 3);
    EXPECT_DOUBLE_EQ(info.frame_rate, 25.0);
    EXPECT_EQ(info.mpeg1_syntax, 0);
    Bytes stream;
    for (int t = 0; t < 4; ++t) {
        // Frames are supplied at the input size of 100x60, not at the coded 112x64.
        const Bytes f = qvtest::synthetic_frame(100, 60, t);
        ASSERT_EQ(encoder_encode_frame(e, &s.settings, f.data()), 0);
        append_output(e, &stream);
    }
    ASSERT_EQ(encoder_stream_info(e, &info), 0);
    EXPECT_EQ(info.frames_received, 4);
    // Frame 0 is coded at once. Frames 1 and 2 wait until frame 3 arrives and becomes the P
    // anchor; the two B pictures are still owed at this point and are out by the end of finish.
    EXPECT_EQ(info.pictures_coded, 2);  // I, then P once the anchor period is queued
    ASSERT_EQ(encoder_finish(e, &s.settings), 0);
    append_output(e, &stream);
    // 1 is I, 2 is P and 3 is B, which is display order 0, 3, 1, 2.
    EXPECT_EQ(seen.types, (std::vector<int>{1, 2, 3, 3}));
    // Every picture's bits, stuffing included, plus the headers before the first one.
    EXPECT_LE(seen.bits, 8 * stream.size());
    // Bytes the observer did not count must come to less than 200, or 1600 bits.
    EXPECT_GT(seen.bits, 8 * stream.size() - 8 * 200);
    encoder_destroy(e);
}

TEST(EncoderInstances, DefaultStreamIsUntouchedByOtherStreams) {
    qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_MPEG1, TV_PAL, 64, 64, 0);
    ASSERT_EQ(qvtest::open_engine(&s), 0);
    Encoder* other = encoder_create();
    ASSERT_EQ(encoder_open(other, &s.settings, &s.options), 0);
    encoder_destroy(other);  // closes it first
    StreamInfo info;
    EXPECT_EQ(encoder_stream_info(encoder_default(), &info), 0);
    // This call takes no encoder and closes the default one, so the query after it must fail.
    encoder_close();
    EXPECT_EQ(encoder_stream_info(encoder_default(), &info), -1);
    encoder_destroy(nullptr);  // harmless
    EXPECT_EQ(encoder_open(nullptr, &s.settings, &s.options), -1);
}

struct Messages {
    std::vector<std::string> texts;
    std::vector<std::string> titles;
};

void collect(void* user, const char* text, const char* title) {
    auto* m = static_cast<Messages*>(user);
    m->texts.push_back(text);
    m->titles.push_back(title);
}

// Each Encoder's refusals reach its own callback, which stays for its later streams; the other
// stream's host hears nothing and standard error stays quiet.
TEST(EncoderInstances, EachStreamHasItsOwnMessageCallback) {
    qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_DVD, TV_NTSC, 720, 480, 0);
    Encoder* a = encoder_create();
    Encoder* b = encoder_create();
    Messages heard_a, heard_b;
    encoder_set_message_callback(a, collect, &heard_a);
    encoder_set_message_callback(b, collect, &heard_b);
    qvtest::StreamSetup refused = s;
    refused.settings.bit_rate = 20000000;  // above Main level
    testing::internal::CaptureStderr();
    EXPECT_EQ(encoder_open(a, &refused.settings, &refused.options), -1);
    EXPECT_EQ(encoder_open(b, &s.settings, &s.options), 0);
    qvtest::StreamSetup refused_again = s;
    refused_again.settings.width = 0;
    EXPECT_EQ(encoder_open(a, &refused_again.settings, &refused_again.options), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(heard_a.texts, (std::vector<std::string>{"check:59", "check:1"}));
    EXPECT_EQ(heard_a.titles, (std::vector<std::string>{"err", "err"}));
    EXPECT_TRUE(heard_b.texts.empty());
    StreamInfo info;
    EXPECT_EQ(encoder_stream_info(a, &info), -1);
    EXPECT_EQ(info.refused_check, 1);
    EXPECT_EQ(encoder_stream_info(b, &info), 0);
    EXPECT_EQ(info.refused_check, 0);
    // A later open that passes clears the refused check.
    EXPECT_EQ(encoder_open(a, &s.settings, &s.options), 0);
    EXPECT_EQ(encoder_stream_info(a, &info), 0);
    EXPECT_EQ(info.refused_check, 0);
    encoder_destroy(a);
    encoder_destroy(b);
}

// A refusal after the syntax checks (a rate below what the cheapest pictures need) tells the
// host its number and why, in one message.
TEST(EncoderInstances, RateRefusalReachesTheCallbackWithItsNumber) {
    qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_DVD, TV_NTSC, 720, 480, 0);
    s.settings.bit_rate = 1000;
    Encoder* e = encoder_create();
    Messages heard;
    encoder_set_message_callback(e, collect, &heard);
    EXPECT_EQ(encoder_open(e, &s.settings, &s.options), -1);
    ASSERT_EQ(heard.texts.size(), 1u);
    EXPECT_EQ(heard.texts[0].rfind("check:68: bit rate 1200 bit/s is too low", 0), 0u)
        << heard.texts[0];
    StreamInfo info;
    encoder_stream_info(e, &info);
    EXPECT_EQ(info.refused_check, 68);
    encoder_destroy(e);
}

}  // namespace
