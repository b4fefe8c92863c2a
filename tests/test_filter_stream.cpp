// The encoder in a real filter graph: the stream it delivers against the reference encoder's,
// frame-rate conversion by time stamps, and streams larger than one output buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "support/decoders.h"
#include "support/write_file.h"
#include "win_support/encoder_graph.h"
#include "win_support/failing_allocator.h"

namespace {

constexpr int W = 352, H = 240;

FrameSourceConfig pattern_source(int frames, FrameFormat format = FrameFormat::I420, int w = W,
                                 int h = H) {
    FrameSourceConfig c;
    c.format = format;
    c.width = w;
    c.height = h;
    c.frame_count = frames;
    c.frame = test_pattern_frames(w, h);
    return c;
}

// Start times given per sample; each lasts the given time.
std::function<SampleStamp(int)> stamps_of(std::vector<REFERENCE_TIME> starts,
                                          REFERENCE_TIME duration = PERIOD_2997) {
    return [starts, duration](int k) {
        SampleStamp s;
        s.start = starts[static_cast<size_t>(k)];
        s.stop = s.start + duration;
        return s;
    };
}

int count_pictures(const std::vector<uint8_t>& stream) {
    int n = 0;
    for (size_t i = 0; i + 3 < stream.size(); i++) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0) n++;
    }
    return n;
}

bool starts_with_code(const std::vector<uint8_t>& b, uint8_t code) {
    return b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == code;
}

// Every sample holds one whole picture with the headers before it; a sync point exactly where a
// sequence header or a closed GOP opens it; the first a discontinuity; the times are the
// pictures' display periods, each period once.
void expect_picture_samples(const std::vector<ReceivedSample>& samples, double rate) {
    std::vector<REFERENCE_TIME> starts;
    for (size_t k = 0; k < samples.size(); k++) {
        const ReceivedSample& r = samples[k];
        EXPECT_EQ(count_pictures(r.bytes), 1) << k;
        const bool sequence = starts_with_code(r.bytes, 0xB3);
        const bool gop = starts_with_code(r.bytes, 0xB8);
        EXPECT_TRUE(sequence || gop || starts_with_code(r.bytes, 0x00)) << k;
        const bool closed = gop && r.bytes.size() > 7 && (r.bytes[7] & 0x40);
        EXPECT_EQ(r.sync_point, sequence || closed) << k;
        EXPECT_EQ(r.discontinuity, k == 0) << k;
        EXPECT_FALSE(r.preroll) << k;
        EXPECT_EQ(r.time_result, S_OK) << k;
        const int64_t n = std::llround(static_cast<double>(r.start) * rate / 1e7);
        EXPECT_EQ(r.stop, std::llround(static_cast<double>(n + 1) * 1e7 / rate)) << k;
        starts.push_back(r.start);
    }
    std::sort(starts.begin(), starts.end());
    for (size_t n = 0; n < starts.size(); n++)
        EXPECT_EQ(starts[n], std::llround(static_cast<double>(n) * 1e7 / rate)) << n;
}

struct GraphRun {
    std::vector<ReceivedSample> samples;
    std::vector<uint8_t> stream;
    double encode_time = -1;
};

GraphRun encode(const FilterSettings& settings, const FrameSourceConfig& config) {
    GraphRun run;
    IBaseFilter* encoder = create_encoder();
    EXPECT_NE(encoder, nullptr);
    if (!encoder) return run;
    {
        EncoderGraph g(encoder, config);
        EXPECT_EQ(g.settings->SetSettings(&settings), S_OK);
        EXPECT_EQ(g.Connect(), S_OK);
        EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
        run.samples = g.sink->Samples();
        run.stream = g.sink->Stream();
        g.status->GetEncodeTime(&run.encode_time);
    }
    encoder->Release();
    return run;
}

std::vector<int> range_of(int first, int count) {
    std::vector<int> v;
    for (int i = 0; i < count; i++) v.push_back(first + i);
    return v;
}

struct PresetCase {
    int preset;
    int tv_system;
    int bit_rate;
};

class PresetStream : public testing::TestWithParam<PresetCase> {};

