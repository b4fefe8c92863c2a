// The encoder's filter and pin interfaces as a graph uses them: enumeration, lookup, identity,
// connection rules and state, and stopping in the middle of a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/decoders.h"
#include "support/write_file.h"
#include "win_support/encoder_graph.h"

namespace {

// Sets the event a moment after it starts: the held source thread goes on once Stop began.
DWORD WINAPI release_later(void* event) {
    Sleep(100);
    SetEvent(static_cast<HANDLE>(event));
    return 0;
}

// QueryPinInfo hands out a reference to the owning filter, which is released here. The structure
// starts zeroed, so a failed query gives an empty name and nothing to release.
std::wstring pin_name(IPin* pin) {
    PIN_INFO info = {};
    pin->QueryPinInfo(&info);
    if (info.pFilter) info.pFilter->Release();
    return info.achName;
}

TEST(Pins, EnumerationInOrderWithSkipResetAndClone) {
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    IEnumPins* pins = nullptr;
    ASSERT_EQ(encoder->EnumPins(&pins), S_OK);
    IPin* got[3] = {};
    ULONG fetched = 0;
    // Asking for three when there are two returns S_FALSE yet still delivers both pins, each with
    // a reference to release.
    EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(pin_name(got[0]), L"Input");
    EXPECT_EQ(pin_name(got[1]), L"Output");
    PIN_DIRECTION dir;
    got[0]->QueryDirection(&dir);
    EXPECT_EQ(dir, PINDIR_INPUT);
    got[1]->QueryDirection(&dir);
    EXPECT_EQ(dir, PINDIR_OUTPUT);
    got[0]->Release();
    got[1]->Release();
    EXPECT_EQ(pins->Next(2, got, nullptr), E_INVALIDARG);  // a count without a place for it
    EXPECT_EQ(pins->Reset(), S_OK);
    // Reset goes back to position 0 and Skip moves to 1. The clone takes over that position, so
    // its first pin is the output, not the input.
    EXPECT_EQ(pins->Skip(1), S_OK);
    IEnumPins* clone = nullptr;
    ASSERT_EQ(pins->Clone(&clone), S_OK);
    // A null count is accepted here because just one pin is asked for; the request for two above
    // was refused.
    ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(pin_name(got[0]), L"Output");
    got[0]->Release();
    // The clone now stands at position 2, the end, so there is nothing left to skip.
    EXPECT_EQ(clone->Skip(1), S_FALSE);
    clone->Release();
    pins->Release();
    encoder->Release();
}

TEST(Pins, LookupIdentityAndNotImplementedCalls) {
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    IPin* pin = nullptr;
    EXPECT_EQ(encoder->FindPin(L"Other", &pin), VFW_E_NOT_FOUND);
    EXPECT_EQ(pin, nullptr);
    ASSERT_EQ(encoder->FindPin(L"Output", &pin), S_OK);
    LPWSTR id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    EXPECT_STREQ(id, L"Output");
    // QueryId allocates the string with the COM task allocator, and the caller frees it.
    CoTaskMemFree(id);
    ULONG n = 0;
    EXPECT_EQ(pin->QueryInternalConnections(nullptr, &n), E_NOTIMPL);
    EXPECT_EQ(pin->EndOfStream(), E_UNEXPECTED);  // an output pin takes no input calls
    // A deliberately invalid non-null pointer, never dereferenced: the null check below then
    // proves that ConnectedTo cleared it on failure.
    IPin* connected = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(pin->ConnectedTo(&connected), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(connected, nullptr);
    AM_MEDIA_TYPE mt;
    EXPECT_EQ(pin->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    // Disconnecting an unconnected pin is reported with S_FALSE, a success code and not an error.
    EXPECT_EQ(pin->Disconnect(), S_FALSE);
    // A pin answers for its filter: the same object's references.
    IUnknown* a = nullptr;
    pin->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    IPin* again = nullptr;
    a->QueryInterface(IID_IPin, reinterpret_cast<void**>(&again));
    EXPECT_EQ(again, pin);
    again->Release();
    a->Release();
    pin->Release();
    LPWSTR vendor = nullptr;
    EXPECT_EQ(encoder->QueryVendorInfo(&vendor), E_NOTIMPL);
    FILTER_STATE state;
    EXPECT_EQ(encoder->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    encoder->Release();
}

TEST(Pins, ConnectionRules) {
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    FrameSourceConfig c = periodic_pattern_source(1000, 352, 240);
    EncoderGraph g(encoder, c);
    ASSERT_EQ(g.graph->AddFilter(g.source, L"Source"), S_OK);
    ASSERT_EQ(g.graph->AddFilter(encoder, L"Encoder"), S_OK);
    ASSERT_EQ(g.graph->AddFilter(g.sink, L"Sink"), S_OK);
    IPin* encoderIn = find_pin(encoder, L"Input");
    IPin* encoderOut = find_pin(encoder, L"Output");
    IPin* sinkIn = find_pin(g.sink, L"Input");
    // The output's types follow from the input's: it cannot connect first.
    EXPECT_TRUE(FAILED(g.graph->ConnectDirect(encoderOut, sinkIn, nullptr)));
    ASSERT_EQ(g.graph->ConnectDirect(g.source->Pin(), encoderIn, nullptr), S_OK);
    ASSERT_EQ(g.graph->ConnectDirect(encoderOut, sinkIn, nullptr), S_OK);
    EXPECT_EQ(encoderOut->Connect(sinkIn, nullptr), VFW_E_ALREADY_CONNECTED);
    IPin* peer = nullptr;
    ASSERT_EQ(encoderOut->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, sinkIn);
    peer->Release();
    FILTER_INFO info = {};
    ASSERT_EQ(encoder->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Encoder");
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(g.graph));
    info.pGraph->Release();
    ASSERT_EQ(g.Run(), S_OK);
    EXPECT_EQ(encoderIn->Disconnect(), VFW_E_NOT_STOPPED);
    FILTER_STATE state;
    EXPECT_EQ(encoder->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_EQ(g.Stop(), S_OK);
    EXPECT_EQ(encoderIn->Disconnect(), S_OK);
    for (IPin* p : {encoderIn, encoderOut, sinkIn}) p->Release();
}

// Stopped in the middle of a stream, the encoder drops what it held, but what it delivered is
// whole pictures: a decodable stream, the reference stream's beginning. Started again, it makes
// a new stream from the beginning, the reference encoder's, ended cleanly by the end of stream.
TEST(States, StopMidStreamThenRestart) {
    constexpr int W = 352, H = 240, FRAMES = 12;
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool hold = true;
    FrameSourceConfig c;
    c.width = W;
    c.height = H;
    c.frame_count = FRAMES;
    auto pattern = test_pattern_frames(W, H);
    c.frame = [&](int k, std::vector<uint8_t>* f) {
        if (hold && k == 5) {
            SetEvent(reached);
            WaitForSingleObject(release, 30000);
        }
        return pattern(k, f);
    };
    c.stamp = stamps_every(0, PERIOD_2997);
    FilterSettings s = default_settings();
    s.width = W;
    s.height = H;
    std::vector<uint8_t> first, second;
    int delivered = 0;
    {
        EncoderGraph g(encoder, c);
        g.settings->SetSettings(&s);
        ASSERT_EQ(g.Connect(), S_OK);
        ASSERT_EQ(g.Run(), S_OK);
        ASSERT_EQ(WaitForSingleObject(reached, 30000), WAIT_OBJECT_0);
        // Stop waits for the source's thread, which is held.
        HANDLE stopper = CreateThread(nullptr, 0, release_later, release, 0, nullptr);
        EXPECT_EQ(g.Stop(), S_OK);
        WaitForSingleObject(stopper, INFINITE);
        CloseHandle(stopper);
        EXPECT_FALSE(g.sink->EndOfStreamSeen());
        first = g.sink->Stream();
        delivered = static_cast<int>(g.sink->Samples().size());
        g.sink->Clear();
        hold = false;
        ASSERT_EQ(g.RunToCompletion(), EC_COMPLETE);
        second = g.sink->Stream();
        // The new stream says so: its first sample is a discontinuity and a sync point, the
        // others neither.
        const std::vector<ReceivedSample> samples = g.sink->Samples();
        ASSERT_FALSE(samples.empty());
        EXPECT_TRUE(samples[0].discontinuity);
        EXPECT_TRUE(samples[0].sync_point);
        for (size_t k = 1; k < samples.size(); k++) EXPECT_FALSE(samples[k].discontinuity) << k;
    }
    std::vector<int> frames;
    for (int k = 0; k < FRAMES; k++) frames.push_back(k);
    const std::vector<uint8_t> ref = reference_stream(s, FrameFormat::I420, W, H, frames);
    EXPECT_TRUE(second == ref);
    ASSERT_GT(delivered, 0);
    ASSERT_LT(first.size(), ref.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), ref.begin()));
    QV_REQUIRE_PROGRAM("ffmpeg");
    qvtest::TempDir dir;
    const std::string path = dir.file("stopped.m1v");
    ASSERT_TRUE(qvtest::write_file(path, first));
    const qvtest::DecodeResult decoded = qvtest::decode_with_ffmpeg(path, dir);
    EXPECT_TRUE(decoded.ok()) << decoded.log << decoded.error;
    EXPECT_EQ(decoded.frames.size(), static_cast<size_t>(delivered));
    CloseHandle(reached);
    CloseHandle(release);
    encoder->Release();
}

}  // namespace
