// Presets, derived sequence parameters and the parameter checks, through a real open.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "engine/core/encoder_state.h"
#include "engine/core/presets.h"
#include "engine/encoder.h"
#include "engine/parameter_checks.h"
#include "engine/user_choices.h"
#include "support/engine_fixture.h"

using namespace qv;

namespace {

using qvtest::make_setup;
using qvtest::open_engine;
using qvtest::StreamSetup;

// Shared fixture for the tests that open the default Encoder. Closing in TearDown covers a test
// that ends with the engine open as well as one that an ASSERT leaves early, so the next test can
// open it again.
class Presets : public ::testing::Test {
  protected:
    void TearDown() override { encoder_close(); }
};

// Only the bit rate is set by hand; the GOP, buffer and header values compared below come from the
// preset and the helper's setup.
TEST_F(Presets, DvdNtsc720x480) {
    StreamSetup s = make_setup(PRESET_INDEX_DVD, TV_NTSC, 720, 480);
    s.settings.bit_rate = 6000000;
    ASSERT_EQ(open_engine(&s), 0);
    const Encoder* c = encoder_default();
    EXPECT_EQ(c->seq.horizontal_size, 720);
    EXPECT_EQ(c->seq.vertical_size, 480);
    EXPECT_EQ(c->seq.gop_size, 15);
    EXPECT_EQ(c->seq.anchor_distance, 3);
    EXPECT_EQ(c->seq.frame_rate_code, 4);
    EXPECT_EQ(c->seq.vbv_buffer_size, 112);
    // Packed as MPEG-2's profile and level byte: profile 4 shifted by four bits is 0x40, and level
    // 8 makes it 0x48, Main Profile at Main Level.
    EXPECT_EQ((c->seq.profile << 4) | c->seq.level, 0x48);
    EXPECT_EQ(c->seq.closed_gops, 1);
    EXPECT_EQ(c->seq.sequence_header_every_gop, 1);
    EXPECT_EQ(c->seq.mpeg1_syntax, 0);
    // The field holds the header's code, not a bit count: 0 stands for 8 bits, so 2 means 10-bit
    // intra DC.
    EXPECT_EQ(c->seq.intra_dc_precision, 2);
    EXPECT_EQ(c->seq.load_intra_matrix, 0);
}

// DVD rounds the user's 470 lines up to whole macroblocks, 30 * 16 = 480. The MPEG-2 row gives no
// user size, so the input's 638x478 is taken and rounded to 640x480. VCD and SVCD replace the
// user's size with their own.
TEST_F(Presets, SizesRoundedOrTakenFromInput) {
    struct Case {
        int preset, user_w, user_h, in_w, in_h, w, h;
    } cases[] = {
        {PRESET_INDEX_DVD, 704, 470, 704, 470, 704, 480},
        {PRESET_INDEX_MPEG2, 0, 0, 638, 478, 640, 480},
        {PRESET_INDEX_VCD, 720, 576, 720, 576, 352, 240},
        {PRESET_INDEX_SVCD, 720, 480, 720, 480, 480, 480},
    };
    for (const Case& k : cases) {
        StreamSetup s = make_setup(k.preset, TV_NTSC, k.in_w, k.in_h);
        s.settings.width = k.user_w;
        s.settings.height = k.user_h;
        ASSERT_EQ(open_engine(&s), 0) << k.preset;
        EXPECT_EQ(encoder_default()->seq.horizontal_size, k.w);
        EXPECT_EQ(encoder_default()->seq.vertical_size, k.h);
        // Each row opens the same default Encoder, so it has to be closed before the next row's
        // open.
        encoder_close();
    }
}

// The preset wins over the host: 9 Mbit/s becomes 1150000, frame rate code 5 gives way to 25
// frames/s, and the 640x480 input is coded as 352x288.
TEST_F(Presets, VcdPalIgnoresUserRateAndSize) {
    StreamSetup s = make_setup(PRESET_INDEX_VCD, TV_PAL, 640, 480);
    s.settings.bit_rate = 9000000;
    s.settings.frame_rate_code = 5;
    ASSERT_EQ(open_engine(&s), 0);
    const Encoder* c = encoder_default();
    EXPECT_EQ(c->seq.horizontal_size, 352);
    EXPECT_EQ(c->seq.vertical_size, 288);
    EXPECT_DOUBLE_EQ(c->seq.frame_rate, 25);
    EXPECT_DOUBLE_EQ(c->seq.bit_rate, 1150000);
    EXPECT_EQ(c->seq.vbv_buffer_size, 20);
    EXPECT_EQ(c->seq.sequence_header_every_gop, 1);
    EXPECT_EQ(c->seq.mpeg1_syntax, 1);
    // MPEG-1 has no choice of intra DC precision, so the code stays at 0, which is 8 bits.
    EXPECT_EQ(c->seq.intra_dc_precision, 0);
    EXPECT_EQ(c->seq.gop_size, 12);
}

// Sets MPEG-1 apart from VCD, which shares its syntax: the buffer size is 112 here against VCD's
// 20, and the GOP is 18 pictures long, not the 12 that VCD PAL gets.
TEST_F(Presets, Mpeg1UsesUserGopAndLargeVbv) {
    StreamSetup s = make_setup(PRESET_INDEX_MPEG1, TV_NTSC, 352, 240);
    ASSERT_EQ(open_engine(&s), 0);
    EXPECT_EQ(encoder_default()->seq.mpeg1_syntax, 1);
    EXPECT_EQ(encoder_default()->seq.vbv_buffer_size, 112);
    EXPECT_EQ(encoder_default()->seq.gop_size, 18);
}

// A GOP of 45 pictures at 25 frames/s lasts 1.8 s. Both quantiser matrices are sent in the stream
// here, while the DVD preset leaves the intra matrix out.
TEST_F(Presets, QdvdPal) {
    StreamSetup s = make_setup(PRESET_INDEX_QDVD, TV_PAL, 720, 576);
    ASSERT_EQ(open_engine(&s), 0);
    const Encoder* c = encoder_default();
    EXPECT_EQ(c->seq.gop_size, 45);
    EXPECT_DOUBLE_EQ(c->seq.frame_rate, 25);
    EXPECT_EQ(c->seq.qdvd_mode, 1);
    EXPECT_EQ(c->seq.load_intra_matrix, 1);
    EXPECT_EQ(c->seq.load_non_intra_matrix, 1);
    EXPECT_EQ(c->seq.closed_gops, 1);
}

// Follows a quality level through to the motion vector codes. Quality 0 searches 4 pixels, which
// f_code 1 covers; quality 9 searches 64, which needs f_code 5.
TEST_F(Presets, FCodesFollowTheQuality) {
    for (int quality : {0, 9}) {
        StreamSetup s = make_setup(PRESET_INDEX_DVD, TV_NTSC, 720, 480, quality);
        ASSERT_EQ(open_engine(&s), 0);
        const SearchParams* p = encoder_default()->search_params;
        const int expected = quality == 0 ? 1 : 5;
        EXPECT_EQ(p[0].fwd_f_code_h, expected);
        EXPECT_EQ(p[0].fwd_f_code_v, expected);
        // Entry 0 describes P pictures and has a forward direction only. Entries 1 and 2 are the
        // two B pictures between anchors that are three apart, so their backward codes are
        // compared too.
        for (int j = 1; j < 3; ++j) {
            EXPECT_EQ(p[j].fwd_f_code_h, expected);
            EXPECT_EQ(p[j].bwd_f_code_v, expected);
        }
        EXPECT_EQ(p[0].fwd_range_h, quality == 0 ? 4 : 64);
        // The search parameters read through p belong to the open engine, so they are compared
        // before this close.
        encoder_close();
    }
}

// Needs no open engine: both functions take just a level and a range, and the Encoder here merely
// holds the level.
TEST(FCode, RangesAndLevels) {
    Encoder c{};
    c.seq.level = 8;
    const int ranges[] = {4, 8, 16, 32, 64, 127, 255, 511, 1023, 2047};
    // An f_code reaches 8 << (f_code - 1) pixels but stops half a pixel short of that on the
    // positive side. A range of 8 therefore needs code 2, and 64 needs 5, while 127 still fits
    // code 5, whose reach is 128. The last entry is the level's cap: 2047 would need 9, but level
    // 8 stops at 8.
    const int h_main[] = {1, 2, 3, 4, 5, 5, 6, 7, 8, 8};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(horizontal_f_code(c.seq.level, ranges[i]), h_main[i]);
    EXPECT_EQ(vertical_f_code(c.seq.level, 64), 5);
    // Level 10 has lower caps. By range alone 1023 would take 8 and 64 would take 5; the level
    // holds them to 7 horizontally and 4 vertically.
    c.seq.level = 10;
    EXPECT_EQ(horizontal_f_code(c.seq.level, 1023), 7);
    EXPECT_EQ(vertical_f_code(c.seq.level, 64), 4);
    // Level 4 allows the ninth code, which 1500 needs because code 8 ends at 1024.
    c.seq.level = 4;
    EXPECT_EQ(horizontal_f_code(c.seq.level, 1500), 9);
}

// One row of ParameterChecks. The input size goes through make_setup, while width, height, bit
// rate and frame rate code overwrite the settings afterwards, zeros included.
struct CheckCase {
    const char* name;
    int preset, in_w, in_h;
    int width, height, bit_rate, frame_rate_code;
    const char* expected;  // "" = opens
};

// Only the first failed check is reported: with both width and rate at 0 the text is check:1
// alone, without check:14. Some rows sit right at a limit: a width of 4096 is 0x1000, one more
// than 12 bits hold, and 104857201 is one above 262143 * 400, the top of MPEG-1's 18-bit rate
// field in units of 400 bit/s.
TEST_F(Presets, ParameterChecks) {
    const CheckCase cases[] = {
        {"dvd empty width", PRESET_INDEX_DVD, 720, 480, 0, 480, 6000000, 4, "check:1"},
        {"dvd zero rate", PRESET_INDEX_DVD, 720, 480, 720, 480, 0, 4, "check:14"},
        {"mpeg2 1080 input", PRESET_INDEX_MPEG2, 1920, 1080, 0, 0, 6000000, 4, "check:56"},
        {"dvd 20 Mbit/s", PRESET_INDEX_DVD, 720, 480, 720, 480, 20000000, 4, "check:59"},
        {"qdvd 576 at 25", PRESET_INDEX_QDVD, 720, 576, 720, 576, 6000000, 3, ""},
        {"mpeg2 at 50", PRESET_INDEX_MPEG2, 352, 288, 352, 288, 4000000, 6, "check:51"},
        {"mpeg2 width 4096", PRESET_INDEX_MPEG2, 352, 288, 4096, 288, 4000000, 3, "check:3"},
        {"mpeg1 width 4096", PRESET_INDEX_MPEG1, 352, 288, 4096, 288, 4000000, 3, "check:2"},
        {"width and rate 0", PRESET_INDEX_DVD, 720, 480, 0, 480, 0, 4, "check:1"},
        {"vcd ntsc", PRESET_INDEX_VCD, 352, 240, 0, 0, 0, 0, ""},
        {"frame rate 9", PRESET_INDEX_MPEG2, 352, 288, 352, 288, 4000000, 9, "check:13"},
        {"mpeg1 above 104 Mbit/s", PRESET_INDEX_MPEG1, 352, 288, 352, 288, 104857201, 3,
         "check:16"},
    };
    for (const CheckCase& k : cases) {
        // Frame rate code 3 stands for a PAL stream: the QDVD presets fix the rate by TV system.
        StreamSetup s =
            make_setup(k.preset, k.frame_rate_code == 3 ? TV_PAL : TV_NTSC, k.in_w, k.in_h);
        // Written after make_setup so that the row's raw numbers reach the open. The VCD row
        // passes four zeros and still opens, since that preset brings its own values.
        s.settings.width = k.width;
        s.settings.height = k.height;
        s.settings.bit_rate = k.bit_rate;
        s.settings.frame_rate_code = k.frame_rate_code;
        std::string text;
        const int r = open_engine(&s, &text);
        // The whole text is compared, so a second message or a message from a successful open
        // fails the row too.
        EXPECT_EQ(text, k.expected) << k.name;
        // Dereferencing expected tests its first character: an empty string yields 0 and stands
        // for a successful open.
        EXPECT_EQ(r, *k.expected ? -1 : 0) << k.name;
        EXPECT_EQ(encoder_default()->is_open, *k.expected ? 0 : 1) << k.name;
        // The refused check is the host's to read, a row of the checks' table.
        StreamInfo info;
        encoder_stream_info(encoder_default(), &info);
        // The prefix "check:" has six characters, so "check:59" + 6 leaves "59". A row that opens
        // has to report 0, the value for no refusal.
        const int number = *k.expected ? std::atoi(k.expected + 6) : 0;
        EXPECT_EQ(info.refused_check, number) << k.name;
        if (number) EXPECT_NE(parameter_check(number), nullptr) << k.name;
        encoder_close();
    }
}

// Without a message callback of its Encoder.
TEST_F(Presets, CheckTextGoesToStandardError) {
    StreamSetup s = make_setup(PRESET_INDEX_DVD, TV_NTSC, 720, 480);
    s.settings.bit_rate = 0;
    // The capture has to start before the open, which is when the text is written.
    testing::internal::CaptureStderr();
    // Calls encoder_open directly, because open_engine would collect the text for the caller. The
    // zero rate gives the same check as in ParameterChecks, here followed by a line end.
    EXPECT_EQ(encoder_open(&s.settings, &s.options), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "check:14\n");
}

// Looks only at the result and at the engine staying closed; OpenRefusalsHaveNumberedCheckLines
// compares the texts.
TEST_F(Presets, RefusedSettings) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(EncoderSettings*);
    } cases[] = {
        {"qvcd", [](EncoderSettings* s) { s->preset_type = PRESET_QVCD_NTSC; }},
        {"type 15", [](EncoderSettings* s) { s->preset_type = 15; }},
        {"negative type", [](EncoderSettings* s) { s->preset_type = -1; }},
        {"user N not a multiple of M", [](EncoderSettings* s) { s->user_gop_size = 10; }},
        {"user M zero", [](EncoderSettings* s) { s->user_anchor_distance = 0; }},
        {"huge buffers",
         [](EncoderSettings* s) {
             // Chosen to get past the earlier checks: 4000 is a multiple of 16 and fits 12 bits,
             // 1000 is below the GOP limit, and equal N and M divide evenly. What remains to
             // refuse is the amount of buffer memory.
             s->preset_type = PRESET_MPEG1_NTSC;
             s->width = s->height = 4000;
             s->user_gop_size = s->user_anchor_distance = 1000;
         }},
        {"negative input", [](EncoderSettings* s) { s->input_width = -5; }},
    };
    for (const auto& k : cases) {
        StreamSetup s = make_setup(PRESET_INDEX_DVD, TV_NTSC, 720, 480);
        k.change(&s.settings);
        EXPECT_EQ(open_engine(&s), -1) << k.name;
        EXPECT_EQ(encoder_default()->is_open, 0) << k.name;
    }
}