// One picture per sample: the stream is the reference encoder's, byte for byte.
TEST_P(PresetStream, EqualsReferenceEncoder) {
    const PresetCase p = GetParam();
    FilterSettings s = default_settings();
    s.preset = p.preset;
    s.tv_system = p.tv_system;
    s.bit_rate = p.bit_rate;
    s.width = W;
    s.height = H;
    s.frame_rate_code = p.tv_system == 1 ? 3 : 4;
    const REFERENCE_TIME period = p.tv_system == 1 ? 400000 : PERIOD_2997;
    constexpr int FRAMES = 14;
    FrameSourceConfig c = pattern_source(FRAMES);
    c.stamp = stamps_every(0, period);
    const GraphRun run = encode(s, c);
    ASSERT_FALSE(run.stream.empty());
    const std::vector<uint8_t> ref =
        reference_stream(s, FrameFormat::I420, W, H, range_of(0, FRAMES));
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(run.stream.size(), ref.size());
    EXPECT_TRUE(run.stream == ref);
    EXPECT_EQ(count_pictures(run.stream), FRAMES);
    // The independent decoders take it without complaint.
    QV_REQUIRE_PROGRAM("ffmpeg");
    QV_REQUIRE_PROGRAM("mpeg2dec");
    qvtest::TempDir dir;
    const std::string path = dir.file("graph.m2v");
    ASSERT_TRUE(qvtest::write_file(path, run.stream));
    const qvtest::DecodeResult ff = qvtest::decode_with_ffmpeg(path, dir);
    EXPECT_TRUE(ff.ok()) << ff.log << ff.error;
    EXPECT_EQ(ff.frames.size(), static_cast<size_t>(FRAMES));
    const qvtest::DecodeResult m2 = qvtest::decode_with_mpeg2dec(path, dir);
    EXPECT_TRUE(m2.ok()) << m2.log << m2.error;
    EXPECT_EQ(m2.frames.size(), static_cast<size_t>(FRAMES));
}

INSTANTIATE_TEST_SUITE_P(Presets, PresetStream,
                         testing::Values(PresetCase{0, 0, 4000000}, PresetCase{1, 0, 1150000},
                                         PresetCase{2, 0, 4000000}, PresetCase{3, 0, 2000000},
                                         PresetCase{4, 0, 6000000}, PresetCase{6, 0, 6000000},
                                         PresetCase{1, 1, 1150000}, PresetCase{4, 1, 6000000}));

// Every input format gives the reference encoder's stream of the same raw frames.
class FormatStream : public testing::TestWithParam<FrameFormat> {};

TEST_P(FormatStream, EqualsReferenceEncoder) {
    FilterSettings s = default_settings();
    s.width = W;
    s.height = H;
    constexpr int FRAMES = 6;
    FrameSourceConfig c = pattern_source(FRAMES, GetParam());
    c.stamp = stamps_every(0, PERIOD_2997);
    c.info2 = GetParam() == FrameFormat::YV12;  // one of them through VIDEOINFOHEADER2
    const GraphRun run = encode(s, c);
    ASSERT_FALSE(run.stream.empty());
    EXPECT_TRUE(run.stream == reference_stream(s, GetParam(), W, H, range_of(0, FRAMES)));
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatStream,
                         testing::Values(FrameFormat::YUY2, FrameFormat::UYVY, FrameFormat::YV12,
                                         FrameFormat::I420, FrameFormat::IYUV, FrameFormat::RGB24),
                         [](const testing::TestParamInfo<FrameFormat>& info) {
                             return std::string(frame_format_name(info.param));
                         });

