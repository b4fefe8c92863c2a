// Tests of the stream checker, the YUV4MPEG2/PSNR helpers and the decoder harness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/decoders.h"
#include "support/stream_checker.h"
#include "support/y4m.h"

namespace qvtest {
namespace {

// --- Hand-made streams --------------------------------------------------------------------

struct Bits {
    // Bits go in from the top of each byte downwards, as MPEG headers are read. When used is 0 the
    // last byte is full, or there is none, and the next bit opens a new one.
    std::vector<uint8_t> bytes;
    int used = 0;  // bits used in the last byte
    // Writes the low n bits of value, highest first; bits above n are dropped. On an empty writer
    // put(5, 3) gives the byte 0xA0 and leaves used at 3.
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used == 0) bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1u) << (7 - used));
            used = (used + 1) & 7;
        }
    }
    // Setting used to 0 leaves the rest of the last byte at zero, which serves as the zero
    // stuffing before an aligned start code. No separate alignment call is needed after a header.
    void start_code(int code) {
        used = 0;
        put(0x000001, 24);
        put(static_cast<uint32_t>(code), 8);
    }
};

struct SynthPicture {
    int type = PICTURE_I;
    int temporal_reference = 0;
    bool new_gop = false;  // a GOP header before it
    bool closed = false;
    int gop_first_display = 0;  // for the time code
    size_t size = 500;          // bytes of the picture, start code to end
    int vbv_delay = -1;         // −1: computed for a constant-rate schedule
};

struct SynthStream {
    int bit_rate_units = 2500;  // 1 Mbit/s
    int vbv_units = 20;         // 327680 bits
    int frame_rate_code = 3;    // 25 pictures per second
    // 0.2 s, which is 200000 bits at the default rate, or five pictures of 5000 bytes.
    int first_delay_ticks = 18000;
    std::vector<SynthPicture> pictures;
};

constexpr int SYNTH_WIDTH = 352;
constexpr int SYNTH_HEIGHT = 240;

// An MPEG-1 stream whose slices are filler bytes: enough for the parser and both checks.
std::vector<uint8_t> build_stream(const SynthStream& s) {
    // Writes the headers and gives each picture a vbv_delay that fits a decoder which receives
    // bytes at the constant rate and removes one picture per frame period. The delay depends on
    // how many bytes are already written, so growing one picture shortens the computed delays of
    // those after it.
    Bits b;
    b.start_code(SC_SEQUENCE_HEADER);
    b.put(SYNTH_WIDTH, 12);
    b.put(SYNTH_HEIGHT, 12);
    b.put(1, 4);
    // This field is the low half of byte 7. The header's fields add up to 64 bits, so with its
    // start code it fills bytes 0 to 11, a layout the syntax fault table relies on.
    b.put(static_cast<uint32_t>(s.frame_rate_code), 4);
    b.put(static_cast<uint32_t>(s.bit_rate_units), 18);
    b.put(1, 1);
    b.put(static_cast<uint32_t>(s.vbv_units), 10);
    b.put(0, 3);  // constrained flag, no matrices
    const double rate = 400.0 * s.bit_rate_units;
    // Any frame_rate_code other than 3 is scheduled at 30000/1001 pictures per second.
    const double fps = s.frame_rate_code == 3 ? 25.0 : 30000.0 / 1001.0;
    double t0 = 0.0;
    for (size_t i = 0; i < s.pictures.size(); ++i) {
        const SynthPicture& p = s.pictures[i];
        if (p.new_gop) {
            // Time codes count whole pictures per second, 25 or 30, without dropping numbers. At
            // 25, display index 60 becomes 2 seconds and 10 pictures.
            const int f = static_cast<int>(fps + 0.5);
            const int n = p.gop_first_display;
            b.start_code(SC_GROUP);
            b.put(0, 1);
            b.put(static_cast<uint32_t>(n / f / 3600), 5);
            b.put(static_cast<uint32_t>(n / f / 60 % 60), 6);
            b.put(1, 1);
            b.put(static_cast<uint32_t>(n / f % 60), 6);
            b.put(static_cast<uint32_t>(n % f), 6);
            b.put(p.closed ? 1 : 0, 1);
            b.put(0, 1);
        }
        const size_t start = b.bytes.size();
        // A vbv_delay counts from the arrival of the last byte of the picture start code, hence
        // the 4 bytes added. The first picture starts at byte 20, so its arrival is at 24 bytes,
        // or 192 bits.
        const double arrival = 8.0 * static_cast<double>(start + 4) / rate;
        // The first picture fixes the decoding clock; later ones follow at exact frame periods,
        // whatever their sizes.
        if (i == 0) t0 = arrival + s.first_delay_ticks / 90000.0;
        const double decode = t0 + static_cast<double>(i) / fps;
        // Rounding down makes a stated delay end up to one period before the schedule. With
        // 5000-byte pictures at 1 Mbit/s, a picture takes 40 ms to arrive, just the 25 Hz period,
        // so the delay stays near 18000; each later GOP header's 8 bytes take 5.76 periods off it.
        int delay = p.vbv_delay >= 0 ? p.vbv_delay
                                     : static_cast<int>(std::floor((decode - arrival) * 90000.0));
        // A picture whose start code arrives after its decoding time would get a negative delay
        // and is written with 0. The upper bound keeps the value within 16 bits, though 0xFFFF
        // itself reads as the variable-rate mark.
        delay = std::max(0, std::min(delay, 0xFFFF));
        b.start_code(SC_PICTURE);
        b.put(static_cast<uint32_t>(p.temporal_reference), 10);
        b.put(static_cast<uint32_t>(p.type), 3);
        b.put(static_cast<uint32_t>(delay), 16);
        // P and B pictures carry a forward vector code; only B pictures add the backward one.
        if (p.type != PICTURE_I) b.put(0b0001, 4);  // full_pel 0, f_code 1
        if (p.type == PICTURE_B) b.put(0b0001, 4);
        b.put(0, 1);
        // One slice with quantiser 8 stands for the whole picture. The filler after it has no zero
        // bytes, so it cannot form a start code prefix and the picture runs on to the next real
        // start code.
        b.start_code(1);
        b.put(8, 5);
        b.put(0, 1);
        while (b.bytes.size() - start < p.size) b.bytes.push_back(0xA5);
        b.used = 0;
    }
    b.start_code(SC_SEQUENCE_END);
    return b.bytes;
}

