// Slice structure of coded pictures: one slice per macroblock row, and each slice header carries
// the quantiser of the last macroblock before it that transmitted one.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/encoder_state.h"
#include "support/engine_fixture.h"
#include "support/stream_checker.h"

namespace {

// The quantiser_scale_code each slice after the first must carry, from the macroblock records
// the picture coder left: the running quantiser changes only at macroblocks with MB_QUANT.
struct Expected {
    std::vector<std::vector<int>> later_slices;  // per picture, slices 1 .. rows - 1
    std::vector<int> quant_macroblocks;          // per picture, macroblocks with MB_QUANT
};

void record_slices(void* user, const CodedPicture&) {
    auto* e = static_cast<Expected*>(user);
    const Encoder* c = encoder_default();
    std::vector<int> slices;
    int changes = 0;
    int q_code = -1;  // unknown until the first transmitted quantiser
    for (int row = 0; row < c->seq.mb_height; ++row) {
        if (row > 0) slices.push_back(q_code);
        for (int col = 0; col < c->seq.mb_width; ++col) {
            const MacroblockInfo& mb = c->mb_info[row * c->seq.mb_width + col];
            if (!mb.skipped && (mb.mode & MB_QUANT)) {
                q_code = mb.quantiser / 2;
                ++changes;
            }
        }
    }
    e->later_slices.push_back(slices);
    e->quant_macroblocks.push_back(changes);
}

TEST(SliceQuantisers, CarryOverBetweenSlices) {
    for (int preset : {PRESET_INDEX_MPEG1, PRESET_INDEX_DVD}) {
        qvtest::StreamSetup s = qvtest::make_setup(preset, TV_PAL, 176, 144, 6);
        s.settings.bit_rate = 1000000;
        Expected e;
        encoder_set_picture_observer(record_slices, &e);
        const std::vector<uint8_t> stream = qvtest::encode_stream(&s, 12);
        encoder_set_picture_observer(nullptr, nullptr);
        ASSERT_FALSE(stream.empty());
        qvtest::ParsedStream parsed;
        ASSERT_EQ(qvtest::parse_stream(stream, parsed), "");
        ASSERT_EQ(parsed.pictures.size(), e.later_slices.size());
        int total_changes = 0;
        for (size_t p = 0; p < parsed.pictures.size(); ++p) {
            const qvtest::PictureInfo& pic = parsed.pictures[p];
            ASSERT_EQ(pic.slice_count, 9) << p;  // 144 lines: nine macroblock rows
            for (int r = 0; r < pic.slice_count; ++r) EXPECT_EQ(pic.slice_rows[r], r);
            // Before any macroblock transmits one, slices repeat the picture's initial quantiser.
            int running = pic.slice_quantisers[0];
            for (int r = 1; r < pic.slice_count; ++r) {
                const int expected =
                    e.later_slices[p][r - 1] < 0 ? running : e.later_slices[p][r - 1];
                running = expected;
                EXPECT_EQ(pic.slice_quantisers[r], expected)
                    << "preset " << preset << " picture " << p << " slice " << r;
            }
            total_changes += e.quant_macroblocks[p];
        }
        // The case must exercise transmitted quantisers, or it shows nothing.
        EXPECT_GT(total_changes, 0) << preset;
    }
}

}  // namespace
