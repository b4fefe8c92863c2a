// The end of a stream: every picture the drain codes is numbered by its real display position.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/decoders.h"
#include "support/engine_fixture.h"
#include "support/stream_checker.h"
#include "support/write_file.h"

namespace {

using namespace qvtest;

// Display index of a GOP's first picture from its time code (non-drop-frame counting).
int gop_display_index(const GopInfo& g, double frame_rate) {
    const int per_second = static_cast<int>(std::lround(frame_rate));
    return ((g.hours * 60 + g.minutes) * 60 + g.seconds) * per_second + g.pictures;
}

// Within each GOP the temporal references are 0..k-1 once each, and the GOPs' first display
// indices plus those references cover 0..frames-1 once each. Returns "" or the first fault.
std::string check_display_positions(const ParsedStream& s, int frames) {
    if (static_cast<int>(s.pictures.size()) != frames)
        return std::to_string(s.pictures.size()) + " pictures";
    const double rate = frame_rate_of(s.sequence);
    std::vector<int> shown(frames, 0);
    for (size_t g = 0; g < s.gops.size(); ++g) {
        std::vector<int> refs;
        for (const PictureInfo& p : s.pictures)
            if (p.gop_index == static_cast<int>(g)) refs.push_back(p.temporal_reference);
        std::vector<int> seen(refs.size(), 0);
        for (int tr : refs) {
            if (tr < 0 || tr >= static_cast<int>(refs.size()) || seen[tr]++)
                return "GOP " + std::to_string(g) + ": temporal_reference " + std::to_string(tr) +
                       " among " + std::to_string(refs.size()) + " pictures";
            const int d = gop_display_index(s.gops[g], rate) + tr;
            if (d >= frames || shown[d]++)
                return "display index " + std::to_string(d) + " twice or beyond";
        }
    }
    return "";
}

std::vector<uint8_t> encode_length(StreamSetup* s, int frames, int end_code) {
    s->settings.write_end_code = end_code;
    return encode_stream(s, frames);
}

// Every length up to two anchor periods and two more, for anchor distances 1 to 5, with GOPs
// of two anchor periods so that the end also falls at and after a GOP boundary.
TEST(StreamEnd, EveryShortLengthForEveryAnchorDistance) {
    for (int m = 1; m <= 5; ++m) {
        for (int frames = 1; frames <= 2 * m + 2; ++frames) {
            StreamSetup s = make_setup(PRESET_INDEX_MPEG2, TV_PAL, 64, 48, 1);
            s.settings.user_anchor_distance = m;
            s.settings.user_gop_size = 2 * m;
            const std::vector<uint8_t> stream = encode_length(&s, frames, 1);
            ASSERT_FALSE(stream.empty()) << "M " << m << " frames " << frames;
            ParsedStream parsed;
            ASSERT_EQ(parse_stream(stream, parsed), "");
            EXPECT_EQ(check_display_positions(parsed, frames), "")
                << "M " << m << " frames " << frames;
            EXPECT_EQ(check_vbv(parsed), "") << "M " << m << " frames " << frames;
        }
    }
}

struct PresetEnd {
    const char* name;
    int preset, tv, width, height;
};

const PresetEnd PRESETS[] = {
    {"mpeg1", PRESET_INDEX_MPEG1, TV_PAL, 96, 64},  {"vcd", PRESET_INDEX_VCD, TV_NTSC, 352, 240},
    {"mpeg2", PRESET_INDEX_MPEG2, TV_NTSC, 96, 64}, {"svcd", PRESET_INDEX_SVCD, TV_PAL, 480, 576},
    {"dvd", PRESET_INDEX_DVD, TV_NTSC, 96, 64},     {"qdvd", PRESET_INDEX_QDVD, TV_PAL, 96, 64},
};

// Odd lengths with every preset, around its first GOP boundary; decoded by both decoders.
TEST(StreamEnd, OddLengthsWithEveryPresetDecodeToEveryPicture) {
    const bool decoders = !find_program("ffmpeg").empty() && !find_program("mpeg2dec").empty();
    if (!decoders) std::fprintf(stderr, "ffmpeg or mpeg2dec not installed: stream checks only\n");
    TempDir dir;
    for (const PresetEnd& p : PRESETS) {
        for (int frames : {1, 3, 5, 11, 13, 15, 17, 19}) {
            StreamSetup s = make_setup(p.preset, p.tv, p.width, p.height, 1);
            const std::vector<uint8_t> stream = encode_length(&s, frames, 1);
            ASSERT_FALSE(stream.empty()) << p.name << " " << frames;
            ParsedStream parsed;
            ASSERT_EQ(parse_stream(stream, parsed), "");
            EXPECT_EQ(check_display_positions(parsed, frames), "") << p.name << " " << frames;
            if (!decoders) continue;
            const std::string path = dir.file("end.m2v");
            ASSERT_TRUE(write_file(path, stream));
            const DecodeResult d = decode_with_ffmpeg(path, dir);
            ASSERT_TRUE(d.ok()) << p.name << " " << frames << d.log << d.error;
            EXPECT_EQ(static_cast<int>(d.frames.size()), frames) << p.name;
            const DecodeResult m = decode_with_mpeg2dec(path, dir, p.width, p.height);
            ASSERT_TRUE(m.ok()) << p.name << " " << frames << m.log << m.error;
            EXPECT_EQ(static_cast<int>(m.frames.size()), frames) << p.name;
        }
    }
}

}  // namespace