// The fixed GOP pattern in coding order for `count` pictures, as the encoder sequences them:
// the infinite pattern cut after `count` pictures.
std::vector<SynthPicture> gop_pattern(int n, int m, int count, bool closed_all) {
    std::vector<SynthPicture> out;
    for (int k = 0; k < count; ++k) {
        // Picture 0 stands alone; after it, each run of m pictures is an anchor followed by its m
        // - 1 B pictures. With M 3 the anchors are at 0, 1, 4, 7 and so on, and with M 1 no B
        // picture is left.
        const bool anchor = k == 0 || (k - 1) % m == 0;
        // An anchor is coded m - 1 places before its display position, ahead of the B pictures
        // that need it. With M 3, coding indices 1, 2, 3 and 4 are displayed at 3, 1, 2 and 6.
        const int display = k == 0 ? 0 : anchor ? k + m - 1 : k - 1;
        const int g = std::max(0, ((k + m - 1) / n) * n - m + 1);
        SynthPicture p;
        p.type = !anchor ? PICTURE_B : k == g ? PICTURE_I : PICTURE_P;
        p.temporal_reference = display - g;
        p.new_gop = p.type == PICTURE_I;
        p.closed = k == 0 || closed_all;
        p.gop_first_display = g;
        out.push_back(p);
    }
    return out;
}

std::string parse_ok(const std::vector<uint8_t>& bytes, ParsedStream& s) {
    return parse_stream(bytes, s);
}

TEST(SyntheticStream, ParsesAndPassesBothChecks) {
    SynthStream s;
    s.pictures = gop_pattern(12, 3, 30, false);
    for (auto& p : s.pictures) p.size = 5000;  // the bit rate's share of each picture period
    ParsedStream ps;
    ASSERT_EQ(parse_ok(build_stream(s), ps), "");
    EXPECT_FALSE(ps.sequence.mpeg2);
    EXPECT_EQ(ps.sequence.horizontal_size, SYNTH_WIDTH);
    EXPECT_EQ(ps.sequence.bit_rate_units, 2500u);
    ASSERT_EQ(ps.pictures.size(), 30u);
    EXPECT_EQ(ps.gops.size(), 3u);
    EXPECT_TRUE(ps.ends_with_sequence_end);
    // The parsed size excludes the GOP headers between pictures and the sequence end code after
    // the last one.
    for (const PictureInfo& p : ps.pictures) EXPECT_EQ(p.size, 5000u);
    EXPECT_EQ(check_gop_structure(ps, 12, 3, false), "");
    EXPECT_EQ(check_vbv(ps), "");
}

// Streams cut at every length keep the structure valid; that covers the shortened last GOP
// and the advanced final anchor (temporal references skipping values).
TEST(SyntheticStream, EveryCutOfThePatternIsAccepted) {
    for (int n : {12, 15}) {
        for (int m : {1, 3}) {
            // The upper limit goes past the start of the third GOP: with N 15 and M 3 it begins at
            // picture 28, and the longest stream has 34. A count of 2 gives I0 P3, whose temporal
            // references are 0 and 3 with nothing between.
            for (int count = 1; count <= 2 * n + 4; ++count) {
                SynthStream s;
                s.pictures = gop_pattern(n, m, count, false);
                ParsedStream ps;
                ASSERT_EQ(parse_ok(build_stream(s), ps), "");
                EXPECT_EQ(check_gop_structure(ps, n, m, false), "")
                    << "N " << n << " M " << m << " count " << count;
            }
        }
    }
}

TEST(SyntheticStream, ClosedGopFlagsFollowTheSetting) {
    SynthStream s;
    s.pictures = gop_pattern(15, 3, 40, true);
    ParsedStream ps;
    ASSERT_EQ(parse_ok(build_stream(s), ps), "");
    EXPECT_EQ(check_gop_structure(ps, 15, 3, true), "");
    // GOPs are numbered from 0. The mismatch is expected at GOP 1, because GOP 0 is closed in both
    // streams.
    EXPECT_NE(check_gop_structure(ps, 15, 3, false).find("GOP 1 is closed"), std::string::npos);
    s.pictures = gop_pattern(15, 3, 40, false);
    ASSERT_EQ(parse_ok(build_stream(s), ps), "");
    EXPECT_NE(check_gop_structure(ps, 15, 3, true).find("GOP 1 is not closed"), std::string::npos);
}

// Indices are in coding order and temporal references count from the GOP's first displayed
// picture. expected is a part of the checker's message, so each case names the rule that must
// catch it.
struct GopFault {
    const char* name;
    int picture;
    int temporal_reference;  // −1: unchanged
    int type;                // 0: unchanged
    const char* expected;
    int picture2 = -1;  // a second temporal reference to change
    int temporal_reference2 = -1;
};

class GopFaults : public ::testing::TestWithParam<GopFault> {};

// The faults are written into a finished pattern, so GOP headers and time codes stay right and
// only the picture headers are wrong. The stream must still parse; the error belongs to the
// structure check alone.
TEST_P(GopFaults, AreReported) {
    const GopFault& f = GetParam();
    SynthStream s;
    s.pictures = gop_pattern(15, 3, 35, false);
    // SwappedB gives B1 the reference 2, which B2 also has, hence a repeat. BAfterAnchor gives it
    // 4, outside the anchors 0 and 3. BeyondGop gives P12 the reference 13, while the first GOP's
    // 13 pictures use 0 to 12.
    if (f.temporal_reference >= 0)
        s.pictures[static_cast<size_t>(f.picture)].temporal_reference = f.temporal_reference;
    // The reference stays as it was. P6 turned into a B picture keeps 6, which is not between
    // anchors 0 and 3; B1 turned into a P picture is an anchor at 1 coming after the anchor at 3.
    if (f.type) s.pictures[static_cast<size_t>(f.picture)].type = f.type;
    // AnchorBackwards needs both changes: P3 gets 6 and P6 gets 3. With the first change alone,
    // two pictures would share reference 6 and the repeat could be reported instead.
    if (f.picture2 >= 0)
        s.pictures[static_cast<size_t>(f.picture2)].temporal_reference = f.temporal_reference2;
    ParsedStream ps;
    ASSERT_EQ(parse_ok(build_stream(s), ps), "");
    const std::string err = check_gop_structure(ps, 15, 3, false);
    EXPECT_NE(err.find(f.expected), std::string::npos) << err;
}