// RGB24 of 350 x 239 is coded as 352 x 240: each row centred between black pixels, one black
// row after the 239 rows of the bitmap.
TEST(RgbPadding, OddSizeCentredWithBlackEdges) {
    constexpr int RW = 350, RH = 239, PW = 352, PH = 240, FRAMES = 4;
    FilterSettings s = default_settings();
    s.width = PW;
    s.height = PH;
    FrameSourceConfig c = pattern_source(FRAMES, FrameFormat::RGB24, RW, RH);
    c.stamp = stamps_every(0, PERIOD_2997);
    const GraphRun run = encode(s, c);
    std::vector<std::vector<uint8_t>> padded;
    const size_t src_stride = (RW * 3 + 3) & ~3, dst_stride = PW * 3;
    for (int k = 0; k < FRAMES; k++) {
        std::vector<uint8_t> rgb;
        convert_i420_frame(pattern_frame(RW, RH, k), RW, RH, FrameFormat::RGB24, &rgb);
        std::vector<uint8_t> frame(dst_stride * PH, 0);
        for (int y = 0; y < RH; y++) {
            std::memcpy(&frame[y * dst_stride + 3], &rgb[y * src_stride], RW * 3);
        }
        padded.push_back(std::move(frame));
    }
    ASSERT_FALSE(run.stream.empty());
    EXPECT_TRUE(run.stream == reference_stream_raw(s, FrameFormat::RGB24, PW, PH, padded));
}

// Input taller than 288 lines turns the deinterlacing blend on; 288 lines do not. (The blend
// acts on coded pictures taller than 288 lines: both are coded at 480.)
TEST(Deinterlace, ForcedAbove288Lines) {
    for (int h : {480, 288}) {
        FilterSettings s = default_settings();
        s.width = W;
        s.height = 480;
        FrameSourceConfig c = pattern_source(4, FrameFormat::I420, W, h);
        c.stamp = stamps_every(0, PERIOD_2997);
        const GraphRun run = encode(s, c);
        const std::vector<uint8_t> blended =
            reference_stream(s, FrameFormat::I420, W, h, range_of(0, 4), " --deinterlace");
        const std::vector<uint8_t> plain =
            reference_stream(s, FrameFormat::I420, W, h, range_of(0, 4));
        ASSERT_FALSE(blended.empty() || plain.empty());
        EXPECT_FALSE(blended == plain);
        EXPECT_TRUE(run.stream == (h > 288 ? blended : plain)) << h;
    }
}

// Frame-rate conversion by time stamps: which input frames become pictures, checked against
// the reference encoder given exactly those frames, and each sample's stamps and flags.
struct RateCase {
    const char* name;
    int frame_rate_code;
    std::vector<REFERENCE_TIME> starts;
    REFERENCE_TIME duration;
    std::vector<int> pictures;  // input frame of each picture, in order
};

class RateConversion : public testing::TestWithParam<RateCase> {};

std::vector<REFERENCE_TIME> starts_of(int n, REFERENCE_TIME (*start)(int)) {
    std::vector<REFERENCE_TIME> v;
    for (int k = 0; k < n; k++) v.push_back(start(k));
    return v;
}