// Settings as a preset leaves them, under preset type 2 (which has no values of its own), so
// that a host's raw values reach the checks.
StreamSetup raw_setup(int preset, int tv, int w, int h) {
    StreamSetup s = make_setup(preset, tv, w, h);
    // This open is what writes the preset's values into s.settings. The type may change only
    // afterwards, since type 2 would supply none.
    EXPECT_EQ(open_engine(&s), 0);
    encoder_close();
    s.settings.preset_type = 2;
    return s;
}

// Refusals beyond the syntax and level checks: each its own numbered line, the engine closed.
TEST_F(Presets, OpenRefusalsHaveNumberedCheckLines) {
    // The setup is held by value and built with the table, so the rows that use raw_setup open and
    // close the engine before the loop starts.
    struct Case {
        const char* name;
        StreamSetup setup;
        void (*change)(StreamSetup*);
        // A trailing space marks a line that goes on with a detail; without one the text has to
        // match completely.
        const char* expected;  // the line up to its end or its detail
    };
    // The order of the checks shows in the table: a syntax flag of -1 together with aspect 15
    // gives 61, while aspect 15 alone gives 11. The GOPs of 1026 and 16002 are multiples of 3, so
    // the refusal is about their length (63) and not about N and M (62). 2816 lines make 176
    // macroblock rows, one more than the 175 slice start codes.
    const Case cases[] = {
        {"syntax flag 2", make_setup(PRESET_INDEX_DVD, TV_NTSC, 720, 480),
         [](StreamSetup* s) { s->settings.mpeg1_syntax = 2; }, "check:61"},
        {"syntax flag -1 with MPEG-1 aspect 15", make_setup(PRESET_INDEX_MPEG1, TV_NTSC, 352, 240),
         [](StreamSetup* s) {
             s->settings.mpeg1_syntax = -1;
             s->settings.aspect_ratio_code = 15;
         },
         "check:61"},
        {"MPEG-1 aspect 15", make_setup(PRESET_INDEX_MPEG1, TV_NTSC, 352, 240),
         [](StreamSetup* s) { s->settings.aspect_ratio_code = 15; }, "check:11"},
        {"user N not a multiple of M", make_setup(PRESET_INDEX_DVD, TV_NTSC, 720, 480),
         [](StreamSetup* s) { s->settings.user_gop_size = 10; }, "check:62"},
        {"user M zero", make_setup(PRESET_INDEX_DVD, TV_NTSC, 720, 480),
         [](StreamSetup* s) { s->settings.user_anchor_distance = 0; }, "check:62"},
        {"GOP of 1026", make_setup(PRESET_INDEX_MPEG2, TV_NTSC, 352, 240),
         [](StreamSetup* s) { s->settings.user_gop_size = 1026; }, "check:63"},
        {"GOP of 16002", make_setup(PRESET_INDEX_MPEG1, TV_NTSC, 352, 240),
         [](StreamSetup* s) { s->settings.user_gop_size = 16002; }, "check:63"},
        {"no planned pictures", raw_setup(PRESET_INDEX_MPEG2, TV_PAL, 352, 288),
         [](StreamSetup* s) { s->settings.max_pictures = 0; }, "check:64"},
        {"intra share 101 %", make_setup(PRESET_INDEX_DVD, TV_NTSC, 720, 480),
         [](StreamSetup* s) { s->options.intra_share_percent = 101; }, "check:65"},
        {"intra share near INT32_MAX", make_setup(PRESET_INDEX_DVD, TV_NTSC, 720, 480),
         [](StreamSetup* s) { s->options.intra_share_percent = INT32_MAX; }, "check:65"},
        {"intra share negative", make_setup(PRESET_INDEX_DVD, TV_NTSC, 720, 480),
         [](StreamSetup* s) { s->options.intra_share_percent = -1; }, "check:65"},
        {"MPEG-1 2816 lines", make_setup(PRESET_INDEX_MPEG1, TV_NTSC, 352, 2816),
         [](StreamSetup*) {}, "check:66: "},
        {"rate above a small buffer", raw_setup(PRESET_INDEX_MPEG1, TV_PAL, 352, 288),
         [](StreamSetup* s) {
             // Needs raw settings, because the MPEG-1 preset would set its own buffer size. A
             // buffer of 20 units of 16384 bits holds 327680 bits, but 10 Mbit/s at PAL's 25
             // frames/s brings 400000 per picture.
             s->settings.vbv_buffer_size = 20;
             s->settings.bit_rate = 10000000;
         },
         "check:67: "},
        {"rate too low", make_setup(PRESET_INDEX_DVD, TV_NTSC, 720, 480),
         [](StreamSetup* s) { s->settings.bit_rate = 10000; }, "check:68: "},
        {"huge buffers", make_setup(PRESET_INDEX_MPEG1, TV_NTSC, 352, 240),
         [](StreamSetup* s) {
             s->settings.width = s->settings.height = 4000;
             s->settings.user_gop_size = s->settings.user_anchor_distance = 1000;
         },
         "check:69: "},
    };
    for (const Case& k : cases) {
        // The table is const, so each row's change works on a copy.
        StreamSetup s = k.setup;
        k.change(&s);
        std::string text;
        EXPECT_EQ(open_engine(&s, &text), -1) << k.name;
        const std::string expected = k.expected;
        // Reading back() requires a non-empty string, which each row of this table has.
        if (expected.back() == ' ') {
            // With position 0, rfind looks only at the start of the text, so this is a prefix
            // comparison.
            EXPECT_EQ(text.rfind(expected, 0), 0u) << k.name << ": " << text;
        } else {
            EXPECT_EQ(text, expected) << k.name;
        }
        // No close is needed between rows, because a refused open leaves the engine closed.
        EXPECT_EQ(encoder_default()->is_open, 0) << k.name;
        StreamInfo info;
        encoder_stream_info(encoder_default(), &info);
        // Conversion stops at the first character that is no digit, so "66: " gives 66.
        const int number = std::atoi(k.expected + 6);
        EXPECT_EQ(info.refused_check, number) << k.name;
        EXPECT_NE(parameter_check(number), nullptr) << k.name;
    }
    // The largest GOP taken.
    StreamSetup s = make_setup(PRESET_INDEX_MPEG2, TV_NTSC, 352, 240);
    // 1023 is 3 * 341, so it passes the N and M check as well; the limit lies between it and the
    // refused 1026.
    s.settings.user_gop_size = 1023;
    EXPECT_EQ(open_engine(&s), 0);
}

