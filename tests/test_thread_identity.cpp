// Streams of every thread count: byte-identical to one thread's in both coding modes, over the
// input formats the conversion splits into bands and the sizes the scalers handle; two streams
// coding at once on their own host threads; no thread left once a stream is closed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine/encoder.h"
#include "engine/user_choices.h"
#include "support/engine_fixture.h"
#include "support/process_threads.h"

using namespace qv;

namespace {

using Bytes = std::vector<uint8_t>;

struct Case {
    const char* name;
    int preset, tv, width, height, quality;
    int32_t mode;
    uint32_t fourcc;  // input format: FOURCC, or 0 for RGB24
};

// A frame of the input format from the fixture's I420 frame: packed 4:2:2 repeats the chroma
// rows, RGB24 mixes the planes into three bytes a pixel (bottom-up rows as bitmaps are).
Bytes frame_in_format(const Case& c, int t) {
    const Bytes i420 = qvtest::synthetic_frame(c.width, c.height, t);
    if (c.fourcc == FOURCC_I420) return i420;
    const int w = c.width, h = c.height, cw = (w + 1) / 2;
    const uint8_t* y = i420.data();
    const uint8_t* u = y + static_cast<size_t>(w) * h;
    const uint8_t* v = u + static_cast<size_t>(cw) * ((h + 1) / 2);
    Bytes f;
    if (c.fourcc == FOURCC_YUY2) {
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < cw; ++x) {
                const size_t ci = static_cast<size_t>(r / 2) * cw + x;
                f.insert(f.end(),
                         {y[r * w + 2 * x], u[ci], y[r * w + std::min(2 * x + 1, w - 1)], v[ci]});
            }
        return f;
    }
    for (int r = h - 1; r >= 0; --r)
        for (int x = 0; x < w; ++x) {
            const size_t ci = static_cast<size_t>(r / 2) * cw + x / 2;
            f.insert(f.end(), {y[r * w + x], static_cast<uint8_t>(u[ci] ^ y[r * w + x]), v[ci]});
        }
    return f;
}

void drain(Encoder* e, Bytes* out) {
    const uint8_t* data = nullptr;
    size_t length = 0;
    encoder_fetch_output(e, &data, &length);
    out->insert(out->end(), data, data + length);
}

Bytes encode(const Case& c, int threads, int frames) {
    qvtest::StreamSetup s = qvtest::make_setup(c.preset, c.tv, c.width, c.height, c.quality);
    const InputPictureHeader header{c.width, c.height, c.fourcc,
                                    c.fourcc == 0             ? 24
                                    : c.fourcc == FOURCC_YUY2 ? 16
                                                              : 12};
    Bytes out;
    if (encoder_set_input_format(&header, &s.settings) != 0) return out;
    Encoder* e = encoder_create();
    if (!e) return out;
    StreamOptions o;
    o.threads = threads;
    encoder_set_coding_mode(e, c.mode);
    encoder_set_stream_options(e, &o);
    if (encoder_open(e, &s.settings, &s.options) == 0) {
        for (int t = 0; t < frames; ++t) {
            const Bytes f = frame_in_format(c, t);
            if (encoder_encode_frame(e, &s.settings, f.data()) != 0) {
                out.clear();
                break;
            }
            drain(e, &out);
        }
        if (encoder_finish(e, &s.settings) == 0) drain(e, &out);
    }
    encoder_destroy(e);
    return out;
}

