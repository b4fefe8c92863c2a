// Soft 3:2 pulldown: one picture per film frame, the field flags in the 2:3 cadence, and time
// (rate, buffer model, GOP time codes and lengths) counted in fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/engine_fixture.h"
#include "support/stream_checker.h"

using namespace qvtest;

namespace {

constexpr int WIDTH = 352, HEIGHT = 240;

// tff, rff of display index d mod 4, as a player turns four film frames into five frames.
constexpr int CADENCE[4][2] = {{1, 1}, {0, 0}, {0, 1}, {1, 0}};

// Fields shown by the picture at display index d: 3, 2, 3, 2 and so on, so four film frames fill
// 10 fields, or five video frames.
int cadence_fields(int d) {
    return 2 + CADENCE[d % 4][1];
}

// Every test leaves the default Encoder as it found it: compatible, default options.
class Pulldown : public ::testing::Test {
  protected:
    // Mode and stream options belong to the Encoder and outlast a close, so without this the next
    // test would inherit them.
    void TearDown() override {
        encoder_set_coding_mode(encoder_default(), CODING_COMPATIBLE);
        const StreamOptions defaults;
        encoder_set_stream_options(encoder_default(), &defaults);
    }

    // To be called before the engine is opened, as the open is where mode and options are judged.
    // The options not named here go back to their defaults.
    static void choose(int32_t mode, int32_t pulldown) {
        encoder_set_coding_mode(encoder_default(), mode);
        StreamOptions o;
        o.pulldown = pulldown;
        encoder_set_stream_options(encoder_default(), &o);
    }

    static StreamSetup dvd(int bit_rate = 4000000) {
        StreamSetup s = make_setup(PRESET_INDEX_DVD, TV_NTSC, WIDTH, HEIGHT);
        s.settings.bit_rate = bit_rate;
        return s;
    }