TEST_P(RateConversion, PicturesFollowTheStamps) {
    const RateCase& rc = GetParam();
    FilterSettings s = default_settings();
    s.width = W;
    s.height = H;
    s.frame_rate_code = rc.frame_rate_code;
    const int n = static_cast<int>(rc.starts.size());
    FrameSourceConfig c = pattern_source(n);
    c.stamp = stamps_of(rc.starts, rc.duration);
    const GraphRun run = encode(s, c);
    EXPECT_TRUE(run.stream == reference_stream(s, FrameFormat::I420, W, H, rc.pictures));
    EXPECT_EQ(count_pictures(run.stream), static_cast<int>(rc.pictures.size()));
    // One sample per picture, whatever the input samples held.
    ASSERT_EQ(run.samples.size(), rc.pictures.size());
    const double rate = rc.frame_rate_code == 3 ? 25.0 : 30000.0 / 1001.0;
    expect_picture_samples(run.samples, rate);
    EXPECT_DOUBLE_EQ(run.encode_time, static_cast<double>(rc.pictures.size()) / rate);
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, RateConversion,
    testing::Values(
        // A frame is timed by its end: the first one, from 0, is a picture too.
        RateCase{"RoundedUp2997",
                 4,
                 starts_of(10, [](int k) { return k * REFERENCE_TIME{333667}; }),
                 333667,
                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        // The platform's AVI splitter truncates: floor(k x 333666.67).
        RateCase{"Truncated2997",
                 4,
                 starts_of(10, [](int k) { return k * REFERENCE_TIME{10000000} * 1001 / 30000; }),
                 333666,
                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        RateCase{"From25Into2997",
                 4,
                 starts_of(12, [](int k) { return k * REFERENCE_TIME{400000}; }),
                 400000,
                 {0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10, 10, 11}},
        RateCase{"From30Into25",
                 3,
                 starts_of(14, [](int k) { return k * REFERENCE_TIME{10000000} / 30; }),
                 333333,
                 {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 13}},
        // A stamp before the previous one counts as the previous one's.
        RateCase{"Backwards",
                 4,
                 {0, 333667, 667334, 333667, 1001001, 1334668},
                 333667,
                 {0, 1, 2, 4, 5}}),
    [](const testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

// Preroll samples are no frames for the conversion and give no pictures.
TEST(SampleKinds, PrerollSamplesGiveNoPictures) {
    FilterSettings s = default_settings();
    s.width = W;
    s.height = H;
    FrameSourceConfig c = pattern_source(8);
    c.stamp = stamps_every(0, PERIOD_2997);
    c.preroll = [](int k) { return k < 3; };
    const GraphRun run = encode(s, c);
    ASSERT_EQ(run.samples.size(), 8u);
    // Frame 3 ends at 4 periods: it stands for the four pictures due by then.
    EXPECT_TRUE(run.stream ==
                reference_stream(s, FrameFormat::I420, W, H, {3, 3, 3, 3, 4, 5, 6, 7}));
}

// A sample shorter than its frame is never read: it yields no picture, and the next frame
// catches up on the pictures due.
TEST(SampleKinds, ShortSamplesYieldNoPicture) {
    FilterSettings s = default_settings();
    s.width = W;
    s.height = H;
    FrameSourceConfig c = pattern_source(6);
    c.stamp = stamps_every(0, PERIOD_2997);
    const long full = static_cast<long>(frame_format_bytes(FrameFormat::I420, W, H));
    c.length = [full](int k) { return k == 2 ? 1000 : k == 4 ? full - 1 : full; };
    const GraphRun run = encode(s, c);
    EXPECT_EQ(run.samples.size(), 6u);
    EXPECT_TRUE(run.stream == reference_stream(s, FrameFormat::I420, W, H, {0, 1, 3, 3, 5, 5}));
}

// Noise pictures of MPEG-1 at a large size exceed the 1 MiB output buffer, as does the drain of
// the queued pictures: the stream still arrives whole, continued in further samples.
// A conforming picture never exceeds the decoder buffer (about 224 KiB), so a sample's output
// passes the 1 MiB delivery buffer when a late time stamp makes one input frame stand for many
// pictures: constant-rate coding pads each to its share of the rate.
TEST(LargeOutput, StreamContinuesInFurtherSamples) {
    constexpr int BW = 2048, BH = 1536, FRAMES = 3, REPEATS = 12;
    FilterSettings s = default_settings();
    s.width = BW;
    s.height = BH;
    s.bit_rate = 40000000;
    s.quality = 0;
    std::vector<std::vector<uint8_t>> noise;
    uint32_t state = 12345;
    for (int k = 0; k < FRAMES; k++) {
        std::vector<uint8_t> f(static_cast<size_t>(frame_format_bytes(FrameFormat::I420, BW, BH)));
        for (uint8_t& b : f) {
            state = state * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(state >> 24);
        }
        noise.push_back(std::move(f));
    }
    FrameSourceConfig c;
    c.width = BW;
    c.height = BH;
    c.frame_count = FRAMES;
    c.frame = [&noise](int k, std::vector<uint8_t>* f) {
        *f = noise[static_cast<size_t>(k)];
        return true;
    };
    // Frame 0 ends at time 0 and is due no picture, frame 1 is due REPEATS pictures, frame 2
    // one.
    c.stamp = [](int k) {
        const int64_t at[] = {-PERIOD_2997, (REPEATS - 1) * PERIOD_2997, REPEATS * PERIOD_2997};
        return SampleStamp{true, at[k], at[k] + PERIOD_2997};
    };
    const GraphRun run = encode(s, c);
    std::vector<std::vector<uint8_t>> coded(REPEATS, noise[1]);
    coded.push_back(noise[2]);
    EXPECT_TRUE(run.stream ==
                reference_stream_raw(s, FrameFormat::I420, BW, BH, coded, " --deinterlace"));
    // However many pictures one input sample stands for, each goes out in a sample of its own.
    EXPECT_EQ(run.samples.size(), static_cast<size_t>(REPEATS + 1));
    for (const ReceivedSample& r : run.samples) EXPECT_LE(r.bytes.size(), 1048576u);
    expect_picture_samples(run.samples, 30000.0 / 1001);
}

// Without a buffer for the drain, the last pictures are lost, but the end of the stream still
// reaches downstream and the graph completes.
TEST(LargeOutput, EndOfStreamPassesWithoutADrainBuffer) {
    constexpr int FRAMES = 6;
    FilterSettings s = default_settings();
    s.width = W;
    s.height = H;
    FrameSourceConfig c = pattern_source(FRAMES);
    c.stamp = stamps_every(0, PERIOD_2997);
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    // Buffers for the pictures that go out while streaming (I0, P3, B1) and one of the drain.
    constexpr int BUFFERS = 4;
    auto* allocator = new FailingAllocator(BUFFERS);
    {
        EncoderGraph g(encoder, c);
        g.sink->OfferAllocator(allocator);
        g.settings->SetSettings(&s);
        ASSERT_EQ(g.Connect(), S_OK);
        EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
        EXPECT_TRUE(g.sink->EndOfStreamSeen());
        EXPECT_EQ(g.sink->Samples().size(), static_cast<size_t>(BUFFERS));
        EXPECT_EQ(allocator->Refused(), 1);
        // What arrived is the reference stream's beginning.
        const std::vector<uint8_t> got = g.sink->Stream();
        const std::vector<uint8_t> ref =
            reference_stream(s, FrameFormat::I420, W, H, range_of(0, FRAMES));
        ASSERT_LT(got.size(), ref.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), ref.begin()));
    }
    allocator->Release();
    encoder->Release();
}

// Every filter codes on an engine stream of its own: a second encoder, with other settings,
// streams to completion while the first is held in mid-stream, and both streams are whole.
TEST(TwoInstances, EachStreamsOnItsOwnEngineStream) {
    HANDLE second_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    IBaseFilter* first = create_encoder();
    IBaseFilter* second = create_encoder();
    ASSERT_TRUE(first && second);
    FilterSettings s1 = default_settings();
    s1.width = W;
    s1.height = H;
    FilterSettings s2 = s1;
    s2.preset = 2;  // MPEG-2 syntax beside the first's MPEG-1
    s2.bit_rate = 2500000;
    s2.quality = 9;
    constexpr int FRAMES = 8, SECOND_FRAMES = 5;
    FrameSourceConfig c1 = pattern_source(FRAMES);
    c1.stamp = stamps_every(0, PERIOD_2997);
    auto pattern = test_pattern_frames(W, H);
    // The first source holds frame 3 back until the second graph has run.
    c1.frame = [&](int k, std::vector<uint8_t>* f) {
        if (k == 3) WaitForSingleObject(second_done, 30000);
        return pattern(k, f);
    };
    FrameSourceConfig c2 = pattern_source(SECOND_FRAMES);
    c2.stamp = stamps_every(0, PERIOD_2997);
    std::vector<uint8_t> first_stream, second_stream;
    {
        EncoderGraph g1(first, c1);
        EncoderGraph g2(second, c2);
        g1.settings->SetSettings(&s1);
        g2.settings->SetSettings(&s2);
        ASSERT_EQ(g1.Connect(), S_OK);
        ASSERT_EQ(g2.Connect(), S_OK);
        ASSERT_EQ(g1.Run(), S_OK);
        EXPECT_EQ(g2.RunToCompletion(), EC_COMPLETE);
        second_stream = g2.sink->Stream();
        SetEvent(second_done);
        EXPECT_TRUE(g1.sink->WaitForEndOfStream(60000));
        g1.Stop();
        first_stream = g1.sink->Stream();
    }
    EXPECT_TRUE(first_stream == reference_stream(s1, FrameFormat::I420, W, H, range_of(0, FRAMES)));
    EXPECT_TRUE(second_stream ==
                reference_stream(s2, FrameFormat::I420, W, H, range_of(0, SECOND_FRAMES)));
    first->Release();
    second->Release();
    CloseHandle(second_done);
}

}  // namespace