// Coding order with N 15, M 3: I0 P3 B1 B2 P6 B4 B5 P9 B7 B8 P12 B10 B11 | I15(2) B13(0) ...
INSTANTIATE_TEST_SUITE_P(
    Table, GopFaults,
    ::testing::Values(GopFault{"SwappedB", 2, 2, 0, "repeated"},
                      GopFault{"BOrder", 3, 1, 0, "repeated"},
                      GopFault{"BAfterAnchor", 2, 4, 0, "not between"},
                      GopFault{"AnchorBackwards", 1, 6, 0, "anchors out of display order", 4, 3},
                      GopFault{"PWhereBBelongs", 2, -1, PICTURE_P, "anchors out of display order"},
                      GopFault{"BWhereP", 4, -1, PICTURE_B, "not between"},
                      GopFault{"IWhereP", 7, -1, PICTURE_I, "expected P"},
                      GopFault{"SecondGopShifted", 13, 3, 0, "expected B"},
                      GopFault{"BeyondGop", 10, 13, 0, "beyond the GOP"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyntheticStream, BSwapWithinPairIsReported) {
    SynthStream s;
    s.pictures = gop_pattern(15, 3, 20, false);
    // A true swap leaves references 2 and 1 between anchors 0 and 3: nothing repeats and nothing
    // lies outside, so only the order of the two B pictures is wrong.
    std::swap(s.pictures[2].temporal_reference, s.pictures[3].temporal_reference);
    ParsedStream ps;
    ASSERT_EQ(parse_ok(build_stream(s), ps), "");
    const std::string err = check_gop_structure(ps, 15, 3, false);
    EXPECT_NE(err.find("B pictures out of display order"), std::string::npos) << err;
}

TEST(SyntheticStream, WrongGopParametersAreReported) {
    SynthStream s;
    s.pictures = gop_pattern(15, 3, 40, false);
    ParsedStream ps;
    ASSERT_EQ(parse_ok(build_stream(s), ps), "");
    EXPECT_NE(check_gop_structure(ps, 12, 3, false), "");
    EXPECT_NE(check_gop_structure(ps, 15, 1, false), "");
    EXPECT_NE(check_gop_structure(ps, 18, 3, false), "");
}

TEST(SyntheticStream, WrongTimeCodeIsReported) {
    SynthStream s;
    s.pictures = gop_pattern(12, 3, 30, false);
    s.pictures[10].gop_first_display = 12;  // the second GOP starts at display index 10
    ParsedStream ps;
    ASSERT_EQ(parse_ok(build_stream(s), ps), "");
    // Confirms that the changed picture is the one that opens the second GOP, so the time code
    // error comes from that header.
    ASSERT_EQ(ps.gops[1].pictures, 12);
    const std::string err = check_gop_structure(ps, 12, 3, false);
    EXPECT_NE(err.find("time code"), std::string::npos) << err;
}

TEST(SyntheticVbv, PictureTooBigUnderflows) {
    SynthStream s;
    s.pictures = gop_pattern(12, 3, 10, false);
    for (auto& p : s.pictures) p.size = 5000;  // exactly the rate: 40000 bits per picture
    ParsedStream ps;
    ASSERT_EQ(parse_ok(build_stream(s), ps), "");
    // The unchanged stream has to pass first, so that the failure below can only come from picture
    // 4.
    EXPECT_EQ(check_vbv(ps), "");
    // 200000 bits are buffered when picture 0 is due; picture 4 of 240000 bits cannot be.
    s.pictures[4].size = 30000;
    // 240000 bits need 0.24 s to arrive, 0.04 s more than the delay of about 0.2 s that picture 4
    // is given.
    ASSERT_EQ(parse_ok(build_stream(s), ps), "");
    const std::string err = check_vbv(ps);
    EXPECT_NE(err.find("picture 4: VBV underflow"), std::string::npos) << err;
}

TEST(SyntheticVbv, PictureTooSmallOverflows) {
    SynthStream s;
    s.pictures = gop_pattern(12, 3, 30, false);
    for (auto& p : s.pictures) p.size = 5000;
    // 300192 bits are buffered at the first decoding time and stay near 300000 while every
    // picture takes its share; a 100-byte picture 3 leaves 39200 bits more for picture 4,
    // about 339000 in a buffer of 327680.
    s.first_delay_ticks = 27000;
    ParsedStream ps;
    ASSERT_EQ(parse_ok(build_stream(s), ps), "");
    EXPECT_EQ(check_vbv(ps), "");
    s.pictures[3].size = 100;
    // Picture 3 is itself removed on time from a normal buffer. The surplus it leaves is present
    // only when picture 4 is due, which is why that picture is named.
    ASSERT_EQ(parse_ok(build_stream(s), ps), "");
    const std::string err = check_vbv(ps);
    EXPECT_NE(err.find("picture 4: VBV overflow"), std::string::npos) << err;
}

TEST(SyntheticVbv, OverflowBoundIsTight) {
    // Before picture 0 is removed the buffer holds its start code's 192 bits plus the bits of
    // the first delay: the largest delay that fits 327680 bits passes, 5 periods (55 bits)
    // more do not.
    SynthStream s;
    s.pictures = gop_pattern(12, 3, 30, false);
    for (auto& p : s.pictures) p.size = 5000;
    const double rate = 400.0 * s.bit_rate_units;
    // (327680 - 192) × 0.09 is 29473.92 periods, cut to 29473. The buffer then holds about 327670
    // bits, just inside the limit.
    s.first_delay_ticks = static_cast<int>((16384.0 * s.vbv_units - 192.0) * 90000.0 / rate);
    ParsedStream ps;
    ASSERT_EQ(parse_ok(build_stream(s), ps), "");
    EXPECT_EQ(check_vbv(ps), "");
    // 29478 periods put about 327725 bits in the buffer, 45 over the limit. A single period is
    // only 11 bits and could pass within the check's tolerance.
    s.first_delay_ticks += 5;
    ASSERT_EQ(parse_ok(build_stream(s), ps), "");
    const std::string err = check_vbv(ps);
    EXPECT_NE(err.find("picture 0: VBV overflow"), std::string::npos) << err;
}

TEST(SyntheticVbv, InconsistentDelayIsReported) {
    SynthStream s;
    s.pictures = gop_pattern(12, 3, 10, false);
    for (auto& p : s.pictures) p.size = 5000;
    ParsedStream ps;
    ASSERT_EQ(parse_ok(build_stream(s), ps), "");
    ASSERT_EQ(check_vbv(ps), "");
    // The delay is read from the first parse before ps is filled again. 30 periods are 333 bits at
    // this rate, far beyond rounding.
    s.pictures[6].vbv_delay = ps.pictures[6].vbv_delay + 30;
    ASSERT_EQ(parse_ok(build_stream(s), ps), "");
    EXPECT_NE(check_vbv(ps).find("picture 6"), std::string::npos);
    // One marked picture among constant-rate ones is enough for the variable bit rate message.
    s.pictures[6].vbv_delay = 0xFFFF;
    ASSERT_EQ(parse_ok(build_stream(s), ps), "");
    EXPECT_NE(check_vbv(ps).find("variable bit rate"), std::string::npos);
}

// Bytes that make picture k of the parsed stream end just after the given decoding time.
size_t bytes_to_be_late(const ParsedStream& ps, size_t k, double decode_time) {
    // At the constant rate, rate × decode_time bits have arrived by the deadline, counted from the
    // start of the stream like offset. The picture must end by then, as a negative slack does not
    // convert to size_t.
    const double rate = 400.0 * ps.sequence.bit_rate_units;
    const PictureInfo& p = ps.pictures[k];
    const double slack = rate * decode_time - 8.0 * static_cast<double>(p.offset + p.size);
    // Rounding down and adding one byte makes the end late by more than 0 and at most 8 bits. A
    // slack of 20 bits gives 3 bytes, 4 bits late. Even 8 bits are only 0.72 of a period at 1
    // Mbit/s, which keeps the lateness under one period.
    return static_cast<size_t>(std::floor(slack / 8.0)) + 1;
}

// A picture late by less than one 90 kHz period hides in check_vbv's tolerance; the exact model
// finds it, whether its own vbv_delay or the first picture's and the schedule set its deadline.
TEST(SyntheticVbv, ExactModelFindsAPictureLateByLessThanAPeriod) {
    SynthStream s;
    s.pictures = gop_pattern(12, 3, 10, false);  // one GOP: every picture one period's bits
    for (auto& p : s.pictures) p.size = 5000;
    // 3600 periods are 40 ms, or 40000 bits. Counting starts after the 4-byte start code, so a
    // 5000-byte picture ends just 32 bits before it is due.
    s.first_delay_ticks = 3600;  // the buffer nearly empty after every removal
    ParsedStream ps;
    ASSERT_EQ(parse_ok(build_stream(s), ps), "");
    ASSERT_EQ(check_vbv(ps), "");
    ASSERT_EQ(check_vbv_exact_underflow(ps), "");
    const double rate = 400.0 * s.bit_rate_units;
    const PictureInfo& p4 = ps.pictures[4];
    // The deadline that picture 4 states for itself: the arrival of its start code plus its own
    // delay.
    const double own = 8.0 * static_cast<double>(p4.offset + 4) / rate + p4.vbv_delay / 90000.0;
    // The deadline from the schedule: the first picture's decoding time plus four frame periods of
    // 1/25 s.
    const double scheduled = 8.0 * static_cast<double>(ps.pictures[0].offset + 4) / rate +
                             ps.pictures[0].vbv_delay / 90000.0 + 4.0 / 25.0;
    // Holds because build_stream rounds each delay down. The two halves of the test depend on
    // which deadline is earlier.
    ASSERT_LE(own, scheduled);

    // Its own, truncated vbv_delay is the earlier deadline.
    SynthStream late = s;
    // Growing picture 4 does not move its start code, so its computed delay, and with it own,
    // stays valid for the new stream.
    late.pictures[4].size += bytes_to_be_late(ps, 4, own);
    ParsedStream lp;
    ASSERT_EQ(parse_ok(build_stream(late), lp), "");
    EXPECT_EQ(check_vbv(lp), "");
    std::string err = check_vbv_exact_underflow(lp);
    EXPECT_NE(err.find("picture 4: complete only 0."), std::string::npos) << err;

    // A vbv_delay a period later leaves the schedule's deadline.
    late = s;
    // One period on top of the rounded-down delay takes the picture's own deadline past the
    // schedule, so the schedule now decides.
    late.pictures[4].vbv_delay = p4.vbv_delay + 1;
    late.pictures[4].size += bytes_to_be_late(ps, 4, scheduled);
    ASSERT_EQ(parse_ok(build_stream(late), lp), "");
    EXPECT_EQ(check_vbv(lp), "");
    err = check_vbv_exact_underflow(lp);
    EXPECT_NE(err.find("picture 4: complete only 0."), std::string::npos) << err;
}

// SIZE_MAX means no patch, because offset 0 is a valid byte; for keep_bytes, 0 is free to mean no
// cut. A case using both needs its offset inside the kept bytes, since the cut comes first.
struct SyntaxFault {
    const char* name;
    size_t keep_bytes;    // truncate to this many bytes (0: keep all)
    size_t patch_offset;  // byte to overwrite (SIZE_MAX: none)
    uint8_t patch_value;
    const char* expected;
};

class SyntaxFaults : public ::testing::TestWithParam<SyntaxFault> {};

TEST_P(SyntaxFaults, AreReported) {
    const SyntaxFault& f = GetParam();
    SynthStream s;
    s.pictures = gop_pattern(12, 3, 4, false);
    std::vector<uint8_t> bytes = build_stream(s);
    if (f.keep_bytes) bytes.resize(f.keep_bytes);
    // Offset 3 turns the sequence header code into a GOP code, and offset 23 the picture code into
    // a system one. 0x1F at offset 7 keeps the aspect field and makes the frame rate code 15. 0x00
    // at offset 10 clears the marker bit between the bit rate and buffer size. 0x38 at offset 25
    // is 00 111 000: two bits of temporal reference, then picture type 7.
    if (f.patch_offset != SIZE_MAX) bytes[f.patch_offset] = f.patch_value;
    ParsedStream ps;
    const std::string err = parse_stream(bytes, ps);
    EXPECT_NE(err.find(f.expected), std::string::npos) << err;
}

// Layout: sequence header 0..11, GOP header 12..19, first picture start code at 20.
INSTANTIATE_TEST_SUITE_P(
    Table, SyntaxFaults,
    ::testing::Values(
        SyntaxFault{"TruncatedSequenceHeader", 9, SIZE_MAX, 0, "truncated sequence header"},
        SyntaxFault{"TruncatedGopHeader", 17, SIZE_MAX, 0, "truncated group of pictures"},
        SyntaxFault{"TruncatedPictureHeader", 25, SIZE_MAX, 0, "truncated picture header"},
        SyntaxFault{"NoSequenceHeader", 0, 3, 0xB8, "does not begin with a sequence header"},
        SyntaxFault{"MarkerBit", 0, 10, 0x00, "marker bit"},
        SyntaxFault{"FrameRateCode", 0, 7, 0x1F, "frame_rate_code"},
        SyntaxFault{"PictureType", 0, 25, 0x38, "is not I, P or B"},
        SyntaxFault{"SystemStartCode", 0, 23, 0xBA, "system start code"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Parser, EmptyAndGarbageInputs) {
    ParsedStream ps;
    EXPECT_NE(parse_stream({}, ps), "");
    // 0x55 repeated has no zero byte and so no start code prefix; the next input has a start code
    // but only one byte of header.
    const std::vector<uint8_t> junk(100, 0x55);
    EXPECT_NE(parse_stream(junk, ps).find("no start code"), std::string::npos);
    const std::vector<uint8_t> only_header = {0, 0, 1, 0xB3, 0x16};
    EXPECT_NE(parse_stream(only_header, ps).find("truncated"), std::string::npos);
}

// Every truncation and many corruptions of a stream give an answer, never a crash; whatever
// parses is then fed to both checks as well.
TEST(Parser, SurvivesTruncationAndCorruption) {
    SynthStream s;
    s.pictures = gop_pattern(6, 3, 8, false);
    // Small pictures keep the stream at 352 bytes, so trying each length costs only 353 parses.
    for (auto& p : s.pictures) p.size = 40;
    const std::vector<uint8_t> bytes = build_stream(s);
    ParsedStream ps;
    int parsed = 0;
    for (size_t len = 0; len <= bytes.size(); ++len) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(len));
        if (parse_stream(cut, ps).empty()) {
            ++parsed;
            (void)check_gop_structure(ps, 6, 3, false);
            (void)check_vbv(ps);
        }
    }
    // Guards the loop itself: if no prefix parsed, the two checks would never have run.
    EXPECT_GT(parsed, 0);
    // A fixed seed repeats the same 3000 corruptions on each run, so a crash can be reproduced
    // from its trial number.
    uint32_t x = 12345;
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<uint8_t> bad = bytes;
        for (int k = 0; k < 3; ++k) {
            x = x * 1664525u + 1013904223u;
            // The offset skips the generator's low 8 bits, which repeat with short periods. Two of
            // the three writes may hit one byte, or write the value already there, so some trials
            // change less than three bytes.
            bad[(x >> 8) % bad.size()] = static_cast<uint8_t>(x >> 24);
        }
        // Nothing is asserted about the outcome, since a corrupted stream may still be valid. The
        // trial passes if the calls return.
        if (parse_stream(bad, ps).empty()) {
            (void)check_gop_structure(ps, 6, 3, false);
            (void)check_vbv(ps);
            (void)display_ranks(ps);
        }
    }
}

// --- Streams from ffmpeg's encoders -----------------------------------------------------

struct FfmpegCase {
    const char* name;
    const char* codec;
    int rate_num, rate_den;
    // n goes to ffmpeg as -g and m - 1 as -bf, so m 1 asks for no B pictures.
    int n, m;
    bool closed;
    // Bit rates are multiples of 400 and buffers multiples of 16384, so the header fields hold
    // them exactly. The Pal case comes nearest the delay limit: 1802240 bits at 2.5 Mbit/s last
    // 64881 periods of the 65535.
    int bit_rate, buffer_bits;
};

class FfmpegStreams : public ::testing::TestWithParam<FfmpegCase> {};

constexpr int CLIP_FRAMES = 30;
// ffmpeg writes real vbv_delay values only while the buffer fits 16 bits of 90 kHz periods at
// the bit rate (bufsize · 90000 ≤ rate · 65535); the cases keep to that.
// ffmpeg's vbv_delay drifts from the constant picture rate by a fraction of a 90 kHz period per
// picture (it rounds each picture's share of the bit rate); over 30 pictures about 2 periods.
constexpr double FFMPEG_VBV_DRIFT_TICKS = 6.0;

TEST_P(FfmpegStreams, ParseAndPassChecks) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    const FfmpegCase& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string clip = dir.file("clip.y4m");
    ASSERT_EQ(make_lavfi_clip("testsrc2", 352, 240, c.rate_num, c.rate_den, CLIP_FRAMES, clip), "");
    const std::string stream = dir.file("clip.m2v");
    std::vector<std::string> args = {"ffmpeg",
                                     "-nostdin",
                                     "-y",
                                     "-v",
                                     "error",
                                     "-i",
                                     clip,
                                     "-c:v",
                                     c.codec,
                                     "-g",
                                     std::to_string(c.n),
                                     "-bf",
                                     std::to_string(c.m - 1)};
    if (c.closed) args.insert(args.end(), {"-flags", "+cgop", "-sc_threshold", "1000000000"});
    const std::string rate = std::to_string(c.bit_rate);
    // Equal minimum, maximum and target rates ask for a constant rate, which check_vbv needs. The
    // raw muxer adds no container, so the file starts with the sequence header.
    args.insert(args.end(), {"-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize",
                             std::to_string(c.buffer_bits), "-f", "mpeg2video", stream});
    const RunResult enc = run_program(args);
    ASSERT_EQ(enc.exit_status, 0) << enc.stderr_text;

    std::vector<uint8_t> bytes;
    ASSERT_EQ(read_file_bytes(stream, bytes), "");
    ParsedStream ps;
    ASSERT_EQ(parse_stream(bytes, ps), "");
    const SequenceInfo& q = ps.sequence;
    const bool mpeg2 = std::string(c.codec) == "mpeg2video";
    EXPECT_EQ(q.mpeg2, mpeg2);
    EXPECT_EQ(q.horizontal_size, 352);
    EXPECT_EQ(q.vertical_size, 240);
    EXPECT_EQ(q.frame_rate_code, c.rate_num == 25 ? 3 : 4);
    // 1150000 / 400 gives 2875 units, and below 655360 / 16384 gives 40.
    EXPECT_EQ(q.bit_rate_units, static_cast<uint32_t>(c.bit_rate / 400));
    EXPECT_EQ(q.vbv_buffer_units, static_cast<uint32_t>(c.buffer_bits / 16384));
    if (mpeg2) {
        EXPECT_EQ(q.chroma_format, 1);
        EXPECT_EQ(q.profile_and_level_indication, 0x48);
    } else {
        // Extension start codes exist only in MPEG-2, so a single one here would contradict
        // q.mpeg2.
        for (const StartCode& sc : ps.start_codes) EXPECT_NE(sc.code, SC_EXTENSION);
    }
    ASSERT_EQ(ps.pictures.size(), static_cast<size_t>(CLIP_FRAMES));
    for (size_t i = 0; i < ps.pictures.size(); ++i) {
        const PictureInfo& p = ps.pictures[i];
        EXPECT_EQ(p.has_coding_extension, mpeg2);
        // MPEG-2 needs a slice per row; ffmpeg's MPEG-1 slices follow its thread count.
        if (mpeg2) {
            // 240 lines are 15 rows of 16-line macroblocks.
            EXPECT_EQ(p.slice_count, 15) << "picture " << i;
        } else {
            EXPECT_GE(p.slice_count, 1) << "picture " << i;
        }
        EXPECT_GE(p.slice_quantisers.front(), 1);
        if (mpeg2 && p.picture_coding_type == PICTURE_I) {
            EXPECT_EQ(p.f_code[0][0], 15);
        }
        // Sizes tile the stream: each picture ends where the next unit of its kind begins.
        if (i + 1 < ps.pictures.size()) {
            // Not an equality, because a GOP or sequence header may lie between two pictures. The
            // last picture must reach the end of the file, as these streams have no sequence end
            // code, unlike the hand-made ones.
            EXPECT_LE(p.offset + p.size, ps.pictures[i + 1].offset);
        } else {
            EXPECT_EQ(p.offset + p.size, bytes.size());
        }
    }
    // Sorted ranks must read 0 to 29, which rules out both a repeated display position and a gap.
    std::vector<int> ranks = display_ranks(ps);
    std::sort(ranks.begin(), ranks.end());
    for (int i = 0; i < CLIP_FRAMES; ++i) EXPECT_EQ(ranks[static_cast<size_t>(i)], i);

    EXPECT_EQ(check_gop_structure(ps, c.n, c.m, c.closed), "");
    EXPECT_EQ(check_vbv(ps, FFMPEG_VBV_DRIFT_TICKS), "");
    // The same stream judged against other settings fails.
    EXPECT_NE(check_gop_structure(ps, c.n + c.m, c.m, c.closed), "");
    // The flipped setting can only fail on a later GOP, and 30 pictures are enough to contain one
    // in each case.
    EXPECT_NE(check_gop_structure(ps, c.n, c.m, !c.closed), "");
    // With m already 1 this would repeat the passing call above.
    if (c.m > 1) {
        EXPECT_NE(check_gop_structure(ps, c.n, 1, c.closed), "");
    }

    // The independent decoders agree with the parser on the picture count.
    const DecodeResult ff = decode_with_ffmpeg(stream, dir);
    ASSERT_TRUE(ff.ok()) << ff.log << ff.error;
    EXPECT_EQ(ff.frames.size(), ps.pictures.size());
    // mpeg2dec is optional here: without it the test keeps its ffmpeg results and is not skipped.
    if (!find_program("mpeg2dec").empty()) {
        const DecodeResult lm = decode_with_mpeg2dec(stream, dir, 352, 240);
        ASSERT_TRUE(lm.ok()) << lm.log << lm.error;
        EXPECT_EQ(lm.frames.size(), ps.pictures.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FfmpegStreams,
    ::testing::Values(
        FfmpegCase{"Mpeg2OpenNtsc", "mpeg2video", 30000, 1001, 15, 3, false, 1150000, 655360},
        FfmpegCase{"Mpeg1OpenNtsc", "mpeg1video", 30000, 1001, 15, 3, false, 1150000, 655360},
        FfmpegCase{"Mpeg2OpenPal", "mpeg2video", 25, 1, 12, 3, false, 2500000, 1802240},
        FfmpegCase{"Mpeg2ClosedNoB", "mpeg2video", 25, 1, 12, 1, true, 2000000, 1310720}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FfmpegStreams, BrokenStreamsFailToDecode) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    const std::string clip = dir.file("clip.y4m");
    ASSERT_EQ(make_lavfi_clip("testsrc2", 352, 240, 25, 1, 6, clip), "");
    const std::string stream = dir.file("clip.m2v");
    const RunResult enc =
        run_program({"ffmpeg", "-nostdin", "-y", "-v", "error", "-i", clip, "-c:v", "mpeg2video",
                     "-b:v", "2000000", "-f", "mpeg2video", stream});
    ASSERT_EQ(enc.exit_status, 0) << enc.stderr_text;
    std::vector<uint8_t> bytes;
    ASSERT_EQ(read_file_bytes(stream, bytes), "");
    // The undamaged stream must decode first, so that the failure at the end can be put down to
    // the damage.
    const DecodeResult good = decode_with_ffmpeg(stream, dir);
    ASSERT_TRUE(good.ok()) << good.log << good.error;
    EXPECT_EQ(good.frames.size(), 6u);

    // Damage the slice data of the first picture.
    ParsedStream ps;
    ASSERT_EQ(parse_stream(bytes, ps), "");
    std::vector<uint8_t> bad = bytes;
    // A third of the way in lies past the picture's headers. The 60 bytes stay inside the picture
    // as long as it has at least 90.
    const size_t mid = ps.pictures[0].offset + ps.pictures[0].size / 3;
    // Neither value is zero, so the damage adds no start code: the decoder has to notice it within
    // the slice data.
    for (size_t i = mid; i < mid + 60; ++i) bad[i] = i % 3 ? 0xFF : 0x5A;
    const std::string bad_path = dir.file("bad.m2v");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the decoder opens it.
    std::ofstream(bad_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));
    EXPECT_FALSE(decode_with_ffmpeg(bad_path, dir).ok());
}

TEST(Decoders, Mpeg2decMatchesFfmpeg) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    QV_REQUIRE_PROGRAM("mpeg2dec");
    TempDir dir;
    const std::string clip = dir.file("clip.y4m");
    ASSERT_EQ(make_lavfi_clip("mandelbrot", 320, 240, 25, 1, 12, clip), "");
    const std::string stream = dir.file("clip.m2v");
    const RunResult enc =
        run_program({"ffmpeg", "-nostdin", "-y", "-v", "error", "-i", clip, "-c:v", "mpeg2video",
                     "-g", "6", "-bf", "2", "-b:v", "3000000", "-f", "mpeg2video", stream});
    ASSERT_EQ(enc.exit_status, 0) << enc.stderr_text;
    const DecodeResult ff = decode_with_ffmpeg(stream, dir);
    const DecodeResult lm = decode_with_mpeg2dec(stream, dir);
    ASSERT_TRUE(ff.ok()) << ff.log << ff.error;
    ASSERT_TRUE(lm.ok()) << lm.log << lm.error;
    ASSERT_EQ(ff.frames.size(), 12u);
    ASSERT_EQ(lm.frames.size(), 12u);
    std::vector<PicturePsnr> between;
    ASSERT_EQ(psnr_list(ff.frames, lm.frames, between), "");
    // Two decoders of one stream differ only by their inverse transforms' rounding; a wrong
    // plane layout would drop the chroma figures to noise.
    for (const PicturePsnr& p : between) {
        EXPECT_GT(p.y, 45.0);
        EXPECT_GT(p.cb, 45.0);
        EXPECT_GT(p.cr, 45.0);
    }
    Y4mVideo source;
    ASSERT_EQ(read_y4m(clip, source), "");
    std::vector<PicturePsnr> coding;
    ASSERT_EQ(psnr_list(source.frames, ff.frames, coding), "");
    // Agreement alone could hide an error common to both decoders, so one output is also held
    // against the source.
    for (const PicturePsnr& p : coding) EXPECT_GT(p.y, 25.0);
}