    // An empty string from parse_stream means no error. EXPECT lets the helper return even after a
    // failure, so callers get whatever was parsed.
    static ParsedStream parse(const std::vector<uint8_t>& bytes) {
        ParsedStream p;
        EXPECT_EQ(parse_stream(bytes, p), "");
        return p;
    }
};

TEST_F(Pulldown, CodesOnePicturePerFrameInTheCadenceWhereverTheStreamEnds) {
    // 37..40 frames end the stream on each position of the cadence, mid-GOP.
    for (int frames = 37; frames <= 40; ++frames) {
        SCOPED_TRACE("frames " + std::to_string(frames));
        choose(CODING_ENHANCED, PULLDOWN_3_2);
        StreamSetup s = dvd();
        const ParsedStream p = parse(encode_stream(&s, frames));
        ASSERT_EQ(static_cast<int>(p.pictures.size()), frames);
        EXPECT_EQ(p.sequence.frame_rate_code, 4);
        // Must be 0 here: in a progressive sequence repeat_first_field would repeat whole frames
        // and not a single field.
        EXPECT_EQ(p.sequence.progressive_sequence, 0);
        // Pictures are stored in coded order, where an anchor precedes the B pictures shown before
        // it. The cadence follows display order, so each picture is looked up by its rank.
        const std::vector<int> rank = display_ranks(p);
        const std::vector<int> fields = display_fields(p);
        int total = 0, expected_total = 0;
        for (size_t i = 0; i < p.pictures.size(); ++i) {
            const PictureInfo& pic = p.pictures[i];
            const int d = rank[i];
            // MPEG-2 allows repeat_first_field only in a progressive frame, and in 4:2:0
            // chroma_420_type has to equal progressive_frame.
            EXPECT_EQ(pic.progressive_frame, 1) << i;
            EXPECT_EQ(pic.chroma_420_type, 1) << i;
            EXPECT_EQ(pic.top_field_first, CADENCE[d % 4][0]) << "display " << d;
            EXPECT_EQ(pic.repeat_first_field, CADENCE[d % 4][1]) << "display " << d;
            total += fields[i];
            // Uses i and not d. Both run through the same display indexes in a different order, so
            // the sums agree.
            expected_total += cadence_fields(static_cast<int>(i));
        }
        EXPECT_EQ(total, expected_total);
        EXPECT_EQ(check_vbv(p), "");
        // GOPs of 12 pictures: the preset's 15 frames of display time (30 fields) hold 12 film
        // frames wherever the cadence stands, 15 would show 37 or 38 fields.
        EXPECT_EQ(check_gop_structure(p, 12, 3, true), "");
    }
}

TEST_F(Pulldown, GopTimeCodesCountDisplayedFrames) {
    choose(CODING_ENHANCED, PULLDOWN_3_2);
    StreamSetup s = dvd();
    const ParsedStream p = parse(encode_stream(&s, 60));
    ASSERT_GE(p.gops.size(), 4u);
    const std::vector<int> rank = display_ranks(p);
    for (const GopInfo& g : p.gops) {
        // The GOP's first display index, and the fields shown before it.
        int first = 1 << 30;
        // Takes the lowest display index in the GOP and not that of its first coded picture, since
        // B pictures coded later may be shown earlier.
        for (size_t i = 0; i < p.pictures.size(); ++i)
            if (p.pictures[i].gop_index == static_cast<int>(&g - p.gops.data()))
                first = std::min(first, rank[i]);
        int fields = 0;
        for (int d = 0; d < first; ++d) fields += cadence_fields(d);
        // Two fields make a frame and a half frame is dropped: 12 film frames before the GOP show
        // 30 fields and give 15, while 10 show 25 and give 12. Minutes can be left out because 60
        // film frames last only 2.5 s.
        EXPECT_EQ(g.seconds * 30 + g.pictures, fields / 2) << "GOP at display index " << first;
    }
}

// The even display indexes repeat a field. From 0 to 40 there are 21 of them, so pulldown gives 82
// + 21 = 103 fields, and without it there are 82.
TEST_F(Pulldown, StreamInfoCountsTheFieldsShown) {
    // A host's encoded time: 41 film frames show 102 fields; without pulldown two a picture.
    for (const int32_t pulldown : {PULLDOWN_3_2, PULLDOWN_NONE}) {
        choose(CODING_ENHANCED, pulldown);
        StreamSetup s = dvd();
        ASSERT_EQ(open_engine(&s), 0);
        for (int t = 0; t < 41; ++t) {
            const std::vector<uint8_t> f = synthetic_frame(WIDTH, HEIGHT, t);
            encoder_encode_frame(&s.settings, f.data());
            const uint8_t* bytes;
            size_t length;
            // Takes the output after each frame; the bytes themselves do not matter here, only the
            // counters.
            encoder_fetch_output(&bytes, &length);
        }
        // Codes the pictures still waiting for a later anchor. The counts are complete only after
        // this, and they are read before the close.
        encoder_finish(&s.settings);
        StreamInfo info;
        ASSERT_EQ(encoder_stream_info(encoder_default(), &info), 0);
        encoder_close();
        EXPECT_EQ(info.pictures_coded, 41);
        int expected = 0;
        for (int d = 0; d < 41; ++d) expected += pulldown ? cadence_fields(d) : 2;
        EXPECT_EQ(info.fields_coded, expected);
    }
}

TEST_F(Pulldown, BufferModelThatIgnoresRepeatedFieldsRefusesTheStream) {
    choose(CODING_ENHANCED, PULLDOWN_3_2);
    StreamSetup s = dvd();
    std::vector<uint8_t> bytes = encode_stream(&s, 40);
    ParsedStream p = parse(bytes);
    // Shows that the untouched stream passes, so the failure at the end can come only from the
    // cleared flags.
    ASSERT_EQ(check_vbv(p), "");
    // Clear every repeat_first_field (bit 30 after the coding extension's start code): the
    // vbv_delays, which follow the fields shown, no longer fit one period per picture.
    for (const PictureInfo& pic : p.pictures) {
        // The search starts behind the picture's own four-byte start code, so the first hit is the
        // one that follows its header. Offsets found are relative to that point, hence the sum for
        // ext.
        const std::vector<StartCode> codes =
            find_start_codes(std::span<const uint8_t>(bytes).subspan(pic.offset + 4));
        ASSERT_FALSE(codes.empty());
        const size_t ext = pic.offset + 4 + codes.front().offset;
        ASSERT_EQ(bytes[ext + 3], 0xB5);
        // Bit 30 lies in the fourth byte after the start code, which holds bits 24 to 31 from the
        // top down. It is the second lowest there, hence 0x02.
        bytes[ext + 4 + 3] &= static_cast<uint8_t>(~0x02);
    }
    // Parsed again because p still describes the bytes before the change.
    const ParsedStream cleared = parse(bytes);
    for (const PictureInfo& pic : cleared.pictures) ASSERT_EQ(pic.repeat_first_field, 0);
    EXPECT_NE(check_vbv(cleared).find("display schedule"), std::string::npos);
}

TEST_F(Pulldown, RateCountsTheDisplayedTime) {
    // 120 film frames show 300 fields: 5.005 s at 29.97 frames/s, not 4.004.
    choose(CODING_ENHANCED, PULLDOWN_3_2);
    StreamSetup s = dvd(4000000);
    const std::vector<uint8_t> bytes = encode_stream(&s, 120);
    const double seconds = 300 / (2 * 30000.0 / 1001);
    const double rate = 8.0 * bytes.size() / seconds;
    // The tolerance is narrow enough to tell the two clocks apart: a rate control that counted
    // 4.004 s would spend about 16 Mbit, which over 5.005 s measures 3.2 Mbit/s, below the lower
    // bound of 3.68.
    EXPECT_NEAR(rate, 4000000, 0.08 * 4000000);
}

// Compares the streams byte for byte, so in compatible mode the option may not change even a
// header flag.
TEST_F(Pulldown, CompatibleCodingIgnoresTheOption) {
    choose(CODING_COMPATIBLE, PULLDOWN_NONE);
    StreamSetup plain = dvd();
    const std::vector<uint8_t> reference = encode_stream(&plain, 20);
    choose(CODING_COMPATIBLE, PULLDOWN_3_2);
    StreamSetup asked = dvd();
    EXPECT_EQ(encode_stream(&asked, 20), reference);
}

// The counterpart to the cadence test: the sequence is progressive, both field flags stay 0, and
// the GOP keeps the preset's 15 pictures instead of 12.
TEST_F(Pulldown, WithoutTheOptionEnhancedStreamsRepeatNoField) {
    choose(CODING_ENHANCED, PULLDOWN_NONE);
    StreamSetup s = dvd();
    const ParsedStream p = parse(encode_stream(&s, 20));
    EXPECT_EQ(p.sequence.progressive_sequence, 1);
    for (const PictureInfo& pic : p.pictures) {
        EXPECT_EQ(pic.repeat_first_field, 0);
        EXPECT_EQ(pic.top_field_first, 0);
    }
    EXPECT_EQ(check_gop_structure(p, 15, 3, true), "");
}

struct Refusal {
    const char* name;
    int preset, tv, frame_rate_code;
    int32_t pulldown;
    const char* report;  // part of the text reported
};

TEST_F(Pulldown, StreamsThatCannotRepeatFieldsAreRefused) {
    const Refusal cases[] = {
        {"MPEG-1 syntax", PRESET_INDEX_VCD, TV_NTSC, 4, PULLDOWN_3_2, "MPEG-2 syntax"},
        // repeat_first_field at 23.976 frames/s stays refused by its check.
        {"23.976 coded rate", PRESET_INDEX_MPEG2, TV_NTSC, 1, PULLDOWN_3_2, "check:48"},
        {"PAL rate", PRESET_INDEX_DVD, TV_PAL, 3, PULLDOWN_3_2, "frame_rate_code 4 or 5"},
        {"unknown mode", PRESET_INDEX_DVD, TV_NTSC, 4, 7, "unknown pulldown"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        choose(CODING_ENHANCED, c.pulldown);
        StreamSetup s = make_setup(c.preset, c.tv, WIDTH, HEIGHT);
        // The rate goes in through the choices, from which the settings are then derived anew. The
        // input format is set again afterwards, so that it holds for the new settings.
        s.choices.frame_rate_code = c.frame_rate_code;
        settings_from_user_choices(s.choices, WIDTH, HEIGHT, &s.settings);
        InputPictureHeader h{WIDTH, HEIGHT, FOURCC_I420, 12};
        encoder_set_input_format(&h, &s.settings);
        std::string report;
        EXPECT_NE(open_engine(&s, &report), 0);
        encoder_close();
        // Looks for a part of the report only, as the refusals may add further text.
        EXPECT_NE(report.find(c.report), std::string::npos) << report;
    }
}

// A GOP may start on either kind of picture, so the longest case counts, with a repeated field in
// every other picture starting from the first: 14 pictures give 28 + 7 = 35 fields, 15 give 30 + 8
// = 38.
TEST_F(Pulldown, ChosenDiscGopsAreHeldToThirtySixFields) {
    struct Case {
        int gop, b_pictures;
        bool accepted;
    };
    // 14 pictures show at most 35 fields, 15 up to 38, 18 up to 45.
    const Case cases[] = {{12, 2, true}, {14, 1, true}, {18, 2, false}, {15, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("GOP " + std::to_string(c.gop));
        encoder_set_coding_mode(encoder_default(), CODING_ENHANCED);
        StreamOptions o;
        o.pulldown = PULLDOWN_3_2;
        o.gop_size = c.gop;
        o.b_pictures = c.b_pictures;
        encoder_set_stream_options(encoder_default(), &o);
        StreamSetup s = dvd();
        if (!c.accepted) {
            std::string report;
            EXPECT_NE(open_engine(&s, &report), 0);
            encoder_close();
            EXPECT_NE(report.find("3:2 pulldown"), std::string::npos) << report;
            continue;
        }
        // Three GOP lengths and five frames more leave full GOPs in the middle to measure.
        const ParsedStream p = parse(encode_stream(&s, 3 * c.gop + 5));
        ASSERT_FALSE(p.pictures.empty());
        EXPECT_EQ(check_vbv(p), "");
        // Every GOP but the last and the shortened first holds the chosen count.
        for (size_t g = 1; g + 1 < p.gops.size(); ++g)
            EXPECT_EQ(p.gops[g + 1].first_picture - p.gops[g].first_picture, c.gop);
    }
}

// Unlike the DVD preset, whose 15 pictures become 12 under pulldown, this one has to keep the GOP
// length and anchor distance found in the settings.
TEST_F(Pulldown, MpegTwoPresetAtThirtyFramesKeepsTheUsersGop) {
    choose(CODING_ENHANCED, PULLDOWN_3_2);
    StreamSetup s = make_setup(PRESET_INDEX_MPEG2, TV_NTSC, WIDTH, HEIGHT);
    s.choices.frame_rate_code = 5;
    settings_from_user_choices(s.choices, WIDTH, HEIGHT, &s.settings);
    InputPictureHeader h{WIDTH, HEIGHT, FOURCC_I420, 12};
    encoder_set_input_format(&h, &s.settings);
    const ParsedStream p = parse(encode_stream(&s, 41));
    ASSERT_EQ(p.pictures.size(), 41u);
    EXPECT_EQ(p.sequence.frame_rate_code, 5);
    EXPECT_EQ(check_vbv(p), "");
    EXPECT_EQ(
        check_gop_structure(p, s.settings.user_gop_size, s.settings.user_anchor_distance, false),
        "");
}

}  // namespace