// MPEG-1 picture headers carry one f_code per direction: both components take the one the
// larger range needs. MPEG-2 keeps one per component.
TEST_F(Presets, Mpeg1SharesOneFCodePerDirection) {
    for (const int preset : {PRESET_INDEX_MPEG1, PRESET_INDEX_MPEG2}) {
        StreamSetup s = make_setup(preset, TV_NTSC, 352, 240, 7);
        // Makes the two components need different codes: a vertical P range of 16 needs f_code 3
        // while the horizontal one needs 5, and a horizontal B range of 4 needs 1 while the
        // vertical one needs 3. MPEG-1 then takes the larger of each pair, 5 for P and 3 for B.
        s.options.p_range_v = 16;
        s.options.b_range_h = 4;
        ASSERT_EQ(open_engine(&s), 0);
        const SearchParams* p = encoder_default()->search_params;
        const bool mpeg1 = preset == PRESET_INDEX_MPEG1;
        EXPECT_EQ(p[0].fwd_f_code_h, 5);
        EXPECT_EQ(p[0].fwd_f_code_v, mpeg1 ? 5 : 3);
        for (int j = 1; j < 3; ++j) {
            EXPECT_EQ(p[j].fwd_f_code_h, mpeg1 ? 3 : 1);
            EXPECT_EQ(p[j].fwd_f_code_v, 3);
            EXPECT_EQ(p[j].bwd_f_code_h, mpeg1 ? 3 : 1);
            EXPECT_EQ(p[j].bwd_f_code_v, 3);
        }
        EXPECT_EQ(p[0].fwd_range_v, 16);  // the range stays what was asked
        encoder_close();
    }
}

