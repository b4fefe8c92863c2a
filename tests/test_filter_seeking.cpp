// Seeking through the encoder: the graph's IMediaSeeking calls reach the source through the
// encoder's output pin, as through any transform filter.
#include <gtest/gtest.h>

#include "win_support/encoder_graph.h"
// After the platform headers it builds on.
#include <uuids.h>

namespace {

constexpr int W = 176, H = 120, FRAMES = 20;

TEST(Seeking, GraphCallsReachTheSource) {
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    {
        EncoderGraph g(encoder, periodic_pattern_source(FRAMES, W, H));
        // Unconnected, the output pin has no one to ask.
        IPin* out = find_pin(encoder, L"Output");
        IMediaSeeking* pin_seeking = nullptr;
        ASSERT_EQ(out->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pin_seeking)),
                  S_OK);
        LONGLONG duration = -1;
        EXPECT_EQ(pin_seeking->GetDuration(&duration), E_NOTIMPL);
        ASSERT_EQ(g.Connect(), S_OK);
        EXPECT_EQ(pin_seeking->GetDuration(&duration), S_OK);
        EXPECT_EQ(duration, FRAMES * g.source->Config().avg_time_per_frame);
        pin_seeking->Release();
        out->Release();

        IMediaSeeking* seeking = nullptr;
        ASSERT_EQ(g.graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)),
                  S_OK);
        duration = -1;
        EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
        EXPECT_EQ(duration, FRAMES * g.source->Config().avg_time_per_frame);
        DWORD caps = 0;
        EXPECT_EQ(seeking->GetCapabilities(&caps), S_OK);
        EXPECT_TRUE(caps & AM_SEEKING_CanSeekAbsolute);
        LONGLONG position = 5 * PERIOD_2997;
        EXPECT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                        AM_SEEKING_NoPositioning),
                  S_OK);
        seeking->Release();
        const SeekingCalls calls = g.source->Pin()->Seeking();
        EXPECT_GE(calls.get_duration, 2);
        EXPECT_GE(calls.get_capabilities, 1);
        EXPECT_GE(calls.set_positions, 1);
        EXPECT_EQ(calls.current, 5 * PERIOD_2997);
    }
    encoder->Release();
}

}  // namespace