TEST(Decoders, MissingProgramIsReported) {
    const RunResult r = run_program({"qvtest-no-such-program"});
    EXPECT_FALSE(r.started);
    EXPECT_EQ(find_program("qvtest-no-such-program"), "");
}

TEST(Decoders, ExitStatusIsPassedOn) {
    QV_REQUIRE_PROGRAM("sh");
    EXPECT_EQ(run_program({"sh", "-c", "exit 3"}).exit_status, 3);
    TempDir dir;
    // The second argument names the file that receives standard output, while standard error is
    // still collected in the result.
    const RunResult r = run_program({"sh", "-c", "echo out; echo err >&2"}, dir.file("o"));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.stderr_text, "err\n");
    std::ifstream in(dir.file("o"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "out");
}

TEST(Decoders, TempDirIsRemoved) {
    std::string path;
    {
        TempDir dir;
        path = dir.path;
        // With an empty path the probe below would look for /x and could pass without testing
        // anything.
        ASSERT_FALSE(path.empty());
        // A file inside shows that the directory is removed with its contents and not only when
        // empty.
        std::ofstream(dir.file("x")) << "x";
    }
    std::ifstream probe(path + "/x");
    EXPECT_FALSE(probe.good());
}

// --- YUV4MPEG2 and PSNR ------------------------------------------------------------------