// Enhanced coding widens the search ranges, but not those the checks refuse, and not past what
// a 32-bit range can double.
TEST_F(Presets, EnhancedRangesAreCheckedBeforeTheyAreWidened) {
    // Has to precede the open, which applies the mode. The fixture's TearDown only closes the
    // engine, so the mode is put back at the end; the loop uses EXPECT and not ASSERT so that this
    // line is reached.
    encoder_set_coding_mode(CODING_ENHANCED);
    struct Case {
        const char* name;
        void (*change)(SearchOptions*);
        // Check 31 is the forward horizontal range and 32 the forward vertical one, for P and B
        // pictures alike.
        const char* expected;
    } cases[] = {
        {"P range 0", [](SearchOptions* q) { q->p_range_h = 0; }, "check:31"},
        {"P range -5", [](SearchOptions* q) { q->p_range_v = -5; }, "check:32"},
        {"P range INT32_MIN", [](SearchOptions* q) { q->p_range_h = INT32_MIN; }, "check:31"},
        // A B picture's forward range comes before its backward one.
        {"B range 0", [](SearchOptions* q) { q->b_range_h = 0; }, "check:31"},
        {"B range INT32_MIN", [](SearchOptions* q) { q->b_range_v = INT32_MIN; }, "check:32"},
        {"P range INT32_MAX", [](SearchOptions* q) { q->p_range_h = INT32_MAX; }, ""},
        {"B range INT32_MAX", [](SearchOptions* q) { q->b_range_v = INT32_MAX; }, ""},
    };
    for (const auto& k : cases) {
        StreamSetup s = make_setup(PRESET_INDEX_DVD, TV_NTSC, 720, 480, 6);
        k.change(&s.options);
        std::string text;
        EXPECT_EQ(open_engine(&s, &text), *k.expected ? -1 : 0) << k.name;
        EXPECT_EQ(text, k.expected) << k.name;
        encoder_close();
    }
    encoder_set_coding_mode(CODING_COMPATIBLE);
}