// Small pictures keep the suite quick; each has several macroblock rows for the wavefront. The
// DVD cases scale their input to the disc size (the fixed bands of compatible coding, the shape-
// keeping scaler of enhanced coding).
const Case CASES[] = {
    {"mpeg2_q9_enhanced_i420", PRESET_INDEX_MPEG2, TV_PAL, 192, 144, 9, CODING_ENHANCED,
     FOURCC_I420},
    {"mpeg2_q6_compatible_yuy2", PRESET_INDEX_MPEG2, TV_PAL, 176, 112, 6, CODING_COMPATIBLE,
     FOURCC_YUY2},
    {"mpeg1_q3_enhanced_rgb24", PRESET_INDEX_MPEG1, TV_NTSC, 160, 128, 3, CODING_ENHANCED, 0},
    {"mpeg2_q0_enhanced_rgb24", PRESET_INDEX_MPEG2, TV_NTSC, 144, 96, 0, CODING_ENHANCED, 0},
    {"dvd_q6_enhanced_scaled", PRESET_INDEX_DVD, TV_NTSC, 320, 240, 6, CODING_ENHANCED,
     FOURCC_I420},
    {"dvd_q9_compatible_scaled", PRESET_INDEX_DVD, TV_PAL, 352, 288, 9, CODING_COMPATIBLE,
     FOURCC_YUY2},
    {"qdvd_q6_compatible", PRESET_INDEX_QDVD, TV_NTSC, 720, 480, 6, CODING_COMPATIBLE, FOURCC_I420},
};

class ThreadIdentity : public testing::TestWithParam<Case> {};

TEST_P(ThreadIdentity, EveryCountCodesTheOneThreadStream) {
    const Case& c = GetParam();
    constexpr int FRAMES = 8;
    const Bytes one = encode(c, 1, FRAMES);
    ASSERT_GT(one.size(), 1000u);
    for (int threads : {2, 3, 8}) EXPECT_TRUE(encode(c, threads, FRAMES) == one) << threads;
}

INSTANTIATE_TEST_SUITE_P(Streams, ThreadIdentity, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

TEST(ThreadIdentity, TwoStreamsAtOnceEachWithWorkers) {
    const Case a = CASES[0], b = CASES[4];
    const Bytes a_alone = encode(a, 1, 6), b_alone = encode(b, 1, 6);
    const int before = qvtest::process_thread_count_at_rest();
    Bytes a_out, b_out;
    std::thread ta([&] { a_out = encode(a, 3, 6); });
    std::thread tb([&] { b_out = encode(b, 4, 6); });
    ta.join();
    tb.join();
    EXPECT_TRUE(a_out == a_alone);
    EXPECT_TRUE(b_out == b_alone);
    if (before >= 0) {
        EXPECT_EQ(qvtest::process_thread_count_settled(before), before);
    }
}

// Opening starts the workers and closing joins them, also when a stream is closed before its
// finish, or refused at open.
TEST(ThreadIdentity, OpenAndCloseLeaveNoThread) {
    const int before = qvtest::process_thread_count_at_rest();
    if (before < 0) GTEST_SKIP() << "no thread count on this platform";
    qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_MPEG2, TV_PAL, 96, 64, 6);
    Encoder* e = encoder_create();
    ASSERT_NE(e, nullptr);
    StreamOptions o;
    o.threads = 4;
    ASSERT_EQ(encoder_set_stream_options(e, &o), 0);
    const Bytes frame = qvtest::synthetic_frame(96, 64, 0);
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(encoder_open(e, &s.settings, &s.options), 0);
        EXPECT_EQ(qvtest::process_thread_count_settled(before + 3), before + 3);
        EXPECT_EQ(encoder_encode_frame(e, &s.settings, frame.data()), 0);
        encoder_close(e);
        EXPECT_EQ(qvtest::process_thread_count_settled(before), before);
    }
    encoder_set_message_callback(
        e, [](void*, const char*, const char*) {}, nullptr);
    EncoderSettings refused = s.settings;
    refused.user_gop_size = 0;
    EXPECT_EQ(encoder_open(e, &refused, &s.options), -1);
    EXPECT_EQ(qvtest::process_thread_count_settled(before), before);
    encoder_destroy(e);
}

TEST(ThreadIdentity, CountsOutsideTheRangeAreRefused) {
    Encoder* e = encoder_create();
    ASSERT_NE(e, nullptr);
    StreamOptions o;
    for (int32_t bad : {-1, MAX_STREAM_THREADS + 1}) {
        o.threads = bad;
        EXPECT_EQ(encoder_set_stream_options(e, &o), -1) << bad;
    }
    for (int32_t good : {0, 1, MAX_STREAM_THREADS}) {
        o.threads = good;
        EXPECT_EQ(encoder_set_stream_options(e, &o), 0) << good;
    }
    encoder_destroy(e);
}

}  // namespace