Picture420 pattern_picture(int w, int h, int seed) {
    Picture420 p = make_picture(w, h);
    // Adding 1 keeps seed 0 from starting the generator at 0. The same seed and size give the same
    // picture, so a test can build its reference again.
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1u;
    for (auto* plane : {&p.y, &p.cb, &p.cr}) {
        for (uint8_t& v : *plane) {
            // The state runs on through the three planes, so Cb and Cr differ and a swap of the
            // two would be noticed. The top byte is taken because it is the best mixed.
            x = x * 1664525u + 1013904223u;
            v = static_cast<uint8_t>(x >> 24);
        }
    }
    return p;
}

TEST(Y4m, RoundTripKeepsHeaderAndSamples) {
    TempDir dir;
    Y4mVideo v;
    v.width = 33;  // odd sizes: chroma rounds up
    v.height = 17;
    v.rate_num = 30000;
    v.rate_den = 1001;
    v.aspect_num = 10;
    v.aspect_den = 11;
    for (int i = 0; i < 3; ++i) v.frames.push_back(pattern_picture(33, 17, i));
    ASSERT_EQ(write_y4m(dir.file("a.y4m"), v), "");
    Y4mVideo r;
    ASSERT_EQ(read_y4m(dir.file("a.y4m"), r), "");
    EXPECT_EQ(r.width, 33);
    EXPECT_EQ(r.height, 17);
    EXPECT_EQ(r.rate_num, 30000);
    EXPECT_EQ(r.rate_den, 1001);
    EXPECT_EQ(r.aspect_num, 10);
    EXPECT_EQ(r.aspect_den, 11);
    // The test never sets interlace, so this checks the default through the write and the read.
    EXPECT_EQ(r.interlace, 'p');
    ASSERT_EQ(r.frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Half of 33 × 17 rounded up is 17 × 9, or 153 samples.
        EXPECT_EQ(r.frames[i].cb.size(), 17u * 9u);
        EXPECT_EQ(r.frames[i].y, v.frames[i].y);
        EXPECT_EQ(r.frames[i].cb, v.frames[i].cb);
        EXPECT_EQ(r.frames[i].cr, v.frames[i].cr);
    }
}

