// Engine interface: lifecycle, refusals, queue decision and drain, GOP sequencing, bottom rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/encoder_state.h"
#include "engine/core/sequencing.h"
#include "engine/encoder.h"
#include "engine/user_choices.h"
#include "support/engine_fixture.h"

using namespace qv;

namespace {

using qvtest::make_setup;
using qvtest::open_engine;
using qvtest::StreamSetup;

struct Coded {
    int type;
    int display;
    int temporal_reference;
    int first_luma;  // top-left reconstructed sample, identifies the source frame
};
std::vector<Coded> g_coded;
void record(void*, const CodedPicture& p) {
    g_coded.push_back(
        {p.picture_coding_type, p.display_index, p.temporal_reference, p.reconstruction.y[0]});
}

class Lifecycle : public ::testing::Test {
  protected:
    void SetUp() override { g_coded.clear(); }
    // The default encoder outlives each test. Without this close the next test's open would be
    // refused, and a leftover observer would go on recording its pictures.
    void TearDown() override {
        encoder_close();
        encoder_set_picture_observer(nullptr, nullptr);
    }
    // Encodes `frames` flat frames whose grey level tells them apart; returns type+display list.
    std::string run(StreamSetup s, int frames) {
        encoder_set_picture_observer(record, nullptr);
        EXPECT_EQ(open_engine(&s), 0);
        // 4:2:0 layout: a full luma plane plus two quarter-size chroma planes, so 64x48 takes 4608
        // bytes.
        std::vector<uint8_t> f(static_cast<size_t>(s.input_width * s.input_height * 3 / 2));
        for (int t = 0; t < frames; ++t) {
            // Frame 0 is level 20 and frame 9 is level 200. From frame 12 on the cast wraps (260
            // becomes 4), so the longer runs are judged by type and display index, not by level.
            std::fill(f.begin(), f.end(), static_cast<uint8_t>(20 + 20 * t));
            EXPECT_EQ(encoder_encode_frame(&s.settings, f.data()), 0);
            const uint8_t* d;
            size_t n;
            encoder_fetch_output(&d, &n);
        }
        EXPECT_EQ(encoder_finish(&s.settings), 0);
        std::string order;
        for (const Coded& c : g_coded) {
            // picture_coding_type indexes the string: 1 gives I, 2 gives P, 3 gives B. The leading
            // space fills the unused index 0.
            order += " IPB"[c.type];
            order += std::to_string(c.display);
            order += ' ';
        }
        // The stream is still open on return, so state can be inspected. A caller that runs again
        // must call encoder_close() first.
        return order;
    }
};

TEST_F(Lifecycle, CallsBeforeOpenAndAfterCloseFail) {
    StreamSetup s = make_setup(PRESET_INDEX_MPEG2, TV_PAL, 64, 48);
    std::vector<uint8_t> f(64 * 48 * 3 / 2, 0);
    EXPECT_EQ(encoder_encode_frame(&s.settings, f.data()), -1);
    EXPECT_EQ(encoder_finish(&s.settings), -1);
    encoder_close();  // harmless when closed
    ASSERT_EQ(open_engine(&s), 0);
    encoder_close();
    EXPECT_EQ(encoder_encode_frame(&s.settings, f.data()), -1);
}

TEST_F(Lifecycle, SecondOpenIsRefusedAndLeavesTheStreamRunning) {
    StreamSetup s = make_setup(PRESET_INDEX_MPEG2, TV_PAL, 64, 48);
    ASSERT_EQ(open_engine(&s), 0);
    std::vector<uint8_t> f(64 * 48 * 3 / 2, 77);
    ASSERT_EQ(encoder_encode_frame(&s.settings, f.data()), 0);
    // The refused setup differs in preset, standard and size, so a partial overwrite of the
    // running stream would change the 64 checked below.
    StreamSetup other = make_setup(PRESET_INDEX_DVD, TV_NTSC, 720, 480);
    EXPECT_EQ(open_engine(&other), -1);
    EXPECT_EQ(encoder_default()->is_open, 1);
    EXPECT_EQ(encoder_default()->seq.horizontal_size, 64);
    EXPECT_EQ(encoder_default()->frames_received, 1);
    EXPECT_EQ(encoder_encode_frame(&s.settings, f.data()), 0);
}

TEST_F(Lifecycle, NullFrameIsRefusedAndNotCounted) {
    StreamSetup s = make_setup(PRESET_INDEX_MPEG2, TV_PAL, 64, 48);
    ASSERT_EQ(open_engine(&s), 0);
    EXPECT_EQ(encoder_encode_frame(&s.settings, nullptr), -1);
    EXPECT_EQ(encoder_default()->frames_received, 0);
}

// Misuse after the end: no pictures after the end code, one end code, no stream of nothing; in
// one coding mode (enhanced coding plans picture types ahead).
void stream_ends_once(bool planned) {
    StreamSetup s = make_setup(PRESET_INDEX_MPEG2, TV_PAL, 64, 48);
    s.settings.write_end_code = 1;
    std::vector<uint8_t> f(64 * 48 * 3 / 2, 90);
    const uint8_t* d = nullptr;
    size_t n = 0;
    ASSERT_EQ(open_engine(&s), 0);
    EXPECT_EQ(encoder_finish(&s.settings), -1);  // no frame yet
    encoder_fetch_output(&d, &n);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(encoder_encode_frame(&s.settings, f.data()), 0);
    encoder_fetch_output(&d, &n);
    ASSERT_EQ(encoder_finish(&s.settings), 0);
    encoder_fetch_output(&d, &n);
    ASSERT_GE(n, 4u);
    EXPECT_EQ(std::vector<uint8_t>(d + n - 4, d + n), (std::vector<uint8_t>{0, 0, 1, 0xB7}));
    const int coded = encoder_default()->pictures_coded;
    EXPECT_EQ(encoder_encode_frame(&s.settings, f.data()), -1);
    EXPECT_EQ(encoder_finish(&s.settings), -1);
    encoder_fetch_output(&d, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(encoder_default()->pictures_coded, coded);
    EXPECT_EQ(encoder_default()->frames_received, 1);
    EXPECT_EQ(encoder_default()->planner.active != 0, planned);
}

TEST_F(Lifecycle, StreamEndsOnceAfterAtLeastOnePicture) {
    for (const int mode : {CODING_COMPATIBLE, CODING_ENHANCED}) {
        encoder_set_coding_mode(mode);
        stream_ends_once(mode == CODING_ENHANCED);
        encoder_close();
    }
    encoder_set_coding_mode(CODING_COMPATIBLE);
}

// Settings without a preset's values (type 2) keep the host's planned picture count: frames
// beyond it are refused, so the last GOP's temporal references stay those of its pictures.
TEST_F(Lifecycle, FramesBeyondThePlannedCountAreRefused) {
    for (const int planned : {1, 3, 5, 6}) {
        StreamSetup s = make_setup(PRESET_INDEX_MPEG2, TV_PAL, 64, 48);
        ASSERT_EQ(open_engine(&s), 0);
        encoder_close();
        s.settings.preset_type = 2;
        s.settings.max_pictures = planned;
        g_coded.clear();
        encoder_set_picture_observer(record, nullptr);
        ASSERT_EQ(open_engine(&s), 0);
        std::vector<uint8_t> f(64 * 48 * 3 / 2, 50);
        for (int t = 0; t < 8; ++t) {
            const uint8_t* d;
            size_t n;
            EXPECT_EQ(encoder_encode_frame(&s.settings, f.data()), t < planned ? 0 : -1) << t;
            encoder_fetch_output(&d, &n);
        }
        ASSERT_EQ(encoder_finish(&s.settings), 0);
        ASSERT_EQ(static_cast<int>(g_coded.size()), planned);
        std::vector<int> shown;
        for (const Coded& c : g_coded) {
            EXPECT_EQ(c.temporal_reference, c.display) << planned;
            shown.push_back(c.display);
        }
        std::sort(shown.begin(), shown.end());
        for (int i = 0; i < planned; ++i) EXPECT_EQ(shown[i], i) << planned;
        encoder_close();
    }
}

// Both opens use the same default encoder, so a mode flag that open sets but does not reset would
// leak from the first stream into the second.
TEST_F(Lifecycle, QdvdThenDvdResetsQdvdMode) {
    StreamSetup q = make_setup(PRESET_INDEX_QDVD, TV_NTSC, 720, 480);
    ASSERT_EQ(open_engine(&q), 0);
    EXPECT_EQ(encoder_default()->seq.qdvd_mode, 1);
    encoder_close();
    StreamSetup d = make_setup(PRESET_INDEX_DVD, TV_NTSC, 720, 480);
    ASSERT_EQ(open_engine(&d), 0);
    EXPECT_EQ(encoder_default()->seq.qdvd_mode, 0);
}

struct DrainCase {
    int frames;
    const char* order;
};

TEST_F(Lifecycle, CodingOrderAfterFinishWithM3) {
    const DrainCase cases[] = {
        // The last anchor takes the display position of the last picture received.
        {1, "I0 "},
        {2, "I0 P1 "},
        {3, "I0 P2 B1 "},
        {4, "I0 P3 B1 B2 "},
        {5, "I0 P3 B1 B2 P4 "},
        {8, "I0 P3 B1 B2 P6 B4 B5 P7 "},
        {9, "I0 P3 B1 B2 P6 B4 B5 P8 B7 "},
        {10, "I0 P3 B1 B2 P6 B4 B5 P9 B7 B8 "},
    };
    for (const DrainCase& k : cases) {
        g_coded.clear();
        EXPECT_EQ(run(make_setup(PRESET_INDEX_MPEG2, TV_PAL, 64, 48), k.frames), k.order)
            << k.frames;
        encoder_close();
    }
}

TEST_F(Lifecycle, EveryReceivedPictureIsCodedOnceInDisplayOrder) {
    // The source level identifies the frame: 20 + 20 t. With three pictures, the newest goes to
    // the final anchor and the middle one to the B picture.
    for (int frames : {3, 5, 8, 10}) {
        g_coded.clear();
        run(make_setup(PRESET_INDEX_MPEG2, TV_PAL, 64, 48), frames);
        encoder_close();
        ASSERT_EQ(static_cast<int>(g_coded.size()), frames);
        std::vector<Coded> by_display = g_coded;
        std::sort(by_display.begin(), by_display.end(),
                  [](const Coded& a, const Coded& b) { return a.display < b.display; });
        // After sorting, position t must hold source frame t. The levels are 20 apart, so a
        // tolerance of 3 absorbs coding loss without confusing neighbours.
        for (int t = 0; t < frames; ++t)
            EXPECT_NEAR(by_display[t].first_luma, 20 + 20 * t, 3) << frames << " frame " << t;
    }
}

TEST_F(Lifecycle, M1CodesEveryPictureAtOnce) {
    StreamSetup s = make_setup(PRESET_INDEX_MPEG2, TV_PAL, 64, 48);
    s.settings.user_anchor_distance = 1;
    EXPECT_EQ(run(s, 20), "I0 P1 P2 P3 P4 P5 P6 P7 P8 P9 P10 P11 P12 P13 P14 P15 P16 P17 I18 P19 ");
}

TEST_F(Lifecycle, GopStructureN15M3) {
    StreamSetup s = make_setup(PRESET_INDEX_DVD, TV_NTSC, 64, 48);
    run(s, 19);
    // Coding order I0 P3 B1 B2 P6 B4 B5 P9 B7 B8 P12 B10 B11 I15 B13 B14 P18 ...
    ASSERT_GE(g_coded.size(), 17u);
    EXPECT_EQ(g_coded[13].type, 1);
    EXPECT_EQ(g_coded[13].display, 15);
    EXPECT_EQ(g_coded[13].temporal_reference, 2);
    EXPECT_EQ(g_coded[14].temporal_reference, 0);
    EXPECT_EQ(g_coded[15].temporal_reference, 1);
    EXPECT_EQ(g_coded[16].temporal_reference, 5);
}

TEST(Sequencing, GopStart) {
    EXPECT_EQ(gop_start(0, 15, 3), 0);
    EXPECT_EQ(gop_start(12, 15, 3), 0);
    EXPECT_EQ(gop_start(13, 15, 3), 13);
    EXPECT_EQ(gop_start(15, 15, 3), 13);
    EXPECT_EQ(gop_start(18, 18, 1), 18);
}

TEST_F(Lifecycle, BottomRowsAreBlanked) {
    StreamSetup s = make_setup(PRESET_INDEX_MPEG2, TV_PAL, 64, 48);
    ASSERT_EQ(open_engine(&s), 0);
    std::vector<uint8_t> f(64 * 48 * 3 / 2, 200);
    ASSERT_EQ(encoder_encode_frame(&s.settings, f.data()), 0);  // coded at once as I picture
    const Encoder* c = encoder_default();
    const uint8_t* y = c->frames.current.y;
    // The stride here equals the width of 64. Luma rows 46 and 47 are the last two of 48 and turn
    // to 0; row 45 must keep its level.
    for (int x = 0; x < 64; ++x) {
        EXPECT_EQ(y[45 * 64 + x], 200);
        EXPECT_EQ(y[46 * 64 + x], 0);
        EXPECT_EQ(y[47 * 64 + x], 0);
    }
    // Two luma rows correspond to one chroma row, so just row 23 of 24 is blanked, to the neutral
    // 128.
    for (int x = 0; x < 32; ++x) {
        EXPECT_EQ(c->frames.current.cb[22 * 32 + x], 200);
        EXPECT_EQ(c->frames.current.cb[23 * 32 + x], 128);
        EXPECT_EQ(c->frames.current.cr[23 * 32 + x], 128);
    }
    // The next picture waits in the queue, blanked the same way; the caller's frame is untouched.
    ASSERT_EQ(encoder_encode_frame(&s.settings, f.data()), 0);
    const PlaneSet queued = c->frames.reorder_queue.entries[0];
    for (int x = 0; x < 64; ++x) {
        EXPECT_EQ(queued.y[45 * 64 + x], 200);
        EXPECT_EQ(queued.y[46 * 64 + x], 0);
        EXPECT_EQ(queued.y[47 * 64 + x], 0);
    }
    for (int x = 0; x < 32; ++x) EXPECT_EQ(queued.cr[23 * 32 + x], 128);
    // All samples must still be 200, so the blanking has to happen on the encoder's own copy.
    EXPECT_EQ(std::count(f.begin(), f.end(), 200), static_cast<long>(f.size()));
}

TEST_F(Lifecycle, OutputBufferHoldsPicturesLargerThanUncompressed) {
    // Intra noise at a high rate codes far above 12 bits per pixel; the writer must stay inside
    // its buffer (the sanitizer build checks it) and hand out every byte.
    StreamSetup s = make_setup(PRESET_INDEX_MPEG2, TV_PAL, 64, 64);
    // A GOP of one picture at distance 1 makes each picture intra and codes it at once, so every
    // fetch below returns one picture's output.
    s.settings.user_gop_size = 1;
    s.settings.user_anchor_distance = 1;
    s.settings.bit_rate = 15000000;
    ASSERT_EQ(open_engine(&s), 0);
    const int64_t uncompressed = 64 * 64 * 3 / 2;
    uint32_t seed = 1;
    std::vector<uint8_t> f(static_cast<size_t>(uncompressed));
    size_t largest = 0;
    for (int t = 0; t < 4; ++t) {
        // A linear congruential generator; unsigned overflow wraps by definition. The shift and
        // cast keep bits 23 to 30 of the state, and the fixed seed gives the same noise on each
        // run.
        for (uint8_t& v : f) v = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
        ASSERT_EQ(encoder_encode_frame(&s.settings, f.data()), 0);
        const uint8_t* d;
        size_t n;
        encoder_fetch_output(&d, &n);
        largest = std::max(largest, n);
    }
    // The 4:2:0 source frame takes 6144 bytes, so at least one picture must have grown beyond that
    // for the buffer bound below to mean anything.
    EXPECT_GT(static_cast<int64_t>(largest), uncompressed);
    EXPECT_LE(static_cast<int64_t>(largest), encoder_default()->output_buffer_size);
}

}  // namespace

namespace {

struct LeadingB {
    int checked = 0;
    int forward = 0;
};
// The macroblock modes are read from the default encoder inside the callback, so the stream under
// test must run on that encoder and the modes must still be those of picture p.
void check_leading_b(void* user, const CodedPicture& p) {
    auto* r = static_cast<LeadingB*>(user);
    const Encoder* c = encoder_default();
    if (p.picture_coding_type != 3) return;
    // Display index before its GOP's I picture: a leading B picture of a GOP after the first.
    const int gop_first = p.display_index - p.temporal_reference;
    if (gop_first == 0 || p.display_index >= gop_first + c->seq.anchor_distance - 1) return;
    ++r->checked;
    for (int i = 0; i < c->seq.mb_count; ++i)
        if (c->mb_info[i].mode & MB_FORWARD) ++r->forward;
}

TEST(ClosedGops, LeadingBPicturesNeverPredictForward) {
    for (int quality : {0, 6}) {
        qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_DVD, TV_NTSC, 96, 64, quality);
        LeadingB result;
        encoder_set_picture_observer(check_leading_b, &result);
        EXPECT_FALSE(qvtest::encode_stream(&s, 40).empty());
        encoder_set_picture_observer(nullptr, nullptr);
        EXPECT_EQ(result.checked, 4) << quality;  // two GOPs after the first, two B pictures each
        EXPECT_EQ(result.forward, 0) << quality;
    }
}

}  // namespace