// With compression 0 the bit depth decides: 24 and 32 are taken, 16 is refused. Otherwise the
// four-character code picks the format.
TEST(InputFormat, CodesAndRefusals) {
    struct Case {
        uint32_t compression;
        int bpp;
        int code;
    } cases[] = {
        {FOURCC_YUY2, 16, INPUT_YUY2},
        {0, 24, INPUT_RGB24},
        {0, 32, INPUT_RGB32},
        {FOURCC_I420, 12, INPUT_I420},
        {FOURCC_YV12, 12, INPUT_YV12},
        {FOURCC_IYUV, 12, INPUT_IYUV},
        {FOURCC_UYVY, 16, INPUT_UYVY},
        {0, 16, -1},
        {make_fourcc('N', 'V', '1', '2'), 12, -1},
    };
    for (const auto& k : cases) {
        EncoderSettings s;
        // The negative height has to come out as 240 in the settings, whatever the format.
        InputPictureHeader h{320, -240, k.compression, k.bpp};
        const int r = encoder_set_input_format(&h, &s);
        EXPECT_EQ(r, k.code < 0 ? -1 : 0);
        // After a refusal the settings are not examined, since s starts each row without values
        // set here.
        if (k.code >= 0) {
            EXPECT_EQ(s.input_format, k.code);
            EXPECT_EQ(s.input_height, 240);
        }
    }
    EncoderSettings s;
    // INT_MIN has no positive counterpart in an int, so such a width cannot be turned into a size
    // and is refused.
    InputPictureHeader h{INT_MIN, 240, FOURCC_I420, 12};
    EXPECT_EQ(encoder_set_input_format(&h, &s), -1);
}

