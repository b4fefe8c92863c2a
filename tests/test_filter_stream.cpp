// The encoder in a real filter graph: the stream it delivers against the reference encoder's,
// frame-rate conversion by time stamps, and streams larger than one output buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "win_support/encoder_graph.h"

namespace {

constexpr REFERENCE_TIME PERIOD_2997 = 333667;  // one frame at 29.97, rounded up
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

// Start times given per sample; each lasts one 29.97 period.
std::function<SampleStamp(int)> stamps_of(std::vector<REFERENCE_TIME> starts) {
    return [starts](int k) {
        SampleStamp s;
        s.start = starts[static_cast<size_t>(k)];
        s.stop = s.start + PERIOD_2997;
        return s;
    };
}

std::function<SampleStamp(int)> stamps_every(REFERENCE_TIME first, REFERENCE_TIME step) {
    return [first, step](int k) {
        SampleStamp s;
        s.start = first + k * step;
        s.stop = s.start + step;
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
    c.stamp = stamps_every(period, period);
    const GraphRun run = encode(s, c);
    ASSERT_FALSE(run.stream.empty());
    const std::vector<uint8_t> ref = reference_stream(s, FrameFormat::I420, W, H, range_of(0, FRAMES));
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(run.stream.size(), ref.size());
    EXPECT_TRUE(run.stream == ref);
    EXPECT_EQ(count_pictures(run.stream), FRAMES);
}

INSTANTIATE_TEST_SUITE_P(Presets, PresetStream,
                         testing::Values(PresetCase{0, 0, 4000000}, PresetCase{1, 0, 1150000},
                                         PresetCase{2, 0, 4000000}, PresetCase{3, 0, 2000000},
                                         PresetCase{4, 0, 6000000}, PresetCase{6, 0, 6000000},
                                         PresetCase{1, 1, 1150000}, PresetCase{4, 1, 6000000}));

}  // namespace