TEST(Y4m, ReadsFfmpegOutput) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    ASSERT_EQ(make_lavfi_clip("testsrc2", 64, 48, 25, 1, 4, dir.file("c.y4m")), "");
    Y4mVideo v;
    ASSERT_EQ(read_y4m(dir.file("c.y4m"), v), "");
    EXPECT_EQ(v.width, 64);
    EXPECT_EQ(v.height, 48);
    EXPECT_EQ(v.rate_num, 25);
    EXPECT_EQ(v.rate_den, 1);
    EXPECT_EQ(v.frames.size(), 4u);
}

struct BadY4m {
    const char* name;
    const char* text;
    const char* expected;
};

class Y4mErrors : public ::testing::TestWithParam<BadY4m> {};

TEST_P(Y4mErrors, AreReported) {
    // The string ends at its first zero byte, so the table's samples are letters. A 2 × 2 picture
    // takes 4 + 1 + 1 = 6 bytes: TruncatedFrame gives 4, while NotFrame gives all 6 so that only
    // the frame word is wrong.
    const std::string text = GetParam().text;
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    Y4mVideo v;
    const std::string err = parse_y4m(bytes, v);
    EXPECT_NE(err.find(GetParam().expected), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Y4mErrors,
    ::testing::Values(BadY4m{"NotY4m", "RIFF W2 H2\n", "not a YUV4MPEG2"},
                      BadY4m{"NoNewline", "YUV4MPEG2 W2 H2", "no YUV4MPEG2 header"},
                      BadY4m{"Chroma422", "YUV4MPEG2 W2 H2 C422\n", "unsupported colour"},
                      BadY4m{"NoSize", "YUV4MPEG2 W2\n", "bad picture size"},
                      BadY4m{"BadRate", "YUV4MPEG2 W2 H2 F25\n", "bad frame rate"},
                      BadY4m{"TruncatedFrame", "YUV4MPEG2 W2 H2\nFRAME\nabcd", "truncated frame"},
                      BadY4m{"NotFrame", "YUV4MPEG2 W2 H2\nFRAMX\nabcdef", "expected a FRAME"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Psnr, IdenticalPlanesGiveTheCap) {
    const Picture420 a = pattern_picture(16, 16, 7);
    // Equal planes have a mean squared error of 0 and an unbounded PSNR, so the cap is returned.
    // The third argument replaces the default cap and may be infinity.
    EXPECT_EQ(plane_psnr(a.y, a.y), PSNR_CAP);
    EXPECT_EQ(plane_psnr(a.y, a.y, 60.0), 60.0);
    EXPECT_TRUE(std::isinf(plane_psnr(a.y, a.y, std::numeric_limits<double>::infinity())));
}

TEST(Psnr, KnownDifferences) {
    std::vector<uint8_t> a(100, 100), b(100, 101);
    EXPECT_NEAR(plane_psnr(a, b), 10.0 * std::log10(255.0 * 255.0), 1e-9);  // MSE 1
    for (size_t i = 0; i < 50; ++i) b[i] = 90;  // 50 × 100 + 50 × 1 over 100: MSE 50.5
    EXPECT_NEAR(plane_psnr(a, b), 10.0 * std::log10(65025.0 / 50.5), 1e-9);
    const std::vector<uint8_t> black(64, 0), white(64, 255);
    // The largest possible error, 255 in each sample, equals the peak and gives 0 dB.
    EXPECT_NEAR(plane_psnr(black, white), 0.0, 1e-12);
    EXPECT_TRUE(std::isnan(plane_psnr(a, black)));  // sizes differ
}

TEST(Psnr, ListsPairByIndex) {
    std::vector<Picture420> a, b;
    for (int i = 0; i < 4; ++i) a.push_back(pattern_picture(8, 8, i));
    b = a;
    // With b one picture shorter, the list covers the three pairs that exist and this is not an
    // error.
    b.pop_back();
    // Flipping one bit moves the sample by 16 up or down. An 8 × 8 picture has 4 × 4 chroma
    // samples, so the mean squared error is 16, about 36.09 dB, in Cr alone.
    b[1].cr[5] ^= 0x10;  // one chroma sample off by 16: MSE 256 / 16
    std::vector<PicturePsnr> out;
    ASSERT_EQ(psnr_list(a, b, out), "");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].y, PSNR_CAP);
    EXPECT_EQ(out[1].y, PSNR_CAP);
    EXPECT_EQ(out[1].cb, PSNR_CAP);
    EXPECT_NEAR(out[1].cr, 10.0 * std::log10(65025.0 / 16.0), 1e-9);
    // The odd size sits at index 2, inside the three pairs, so it is reached and named in the
    // error.
    b[2] = pattern_picture(8, 6, 2);
    EXPECT_NE(psnr_list(a, b, out).find("picture 2 sizes differ"), std::string::npos);
}

}  // namespace
}  // namespace qvtest