// The second argument selects the syntax: with 1 the code also depends on the TV system, as MPEG-1
// codes the shape of a pixel and not that of the picture. An index outside the choices, such as 7,
// falls back to code 1 for MPEG-1 and 2 for MPEG-2.
TEST(UserChoices, AspectAndPresetMapping) {
    EXPECT_EQ(aspect_ratio_code_for(1, 1, TV_PAL), 8);
    EXPECT_EQ(aspect_ratio_code_for(1, 1, TV_NTSC), 12);
    EXPECT_EQ(aspect_ratio_code_for(2, 1, TV_PAL), 3);
    EXPECT_EQ(aspect_ratio_code_for(2, 1, TV_NTSC), 6);
    EXPECT_EQ(aspect_ratio_code_for(7, 1, TV_NTSC), 1);
    EXPECT_EQ(aspect_ratio_code_for(2, 0, TV_NTSC), 3);
    EXPECT_EQ(aspect_ratio_code_for(7, 0, TV_NTSC), 2);
    // Starts at a value that is neither syntax, so the 0 below proves that the call wrote it.
    int mpeg1 = -1;
    EXPECT_EQ(preset_type_for(PRESET_INDEX_QDVD, TV_PAL, &mpeg1), PRESET_QDVD_PAL);
    EXPECT_EQ(mpeg1, 0);
    EXPECT_EQ(preset_type_for(7, TV_PAL, &mpeg1), -1);
    UserChoices c;
    EncoderSettings s;
    EXPECT_EQ(settings_from_user_choices(c, 720, 480, &s), 0);
    EXPECT_EQ(s.deinterlace, 1);  // taller than 288 lines
    // The sign is kept for the comparison with 288: -480 is not above it, so deinterlacing stays
    // off.
    EXPECT_EQ(settings_from_user_choices(c, 720, -480, &s), 0);
    EXPECT_EQ(s.deinterlace, 0);
    SearchOptions q{};
    // A marker value: quality 10 is refused, and the options have to come back untouched.
    q.p_range_h = 99;
    EXPECT_EQ(search_options_for_quality(10, &q), -1);
    EXPECT_EQ(q.p_range_h, 99);
}

}  // namespace
