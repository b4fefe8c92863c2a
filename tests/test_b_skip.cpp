// B-picture macroblock skipping: a macroblock is skipped exactly when a decoder would rebuild the
// same prediction from the previous macroblock's type and the vector predictors.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/coder/picture_coder.h"
#include "engine/core/encoder_state.h"
#include "support/engine_fixture.h"

using namespace qv;

namespace {

struct Tally {
    int b_pictures = 0;
    int skipped = 0;
    int wrong = 0;
};

void check_skips(void* user, const CodedPicture& p) {
    auto* t = static_cast<Tally*>(user);
    const Encoder* c = encoder_default();
    if (p.picture_coding_type != 3 || c->pic.skip_picture) return;
    ++t->b_pictures;
    constexpr uint32_t directions = MB_FORWARD | MB_BACKWARD;
    for (int row = 0; row < c->seq.mb_height; ++row) {
        // Predictors as a decoder keeps them: reset at the slice start and after intra.
        MotionVector pred[2];
        for (int col = 0; col < c->seq.mb_width; ++col) {
            const MacroblockInfo& mb = c->mb_info[row * c->seq.mb_width + col];
            bool may_skip = col > 0 && col < c->seq.mb_width - 1 && mb.coded_block_pattern == 0 &&
                            !(mb.mode & MB_INTRA);
            if (may_skip) {
                const MacroblockInfo& prev = c->mb_info[row * c->seq.mb_width + col - 1];
                may_skip = (mb.mode & directions) == (prev.mode & directions) &&
                           !(prev.mode & MB_INTRA) &&
                           (!(mb.mode & MB_FORWARD) || mb.forward_mv == pred[0]) &&
                           (!(mb.mode & MB_BACKWARD) || mb.backward_mv == pred[1]);
            }
            if (may_skip != (mb.skipped == 1)) ++t->wrong;
            if (mb.skipped) {
                ++t->skipped;
                continue;
            }
            if (mb.mode & MB_INTRA) {
                pred[0] = pred[1] = MotionVector{};
                continue;
            }
            if (mb.mode & MB_FORWARD) pred[0] = mb.forward_mv;
            if (mb.mode & MB_BACKWARD) pred[1] = mb.backward_mv;
        }
    }
}

TEST(BPictureSkips, FollowTheirConditions) {
    for (int quality : {0, 6}) {
        // A static picture gives many skippable macroblocks, the moving synthetic one few.
        for (bool still : {true, false}) {
            qvtest::StreamSetup s =
                qvtest::make_setup(PRESET_INDEX_MPEG2, TV_PAL, 160, 96, quality);
            Tally t;
            encoder_set_picture_observer(check_skips, &t);
            ASSERT_EQ(qvtest::open_engine(&s), 0);
            for (int f = 0; f < 12; ++f) {
                const std::vector<uint8_t> frame = qvtest::synthetic_frame(160, 96, still ? 0 : f);
                ASSERT_EQ(encoder_encode_frame(&s.settings, frame.data()), 0);
                const uint8_t* d;
                size_t n;
                encoder_fetch_output(&d, &n);
            }
            encoder_finish(&s.settings);
            encoder_close();
            encoder_set_picture_observer(nullptr, nullptr);
            EXPECT_GT(t.b_pictures, 0);
            EXPECT_EQ(t.wrong, 0) << "quality " << quality << (still ? " still" : " moving");
            if (still) {
                EXPECT_GT(t.skipped, 0) << quality;
            }
        }
    }
}

}  // namespace

namespace {

// One row of hand-made decisions coded as a B picture whose prediction equals the picture, so
// every non-intra macroblock has no coefficients and only the skip conditions decide.
TEST(BPictureSkips, EachConditionDecides) {
    qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_MPEG2, TV_PAL, 160, 16, 0);
    ASSERT_EQ(qvtest::open_engine(&s), 0);
    Encoder* c = encoder_default();
    FrameStore& fs = c->frames;
    for (int i = 0; i < c->seq.luma_size; ++i) fs.newer_source.y[i] = static_cast<uint8_t>(i * 7);
    for (int i = 0; i < c->seq.chroma_size; ++i)
        fs.newer_source.cb[i] = fs.newer_source.cr[i] = static_cast<uint8_t>(100 + i % 9);
    fs.current = fs.newer_source;
    std::copy(fs.current.y, fs.current.y + c->seq.luma_size, fs.prediction.y);
    std::copy(fs.current.cb, fs.current.cb + c->seq.chroma_size, fs.prediction.cb);
    std::copy(fs.current.cr, fs.current.cr + c->seq.chroma_size, fs.prediction.cr);
    c->pic.picture_coding_type = 3;
    c->pic.f_code[0][0] = c->pic.f_code[0][1] = c->pic.f_code[1][0] = c->pic.f_code[1][1] = 2;
    c->pic.skip_picture = 0;

    struct Mb {
        uint32_t mode;
        MotionVector fwd, bwd;
        int skipped;
    };
    const MotionVector z{0, 0}, a{2, -1}, b{-3, 4};
    const Mb row[10] = {
        {MB_FORWARD, z, z, 0},   // first of the row: always coded
        {MB_FORWARD, z, z, 1},   // same type, vector equals the predictor
        {MB_FORWARD, a, z, 0},   // vector differs from the predictor
        {MB_FORWARD, a, b, 1},   // unused backward vector does not matter
        {MB_BACKWARD, a, b, 0},  // type differs from the previous macroblock
        {MB_BACKWARD, a, z, 0},  // backward vector differs from the predictor b
        {MB_BACKWARD, b, z, 1},  // equals the predictor; forward vector unused
        {MB_INTRA, z, z, 0},     // intra: coded, resets the predictors
        {MB_BACKWARD, a, z, 0},  // previous is intra
        {MB_BACKWARD, z, z, 0},  // last of the row: always coded
    };
    for (int i = 0; i < 10; ++i) {
        MacroblockInfo& mb = c->mb_info[i];
        mb = MacroblockInfo{};
        mb.mode = row[i].mode;
        mb.forward_mv = row[i].fwd;
        mb.backward_mv = row[i].bwd;
    }
    qvtest::code_context_picture(PlaneSet{});
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(c->mb_info[i].skipped, row[i].skipped) << "macroblock " << i;
    encoder_close();
}

}  // namespace
