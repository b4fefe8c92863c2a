// Media type negotiation of the encoder's pins: accepted input subtypes and format types,
// refusals, offered output types, the output allocator, and type checks while streaming.
#include <gtest/gtest.h>

// The platform's headers in the order they build on each other.
// clang-format off
#include <windows.h>
#include <strmif.h>
#include <amvideo.h>
#include <dvdmedia.h>
#include <uuids.h>
// clang-format on

#include <cstring>

#include "platform/dshow/fourcc_subtype.h"
#include "win_support/encoder_graph.h"

namespace {

// A source pin stand-in is not needed: ReceiveConnection takes any output pin.
struct Pins {
    IBaseFilter* encoder = create_encoder();
    IPin* input = encoder ? find_pin(encoder, L"Input") : nullptr;
    IPin* output = encoder ? find_pin(encoder, L"Output") : nullptr;
    FrameSourceConfig config;
    FrameSourceFilter* source = nullptr;

    Pins() {
        config.width = 352;
        config.height = 240;
        source = new FrameSourceFilter(config);
        source->AddRef();
    }
    ~Pins() {
        if (input) input->Release();
        if (output) output->Release();
        if (encoder) encoder->Release();
        source->Release();
    }
    // Offers the type to the encoder's input as an upstream pin would.
    HRESULT Offer(const AM_MEDIA_TYPE* mt) {
        const HRESULT hr = input->ReceiveConnection(source->Pin(), mt);
        if (SUCCEEDED(hr)) input->Disconnect();
        return hr;
    }
};

CMediaType video_type(FrameFormat format, int w, int h, bool info2 = false) {
    CMediaType mt;
    frame_format_media_type(format, w, h, info2, 333667, &mt);
    return mt;
}

BITMAPINFOHEADER* header_of(CMediaType* mt) {
    const ULONG offset = IsEqualGUID(*mt->FormatType(), FORMAT_VideoInfo2) ? 72 : 48;
    return reinterpret_cast<BITMAPINFOHEADER*>(mt->Format() + offset);
}

TEST(InputTypes, EverySubtypeAndBothFormatTypesAccepted) {
    Pins p;
    ASSERT_NE(p.input, nullptr);
    for (FrameFormat f : {FrameFormat::YUY2, FrameFormat::UYVY, FrameFormat::YV12,
                          FrameFormat::I420, FrameFormat::IYUV, FrameFormat::RGB24}) {
        for (bool info2 : {false, true}) {
            CMediaType mt = video_type(f, 352, 240, info2);
            EXPECT_EQ(p.Offer(&mt), S_OK) << frame_format_name(f) << " info2 " << info2;
            EXPECT_EQ(p.input->QueryAccept(&mt), S_OK);
        }
    }
}

// Every refused type, whatever the reason, is VFW_E_TYPE_NOT_ACCEPTED to the connecting pin.
TEST(InputTypes, RefusalsAreTypeNotAccepted) {
    Pins p;
    ASSERT_NE(p.input, nullptr);
    CMediaType rgb32 = video_type(FrameFormat::RGB24, 352, 240);
    rgb32.SetSubtype(&MEDIASUBTYPE_RGB32);
    header_of(&rgb32)->biBitCount = 32;
    EXPECT_EQ(p.Offer(&rgb32), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(p.input->QueryAccept(&rgb32), S_FALSE);

    CMediaType mpeg = video_type(FrameFormat::I420, 352, 240);
    mpeg.SetFormatType(&FORMAT_MPEGVideo);
    EXPECT_EQ(p.Offer(&mpeg), VFW_E_TYPE_NOT_ACCEPTED);

    CMediaType missing = video_type(FrameFormat::YUY2, 352, 240);
    missing.ResetFormatBuffer();
    EXPECT_EQ(p.Offer(&missing), VFW_E_TYPE_NOT_ACCEPTED);

    CMediaType truncated = video_type(FrameFormat::YUY2, 352, 240, true);
    truncated.ReallocFormatBuffer(80);  // ends inside the bitmap header
    EXPECT_EQ(p.Offer(&truncated), VFW_E_TYPE_NOT_ACCEPTED);

    for (auto [w, h] : {std::pair{0, 240}, std::pair{352, 0}}) {
        CMediaType zero = video_type(FrameFormat::I420, w, h);
        EXPECT_EQ(p.Offer(&zero), VFW_E_TYPE_NOT_ACCEPTED) << w << "x" << h;
        EXPECT_EQ(p.input->QueryAccept(&zero), S_FALSE);
    }
    // The major type is not looked at.
    CMediaType other_major = video_type(FrameFormat::I420, 352, 240);
    other_major.SetType(&MEDIATYPE_Stream);
    EXPECT_EQ(p.Offer(&other_major), S_OK);
}

// The two video types, then the elementary stream as a byte stream; each filled with the
// stream's size, frame time, aspect, bit rate and sequence header, samples of varying size.
TEST(OutputTypes, ThreeFilledTypesOnceTheInputIsConnected) {
    Pins p;
    ASSERT_NE(p.output, nullptr);
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(p.output->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* got[4] = {};
    ULONG fetched = 9;
    EXPECT_EQ(types->Next(4, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);  // nothing to offer without an input type
    types->Release();

    CMediaType in = video_type(FrameFormat::YUY2, 352, 240);
    ASSERT_EQ(p.input->ReceiveConnection(p.source->Pin(), &in), S_OK);
    ASSERT_EQ(p.output->EnumMediaTypes(&types), S_OK);
    EXPECT_EQ(types->Next(4, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);  // position 3 is past the end
    types->Release();
    struct Expected {
        const GUID* major;
        const GUID* subtype;
        const GUID* format;
    } expected[3] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO, &FORMAT_MPEG2Video},
                     {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Video, &FORMAT_MPEGVideo},
                     // The default preset is MPEG-1: the stream type is of its syntax.
                     {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Video, &FORMAT_MPEGVideo}};
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(IsEqualGUID(got[i]->majortype, *expected[i].major)) << i;
        EXPECT_TRUE(IsEqualGUID(got[i]->subtype, *expected[i].subtype)) << i;
        EXPECT_TRUE(IsEqualGUID(got[i]->formattype, *expected[i].format)) << i;
        EXPECT_TRUE(got[i]->bTemporalCompression);
        EXPECT_FALSE(got[i]->bFixedSizeSamples);
        EXPECT_EQ(got[i]->lSampleSize, 0u);
        const VIDEOINFOHEADER* v = reinterpret_cast<const VIDEOINFOHEADER*>(got[i]->pbFormat);
        const BYTE* header = nullptr;
        DWORD header_bytes = 0;
        if (IsEqualGUID(got[i]->formattype, FORMAT_MPEG2Video)) {
            ASSERT_GE(got[i]->cbFormat, sizeof(MPEG2VIDEOINFO));
            const auto* m2 = reinterpret_cast<const MPEG2VIDEOINFO*>(got[i]->pbFormat);
            EXPECT_EQ(m2->hdr.AvgTimePerFrame, 333667);
            EXPECT_EQ(m2->hdr.dwBitRate, 4000000u);
            EXPECT_EQ(m2->hdr.bmiHeader.biWidth, 720);
            EXPECT_EQ(m2->hdr.bmiHeader.biHeight, 480);
            // Square samples at 720 x 480 (the default aspect 1:1).
            EXPECT_EQ(m2->hdr.dwPictAspectRatioX, 3u);
            EXPECT_EQ(m2->hdr.dwPictAspectRatioY, 2u);
            EXPECT_EQ(m2->dwProfile, 0u);  // MPEG-1 syntax has none
            header = reinterpret_cast<const BYTE*>(m2->dwSequenceHeader);
            header_bytes = m2->cbSequenceHeader;
            EXPECT_GE(got[i]->cbFormat, offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + header_bytes);
        } else {
            ASSERT_GE(got[i]->cbFormat, sizeof(MPEG1VIDEOINFO));
            const auto* m1 = reinterpret_cast<const MPEG1VIDEOINFO*>(got[i]->pbFormat);
            EXPECT_EQ(v->AvgTimePerFrame, 333667);
            EXPECT_EQ(v->dwBitRate, 4000000u);
            EXPECT_EQ(v->bmiHeader.biWidth, 720);
            EXPECT_EQ(v->bmiHeader.biHeight, 480);
            header = m1->bSequenceHeader;
            header_bytes = m1->cbSequenceHeader;
            EXPECT_GE(got[i]->cbFormat, offsetof(MPEG1VIDEOINFO, bSequenceHeader) + header_bytes);
        }
        // The sequence header the stream starts with: 720 x 480, 29.97, 4 Mbit/s.
        ASSERT_GE(header_bytes, 12u);
        const uint8_t start[] = {0,        0, 1, 0xB3, 720 >> 4, ((720 & 15) << 4) | (480 >> 8),
                                 480 & 255};
        EXPECT_EQ(std::memcmp(header, start, sizeof start), 0);
        EXPECT_EQ(header[7] & 15, 4);  // frame_rate_code
        DeleteMediaType(got[i]);
    }
    p.input->Disconnect();
}

// An MPEG-2 preset: the profile and level of its sequence extension, 16:9 as set.
TEST(OutputTypes, Mpeg2TypeCarriesProfileLevelAndAspect) {
    Pins p;
    ASSERT_NE(p.output, nullptr);
    IEncoderSettings* settings = nullptr;
    p.encoder->QueryInterface(IID_IEncoderSettings, reinterpret_cast<void**>(&settings));
    ASSERT_NE(settings, nullptr);
    FilterSettings s = default_settings();
    s.preset = 4;  // DVD
    s.aspect = 2;
    settings->SetSettings(&s);
    settings->Release();
    CMediaType in = video_type(FrameFormat::YUY2, 720, 480);
    ASSERT_EQ(p.input->ReceiveConnection(p.source->Pin(), &in), S_OK);
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(p.output->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* got[3] = {};
    ULONG fetched = 0;
    types->Next(3, got, &fetched);
    types->Release();
    ASSERT_EQ(fetched, 3u);
    for (int i : {0, 2}) {
        ASSERT_TRUE(IsEqualGUID(got[i]->formattype, FORMAT_MPEG2Video)) << i;
        EXPECT_TRUE(IsEqualGUID(got[i]->subtype, MEDIASUBTYPE_MPEG2_VIDEO)) << i;
        const auto* m2 = reinterpret_cast<const MPEG2VIDEOINFO*>(got[i]->pbFormat);
        EXPECT_EQ(m2->dwProfile, 2u);  // Main
        EXPECT_EQ(m2->dwLevel, 2u);    // Main
        EXPECT_EQ(m2->hdr.dwPictAspectRatioX, 16u);
        EXPECT_EQ(m2->hdr.dwPictAspectRatioY, 9u);
        EXPECT_GT(m2->cbSequenceHeader, 12u);  // with its extension
    }
    for (AM_MEDIA_TYPE* t : got) DeleteMediaType(t);
    p.input->Disconnect();
}

// The sink takes one subtype only; the output connects with whichever of the two it takes,
// and the allocator holds one buffer of 1 MiB.
TEST(OutputTypes, ConnectsWithEitherTypeAndOneMegabyteBuffer) {
    for (const GUID* subtype : {&MEDIASUBTYPE_MPEG2_VIDEO, &MEDIASUBTYPE_MPEG1Video}) {
        IBaseFilter* encoder = create_encoder();
        ASSERT_NE(encoder, nullptr);
        FrameSourceConfig c;
        c.width = 352;
        c.height = 240;
        EncoderGraph g(encoder, c, *subtype);
        ASSERT_EQ(g.Connect(), S_OK);
        IPin* out = find_pin(encoder, L"Output");
        AM_MEDIA_TYPE mt = {};
        ASSERT_EQ(out->ConnectionMediaType(&mt), S_OK);
        EXPECT_TRUE(IsEqualGUID(mt.subtype, *subtype));
        FreeMediaType(mt);
        out->Release();
        ALLOCATOR_PROPERTIES props = g.sink->AllocatorProperties();
        EXPECT_EQ(props.cBuffers, 1);
        EXPECT_EQ(props.cbBuffer, 1048576);
        encoder->Release();
    }
}

// While streaming, checking another type (QueryAccept) changes nothing in the running stream:
// a type of another size is refused, the stream stays the reference encoder's.
TEST(StreamingTypes, ChecksDuringStreamingLeaveTheRunningHeaders) {
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    constexpr int FRAMES = 10;
    FrameSourceConfig c;
    c.width = 352;
    c.height = 240;
    c.frame_count = FRAMES;
    c.frame = test_pattern_frames(352, 240);
    c.stamp = stamps_every(0, PERIOD_2997);
    IPin* input = find_pin(encoder, L"Input");
    HRESULT during_bigger = E_FAIL, during_rgb = E_FAIL, during_same = E_FAIL;
    // Sample 3 is pushed after the checks below ran on the streaming thread.
    c.preroll = [&](int k) {
        if (k == 3) {
            CMediaType bigger = video_type(FrameFormat::I420, 704, 480);
            CMediaType rgb = video_type(FrameFormat::RGB24, 352, 240);
            CMediaType same = video_type(FrameFormat::I420, 352, 240, true);
            during_bigger = input->QueryAccept(&bigger);
            during_rgb = input->QueryAccept(&rgb);
            during_same = input->QueryAccept(&same);
        }
        return false;
    };
    FilterSettings s = default_settings();
    s.width = 352;
    s.height = 240;
    std::vector<uint8_t> stream;
    {
        EncoderGraph g(encoder, c);
        g.settings->SetSettings(&s);
        ASSERT_EQ(g.Connect(), S_OK);
        EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
        stream = g.sink->Stream();
    }
    EXPECT_EQ(during_bigger, S_FALSE);
    EXPECT_EQ(during_rgb, S_FALSE);
    EXPECT_EQ(during_same, S_OK);
    std::vector<int> frames;
    for (int k = 0; k < FRAMES; k++) frames.push_back(k);
    EXPECT_TRUE(stream == reference_stream(s, FrameFormat::I420, 352, 240, frames));
    input->Release();
    encoder->Release();
}

// A sample carrying a type of another size is refused; the graph reports the error.
TEST(StreamingTypes, DynamicChangeOfSizeRefused) {
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    FrameSourceConfig c;
    c.width = 352;
    c.height = 240;
    c.frame_count = 6;
    c.frame = test_pattern_frames(352, 240);
    c.type_change = [](int k, CMediaType* mt) {
        if (k != 2) return false;
        *mt = video_type(FrameFormat::I420, 176, 120);
        return true;
    };
    EncoderGraph g(encoder, c);
    ASSERT_EQ(g.Connect(), S_OK);
    const long code = g.RunToCompletion(2000);
    EXPECT_NE(code, EC_COMPLETE);
    EXPECT_EQ(g.source->Pin()->SamplesDelivered(), 2);
    EXPECT_EQ(g.source->Pin()->LastDeliveryResult(), VFW_E_INVALIDMEDIATYPE);
    encoder->Release();
}

// Flushes and segments go downstream; end of stream only while streaming; quality notices
// go upstream, and are refused cleanly when there is no upstream pin.
TEST(StreamControls, PassedDownstreamAndUpstream) {
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    IPin* output = find_pin(encoder, L"Output");
    IQualityControl* quality = nullptr;
    ASSERT_EQ(output->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&quality)),
              S_OK);
    Quality q = {Famine, 500, -10000, 0};
    EXPECT_EQ(quality->Notify(encoder, q), VFW_E_NOT_FOUND);
    {
        FrameSourceConfig c;
        c.width = 352;
        c.height = 240;
        EncoderGraph g(encoder, c);
        ASSERT_EQ(g.Connect(), S_OK);
        IPin* input = find_pin(encoder, L"Input");
        EXPECT_EQ(input->NewSegment(1000, 90000000, 1.5), S_OK);
        EXPECT_EQ(input->BeginFlush(), S_OK);
        EXPECT_EQ(input->EndFlush(), S_OK);
        EXPECT_EQ(input->EndOfStream(), VFW_E_WRONG_STATE);  // stopped
        const StreamControls seen = g.sink->Controls();
        EXPECT_EQ(seen.new_segment, 1);
        EXPECT_EQ(seen.segment_start, 1000);
        EXPECT_EQ(seen.segment_stop, 90000000);
        EXPECT_EQ(seen.segment_rate, 1.5);
        EXPECT_EQ(seen.begin_flush, 1);
        EXPECT_EQ(seen.end_flush, 1);
        EXPECT_FALSE(g.sink->EndOfStreamSeen());
        // The source takes the notice.
        EXPECT_EQ(quality->Notify(encoder, q), S_OK);
        input->Release();
    }
    quality->Release();
    output->Release();
    encoder->Release();
}

}  // namespace
