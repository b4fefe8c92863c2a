// The enhanced quality levels that code alike: enhanced coding raises every search range to its
// floors, so levels whose original designs differ only below those floors make the same stream.
// The groups are the ones the README names; a change that parts or joins levels shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "support/engine_fixture.h"

namespace {

using namespace qvtest;

// Levels in one group code the same enhanced streams; different groups differ.
constexpr int ENHANCED_GROUP_OF_LEVEL[10] = {0, 1, 2, 2, 2, 5, 5, 7, 7, 9};

constexpr int FRAMES = 12;  // I, P and B pictures of a whole GOP

std::vector<uint8_t> enhanced_stream(int preset, int tv, int width, int height, int quality) {
    encoder_set_coding_mode(CODING_ENHANCED);
    StreamSetup s = make_setup(preset, tv, width, height, quality);
    std::vector<uint8_t> stream = encode_stream(&s, FRAMES);
    encoder_set_coding_mode(CODING_COMPATIBLE);
    return stream;
}

struct Content {
    const char* name;
    int preset, tv, width, height;
};

TEST(EnhancedQualityLevels, LevelsOfOneGroupCodeAlikeAndGroupsDiffer) {
    for (const Content& c : {Content{"dvd", PRESET_INDEX_DVD, TV_NTSC, 720, 480},
                             Content{"vcd", PRESET_INDEX_VCD, TV_PAL, 352, 288}}) {
        std::map<int, std::vector<uint8_t>> group_stream;
        for (int quality = 0; quality <= 9; ++quality) {
            const std::vector<uint8_t> stream =
                enhanced_stream(c.preset, c.tv, c.width, c.height, quality);
            ASSERT_FALSE(stream.empty()) << c.name << " quality " << quality;
            const int group = ENHANCED_GROUP_OF_LEVEL[quality];
            auto [at, first] = group_stream.emplace(group, stream);
            if (!first)
                EXPECT_TRUE(at->second == stream)
                    << c.name << ": quality " << quality << " differs from quality " << group;
        }
        for (auto a = group_stream.begin(); a != group_stream.end(); ++a)
            for (auto b = std::next(a); b != group_stream.end(); ++b)
                EXPECT_FALSE(a->second == b->second)
                    << c.name << ": qualities " << a->first << " and " << b->first << " code alike";
    }
}

}  // namespace
