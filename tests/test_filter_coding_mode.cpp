// The filter's coding-mode interface: lookup, values, refusals, and the mode reaching the stream
// of a real graph (compatible by default, enhanced on request, each the reference encoder's).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "support/decoders.h"
#include "support/write_file.h"
#include "win_support/encoder_graph.h"
// After the platform headers it builds on.
#include <dvdmedia.h>

namespace {

constexpr int W = 352, H = 240;
constexpr int FRAMES = 14;

// Returns a reference the caller must release, or null when the filter does not offer the
// interface.
IEncoderCodingMode* coding_mode_of(IBaseFilter* encoder) {
    void* p = nullptr;
    if (FAILED(encoder->QueryInterface(IID_IEncoderCodingMode, &p))) return nullptr;
    return static_cast<IEncoderCodingMode*>(p);
}

TEST(CodingMode, InterfaceDefaultsToCompatibleAndRefusesUnknownModes) {
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    IEncoderCodingMode* mode = coding_mode_of(encoder);
    ASSERT_NE(mode, nullptr);
    // The same object as the filter's other interfaces.
    void* settings = nullptr;
    ASSERT_EQ(mode->QueryInterface(IID_IEncoderSettings, &settings), S_OK);
    // The successful query added a reference, which has to be given back here.
    static_cast<IUnknown*>(settings)->Release();

    // Starts at a value the filter refuses as a mode, so a call that writes nothing cannot pass
    // for the default.
    int32_t value = -1;
    EXPECT_EQ(mode->GetCodingMode(&value), S_OK);
    EXPECT_EQ(value, QV_CODING_COMPATIBLE);
    // S_FALSE still counts as a success for SUCCEEDED, so the exact code is compared.
    EXPECT_EQ(mode->GetCodingMode(nullptr), S_FALSE);
    EXPECT_EQ(mode->SetCodingMode(QV_CODING_ENHANCED), S_OK);
    EXPECT_EQ(mode->GetCodingMode(&value), S_OK);
    EXPECT_EQ(value, QV_CODING_ENHANCED);
    // The non-default mode is in force before the loop. A refusal that fell back to the default
    // would therefore show up as well as one that stored the bad value.
    for (int32_t bad : {-1, 2, 0x7fffffff}) {
        EXPECT_EQ(mode->SetCodingMode(bad), E_INVALIDARG) << bad;
        EXPECT_EQ(mode->GetCodingMode(&value), S_OK);
        EXPECT_EQ(value, QV_CODING_ENHANCED) << "changed by " << bad;
    }
    EXPECT_EQ(mode->SetCodingMode(QV_CODING_COMPATIBLE), S_OK);
    EXPECT_EQ(mode->GetCodingMode(&value), S_OK);
    EXPECT_EQ(value, QV_CODING_COMPATIBLE);
    mode->Release();
    encoder->Release();
}

// Encodes the source through a graph with the filter in the given mode (none: the default).
std::vector<uint8_t> graph_stream(const FilterSettings& s, const int32_t* mode,
                                  const FrameSourceConfig& c) {
    std::vector<uint8_t> stream;
    IBaseFilter* encoder = create_encoder();
    EXPECT_NE(encoder, nullptr);
    if (!encoder) return stream;
    if (mode) {
        IEncoderCodingMode* m = coding_mode_of(encoder);
        EXPECT_NE(m, nullptr);
        if (m) {
            EXPECT_EQ(m->SetCodingMode(*mode), S_OK);
            m->Release();
        }
    }
    {
        EncoderGraph g(encoder, c);
        EXPECT_EQ(g.settings->SetSettings(&s), S_OK);
        EXPECT_EQ(g.Connect(), S_OK);
        EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
        stream = g.sink->Stream();
    }
    encoder->Release();
    return stream;
}

// The moving test pattern through a graph.
std::vector<uint8_t> graph_stream(const FilterSettings& s, const int32_t* mode) {
    return graph_stream(s, mode, periodic_pattern_source(FRAMES, W, H));
}

std::vector<int> first_frames() {
    std::vector<int> v;
    for (int k = 0; k < FRAMES; ++k) v.push_back(k);
    return v;
}

TEST(CodingMode, GraphStreamsFollowTheModeAndDecode) {
    FilterSettings s = default_settings();
    s.preset = 2;  // MPEG2
    s.width = W;
    s.height = H;
    s.frame_rate_code = 4;
    s.bit_rate = 1000000;
    const std::vector<uint8_t> by_default = graph_stream(s, nullptr);
    const int32_t compatible = QV_CODING_COMPATIBLE, enhanced = QV_CODING_ENHANCED;
    const std::vector<uint8_t> compatible_stream = graph_stream(s, &compatible);
    const std::vector<uint8_t> enhanced_stream = graph_stream(s, &enhanced);
    ASSERT_FALSE(by_default.empty());
    ASSERT_FALSE(enhanced_stream.empty());
    EXPECT_TRUE(by_default == compatible_stream);
    EXPECT_TRUE(by_default ==
                reference_stream(s, FrameFormat::I420, W, H, first_frames(), " --mode compatible"));
    EXPECT_FALSE(enhanced_stream == by_default);
    EXPECT_TRUE(enhanced_stream ==
                reference_stream(s, FrameFormat::I420, W, H, first_frames(), " --mode enhanced"));

    QV_REQUIRE_PROGRAM("ffmpeg");
    QV_REQUIRE_PROGRAM("mpeg2dec");
    qvtest::TempDir dir;
    const std::string path = dir.file("enhanced.m2v");
    ASSERT_TRUE(qvtest::write_file(path, enhanced_stream));
    const qvtest::DecodeResult ff = qvtest::decode_with_ffmpeg(path, dir);
    EXPECT_TRUE(ff.ok()) << ff.log << ff.error;
    EXPECT_EQ(ff.frames.size(), static_cast<size_t>(FRAMES));
    const qvtest::DecodeResult m2 = qvtest::decode_with_mpeg2dec(path, dir);
    EXPECT_TRUE(m2.ok()) << m2.log << m2.error;
    EXPECT_EQ(m2.frames.size(), static_cast<size_t>(FRAMES));
}

// Enhanced coding takes the field order from a VIDEOINFOHEADER2 input's interlace flags: an
// interlaced sequence, top field first as flagged; progressive input stays progressive.
// Compatible coding reads none of it.
TEST(CodingMode, EnhancedFieldOrderFromTheInputType) {
    struct Case {
        DWORD flags;
        int32_t mode;
        int progressive_sequence;
    } cases[] = {{AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First, QV_CODING_ENHANCED, 0},
                 {0, QV_CODING_ENHANCED, 1},
                 {AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First, QV_CODING_COMPATIBLE, -1}};
    std::vector<uint8_t> compatible_progressive;
    for (const Case& c : cases) {
        FilterSettings s = default_settings();
        s.preset = 4;  // DVD
        FrameSourceConfig config = periodic_pattern_source(4, 720, 480);
        config.info2 = true;
        config.interlace_flags = c.flags;
        const std::vector<uint8_t> stream = graph_stream(s, &c.mode, config);
        // The sequence extension's progressive_sequence and the first picture coding
        // extension's top_field_first.
        int progressive = -1, top_first = -1;
        for (size_t p = 0; p + 8 < stream.size(); p++) {
            if (stream[p] || stream[p + 1] || stream[p + 2] != 1 || stream[p + 3] != 0xB5) continue;
            const int id = stream[p + 4] >> 4;
            if (id == 1 && progressive < 0) progressive = (stream[p + 5] >> 3) & 1;
            if (id == 8 && top_first < 0) top_first = stream[p + 7] >> 7;
        }
        if (c.progressive_sequence >= 0) {
            EXPECT_EQ(progressive, c.progressive_sequence) << c.flags;
            if (c.progressive_sequence == 0) EXPECT_EQ(top_first, 1);
        } else {
            // Compatible: as the reference encoder codes the frames, whatever the flags say.
            std::vector<int> frames = {0, 1, 2, 3};
            EXPECT_TRUE(stream ==
                        reference_stream(s, FrameFormat::I420, 720, 480, frames, " --deinterlace"));
        }
    }
}

// Each picture's top_field_first and progressive_frame (from its coding extension) in display
// order: 'T' top first, 'B' bottom first, 'P' a progressive frame.
std::string field_orders_in_display_order(const std::vector<uint8_t>& stream) {
    std::string orders;
    int64_t gop_base = 0, gop_pictures = 0, display = -1;
    for (size_t p = 0; p + 9 < stream.size(); p++) {
        if (stream[p] || stream[p + 1] || stream[p + 2] != 1) continue;
        const uint8_t code = stream[p + 3];
        if (code == 0xB8) {
            gop_base += gop_pictures;
            gop_pictures = 0;
        } else if (code == 0) {
            display = gop_base + ((stream[p + 4] << 2) | (stream[p + 5] >> 6));
            gop_pictures++;
        } else if (code == 0xB5 && (stream[p + 4] >> 4) == 8 && display >= 0) {
            if (orders.size() <= static_cast<size_t>(display))
                orders.resize(static_cast<size_t>(display) + 1, '?');
            const bool top = stream[p + 7] >> 7, progressive = stream[p + 8] >> 7;
            orders[static_cast<size_t>(display)] = progressive ? 'P' : top ? 'T' : 'B';
        }
    }
    return orders;
}

// Enhanced coding takes each frame's field order from its sample's flags where the interlaced
// input type says they are per sample (bob or weave): field 1 first is top first, a woven frame
// progressive. A type of one display mode keeps its own order whatever the samples say, and
// compatible coding reads none of it.
TEST(CodingMode, EnhancedFieldOrderFromSampleFlags) {
    constexpr DWORD FIELD1FIRST = 0x4, WEAVE = 0x8;  // AM_VIDEO_FLAG_ values
    const DWORD sample_flags[] = {FIELD1FIRST, 0, WEAVE, FIELD1FIRST, 0, FIELD1FIRST | WEAVE};
    constexpr int N = 6;
    const DWORD per_sample = AMINTERLACE_IsInterlaced | AMINTERLACE_FieldPatBothRegular |
                             AMINTERLACE_DisplayModeBobOrWeave;
    const DWORD bob_only = AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First;
    struct Case {
        DWORD type_flags;
        int32_t mode;
        const char* orders;  // null: the compatible reference stream
    } cases[] = {{per_sample, QV_CODING_ENHANCED, "TBPTBP"},
                 {per_sample | AMINTERLACE_Field1First, QV_CODING_ENHANCED, "TBPTBP"},
                 {bob_only, QV_CODING_ENHANCED, "TTTTTT"},
                 {per_sample, QV_CODING_COMPATIBLE, nullptr}};
    for (const Case& c : cases) {
        FilterSettings s = default_settings();
        s.preset = 4;  // DVD
        FrameSourceConfig config = periodic_pattern_source(N, 720, 480);
        config.info2 = true;
        config.interlace_flags = c.type_flags;
        config.type_flags = [&sample_flags](int k) { return sample_flags[k]; };
        const std::vector<uint8_t> stream = graph_stream(s, &c.mode, config);
        if (c.orders) {
            EXPECT_EQ(field_orders_in_display_order(stream), c.orders) << c.type_flags;
        } else {
            std::vector<int> frames = {0, 1, 2, 3, 4, 5};
            EXPECT_TRUE(stream ==
                        reference_stream(s, FrameFormat::I420, 720, 480, frames, " --deinterlace"));
        }
    }
}

REFERENCE_TIME latest_stop(const std::vector<ReceivedSample>& samples) {
    REFERENCE_TIME stop = 0;
    for (const ReceivedSample& r : samples)
        if (r.time_result == S_OK && r.stop > stop) stop = r.stop;
    return stop;
}

// The video samples of a pulldown stream, in display order: contiguous from 0, each picture
// shown for three fields then two in turn (NTSC fields of 1001/60000 s), the last ending at the
// encoded time.
void expect_pulldown_sample_times(const std::vector<ReceivedSample>& samples, int pictures,
                                  double seconds) {
    std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times;
    for (const ReceivedSample& r : samples)
        if (r.time_result == S_OK) times.emplace_back(r.start, r.stop);
    ASSERT_EQ(times.size(), static_cast<size_t>(pictures));
    std::sort(times.begin(), times.end());
    const double field = 1e7 * 1001.0 / 60000;
    REFERENCE_TIME expected_start = 0;
    for (size_t k = 0; k < times.size(); k++) {
        EXPECT_EQ(times[k].first, expected_start) << k;
        const double fields = k % 2 == 0 ? 3 : 2;
        EXPECT_NEAR(static_cast<double>(times[k].second - times[k].first), fields * field, 1.0)
            << k;
        expected_start = times[k].second;
    }
    EXPECT_NEAR(static_cast<double>(expected_start), seconds * 1e7, 1.0);
}

// Film frames (1001/24000 s) into an NTSC DVD in enhanced coding: 3:2 pulldown from the input
// type, one picture per frame with repeat_first_field in the cadence, the encoded time the time
// shown (five frame periods for four film frames), and each sample's times the fields its picture
// is shown for. Compatible coding repeats pictures.
TEST(CodingMode, EnhancedPulldownFromFilmFrames) {
    constexpr int FILM_FRAMES = 8;
    constexpr REFERENCE_TIME FILM_PERIOD = 417083;
    for (int32_t mode : {QV_CODING_ENHANCED, QV_CODING_COMPATIBLE}) {
        FilterSettings s = default_settings();
        s.preset = 4;
        IBaseFilter* encoder = create_encoder();
        ASSERT_NE(encoder, nullptr);
        IEncoderCodingMode* m = coding_mode_of(encoder);
        ASSERT_EQ(m->SetCodingMode(mode), S_OK);
        m->Release();
        FrameSourceConfig config = periodic_pattern_source(FILM_FRAMES, 720, 480);
        config.avg_time_per_frame = FILM_PERIOD;
        config.stamp = stamps_every(0, FILM_PERIOD);
        std::vector<uint8_t> stream;
        std::vector<ReceivedSample> samples;
        double seconds = 0;
        {
            EncoderGraph g(encoder, config);
            g.settings->SetSettings(&s);
            ASSERT_EQ(g.Connect(), S_OK);
            ASSERT_EQ(g.RunToCompletion(), EC_COMPLETE);
            stream = g.sink->Stream();
            samples = g.sink->Samples();
            g.status->GetEncodeTime(&seconds);
        }
        encoder->Release();
        int pictures = 0, repeats = 0;
        for (size_t p = 0; p + 9 < stream.size(); p++) {
            if (stream[p] || stream[p + 1] || stream[p + 2] != 1) continue;
            if (stream[p + 3] == 0) pictures++;
            // The picture coding extension's repeat_first_field.
            if (stream[p + 3] == 0xB5 && (stream[p + 4] >> 4) == 8 && (stream[p + 7] & 0x02))
                repeats++;
        }
        const double period = 1001.0 / 30000;
        if (mode == QV_CODING_ENHANCED) {
            EXPECT_EQ(pictures, FILM_FRAMES);
            EXPECT_EQ(repeats, FILM_FRAMES / 2);
            EXPECT_NEAR(seconds, FILM_FRAMES * 1.25 * period, 1e-6);
            expect_pulldown_sample_times(samples, FILM_FRAMES, seconds);
            EXPECT_NEAR(static_cast<double>(samples.empty() ? 0 : latest_stop(samples)),
                        static_cast<double>(FILM_FRAMES * FILM_PERIOD), 1e7 * period / 2);
        } else {
            EXPECT_EQ(pictures, 10);  // 8 film frames last 10 NTSC frame periods
            EXPECT_EQ(repeats, 0);
        }
    }
}

}  // namespace
