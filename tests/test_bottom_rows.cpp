// The bottom rows of every picture: compatible coding blanks two, enhanced coding keeps the
// source's unless asked to blank some, on both input paths (frame taken directly, converted).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/encoder.h"
#include "support/engine_fixture.h"

using namespace qv;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int W = 352, H = 240, CW = W / 2, CH = H / 2;

// A moving texture far from black and from neutral chroma in every row, the last ones included.
Bytes frame(int t) {
    Bytes f(static_cast<size_t>(W) * H * 3 / 2);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            f[static_cast<size_t>(y) * W + x] =
                static_cast<uint8_t>(120 + 50 * std::sin((x + 3 * t) * 0.11) * std::cos(y * 0.07));
    for (int y = 0; y < CH; ++y)
        for (int x = 0; x < CW; ++x) {
            f[static_cast<size_t>(W) * H + y * CW + x] = static_cast<uint8_t>(70 + (x + y) % 20);
            f[static_cast<size_t>(W) * H + CW * CH + y * CW + x] =
                static_cast<uint8_t>(190 - (x + 2 * y) % 20);
        }
    return f;
}

// Squared errors of the reconstructions: over the whole luminance plane, and per row of the
// planes (luminance rows, then Cb rows), with the mean reconstructed value of each row.
struct RowFigures {
    double all_error = 0, all_samples = 0;
    std::vector<double> row_error = std::vector<double>(H + CH);
    std::vector<double> row_mean = std::vector<double>(H + CH);
    int pictures = 0;
};

void observe(void* user, const CodedPicture& p) {
    auto* r = static_cast<RowFigures*>(user);
    const Bytes src = frame(p.display_index);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int v = p.reconstruction.y[y * p.width + x];
            const double d = v - src[static_cast<size_t>(y) * W + x];
            r->all_error += d * d;
            r->all_samples += 1;
            r->row_error[y] += d * d / W;
            r->row_mean[y] += static_cast<double>(v) / W;
        }
    for (int y = 0; y < CH; ++y)
        for (int x = 0; x < CW; ++x) {
            const int v = p.reconstruction.cb[y * (p.width / 2) + x];
            const double d = v - src[static_cast<size_t>(W) * H + y * CW + x];
            r->row_error[H + y] += d * d / CW;
            r->row_mean[H + y] += static_cast<double>(v) / CW;
        }
    ++r->pictures;
}

struct Case {
    int mode;
    int32_t blank;     // the option: -1 the mode's own
    bool converted;    // through the conversion path (the mask with the whole picture)
    int blanked_rows;  // luminance rows expected blanked
};

TEST(BottomRows, BlankedOnlyWhereTheModeOrTheOptionSays) {
    const Case cases[] = {
        {CODING_COMPATIBLE, -1, false, 2}, {CODING_COMPATIBLE, 0, false, 2},
        {CODING_COMPATIBLE, 8, true, 2},   {CODING_ENHANCED, -1, false, 0},
        {CODING_ENHANCED, -1, true, 0},    {CODING_ENHANCED, 0, false, 0},
        {CODING_ENHANCED, 6, false, 6},    {CODING_ENHANCED, 7, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " blank " << c.blank
                                        << (c.converted ? " converted" : " direct"));
        qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_MPEG2, TV_NTSC, W, H, 2);
        s.settings.bit_rate = 3000000;
        if (c.converted) {
            s.settings.mask_enable = 1;
            s.settings.mask_right = W;
            s.settings.mask_bottom = H;
        }
        Encoder* e = encoder_create();
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(encoder_set_coding_mode(e, c.mode), 0);
        StreamOptions o;
        o.blank_bottom_rows = c.blank;
        ASSERT_EQ(encoder_set_stream_options(e, &o), 0);
        RowFigures r;
        encoder_set_picture_observer(e, observe, &r);
        ASSERT_EQ(encoder_open(e, &s.settings, &s.options), 0);
        for (int t = 0; t < 9; ++t) {
            const Bytes f = frame(t);
            ASSERT_EQ(encoder_encode_frame(e, &s.settings, f.data()), 0);
        }
        ASSERT_EQ(encoder_finish(e, &s.settings), 0);
        encoder_destroy(e);
        ASSERT_EQ(r.pictures, 9);
        const double picture_mse = r.all_error / r.all_samples;
        const int chroma_blanked = (c.blanked_rows + 1) / 2;
        for (int y = H - 10; y < H; ++y) {
            const double mean = r.row_mean[y] / r.pictures;
            if (y >= H - c.blanked_rows)
                EXPECT_LT(mean, 3.0) << "luminance row " << y << " should be black";
            else  // within the picture's own error (a row's error scatters around the mean)
                EXPECT_LT(r.row_error[y] / r.pictures, 4 * picture_mse + 2) << "row " << y;
        }
        for (int y = CH - 5; y < CH; ++y) {
            const double mean = r.row_mean[H + y] / r.pictures;
            if (y >= CH - chroma_blanked)
                EXPECT_NEAR(mean, 128.0, 2.0) << "chroma row " << y << " should be neutral";
            else
                EXPECT_LT(r.row_error[H + y] / r.pictures, 4 * picture_mse + 2) << "chroma " << y;
        }
    }
}

TEST(BottomRows, OptionsOutsideTheirRangeAreRefused) {
    Encoder* e = encoder_create();
    ASSERT_NE(e, nullptr);
    StreamOptions o;
    for (int32_t bad : {-2, -100, 16385}) {
        o.blank_bottom_rows = bad;
        EXPECT_EQ(encoder_set_stream_options(e, &o), -1) << bad;
    }
    o.blank_bottom_rows = 4;
    EXPECT_EQ(encoder_set_stream_options(e, &o), 0);
    encoder_destroy(e);
}

}  // namespace
