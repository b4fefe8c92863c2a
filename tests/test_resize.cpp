// Tests of the letterboxing resizer (bilinear and cubic B-spline filters).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/input/resize.h"
#include "support/resize_fixture.h"

using namespace qv;

namespace {

// Input planes of exactly their own size, so a read past a plane is a sanitizer error.
struct Source {
    // The chroma size rounds up, so a 13x7 picture has 7x4 chroma planes. These four stand before
    // the vectors because members are initialised in order of declaration, and the vector sizes
    // are computed from them.
    int w, h, cw, ch;
    std::vector<uint8_t> y, cb, cr;
    Source(int width, int height)
        : w(width),
          h(height),
          cw((width + 1) / 2),
          ch((height + 1) / 2),
          y(static_cast<size_t>(w) * h),
          cb(static_cast<size_t>(cw) * ch),
          cr(static_cast<size_t>(cw) * ch) {}
    // One generator runs through y, then cb, then cr, so the seed fixes all three planes and each
    // gets different bytes. A test that wants special luma must write it after this call, which
    // overwrites every plane.
    void randomise(uint32_t seed) {
        std::mt19937 rng(seed);
        for (auto* v : {&y, &cb, &cr})
            for (auto& s : *v) s = static_cast<uint8_t>(rng());
    }
    // The pointers lead into the vectors, so the result is usable only while this object lives and
    // its vectors keep their size.
    PlaneSet planes() { return {y.data(), cb.data(), cr.data()}; }
};

using qvtest::Resizer;

// B-spline kernel, evaluated directly.
double bspline(double x) {
    // The kernel is even, so folding the sign lets two branches cover the four taps. They meet at
    // distance 1, where both give 1/6, and the weights at four taps one sample apart sum to 1.
    x = std::fabs(x);
    if (x < 1) return (4 - 6 * x * x + 3 * x * x * x) / 6;
    if (x < 2) return (2 - x) * (2 - x) * (2 - x) / 6;
    return 0;
}

// Floating-point model of one output plane: same sampling positions, edge taps clamped.
std::vector<double> model_plane(const std::vector<uint8_t>& src, int wi, int hi, int wo, int ho,
                                int band, double fill, bool cubic) {
    // Every sample starts as the fill value and the loop below writes only the rows between the
    // bands, so the top and bottom bands keep the fill.
    std::vector<double> out(static_cast<size_t>(wo) * ho, fill);
    const int rows = ho - 2 * band;
    // Steps are 16.16 fixed point and truncated: 10 samples onto 50 give 13107, not 13107.2. The
    // vertical step divides by the rows between the bands, so 480 lines onto 576 with bands of 40
    // use 496 and give 63421.
    const int64_t sx = static_cast<int64_t>(std::trunc(wi * 65536.0 / wo));
    const int64_t sy = static_cast<int64_t>(std::trunc(hi * 65536.0 / rows));
    auto p = [&](int64_t x, int64_t y) {
        // Taps may fall outside the plane, at column -1 for the first cubic column or at wi for
        // the last one, and then repeat the edge sample.
        x = std::clamp<int64_t>(x, 0, wi - 1);
        y = std::clamp<int64_t>(y, 0, hi - 1);
        return static_cast<double>(src[y * wi + x]);
    };
    for (int j = 0; j < rows; ++j)
        for (int k = 0; k < wo; ++k) {
            // Only the horizontal position carries the extra 1/65536. It lifts a position such as
            // 5 * 13107 = 65535 onto the next whole sample; without it the model would take the
            // column to the left with a fraction of almost one.
            const int64_t y = j * sy, x = k * sx + 1;
            const int64_t x0 = x >> 16, y0 = y >> 16;
            const double fx = (x & 0xFFFF) / 65536.0, fy = (y & 0xFFFF) / 65536.0;
            double v = 0;
            // The cubic filter needs rows y0 - 1 to y0 + 2 inside the plane, which holds for y0
            // from 1 to hi - 3. Other rows fall back to bilinear, so a plane of three rows or
            // fewer has no cubic row at all. Columns have no such rule and rely on the clamp.
            if (cubic && y0 >= 1 && y0 < hi - 2) {
                // Each weight is the product of a horizontal and a vertical kernel value, taken at
                // the tap's distance from the sampling point. The sixteen weights sum to 1, so
                // flat areas keep their value.
                for (int dy = -1; dy <= 2; ++dy)
                    for (int dx = -1; dx <= 2; ++dx)
                        v += p(x0 + dx, y0 + dy) * bspline(dx - fx) * bspline(dy - fy);
            } else {
                // Blends the two columns within each of two rows, then the rows. At the last row
                // or column the second sample is the clamped copy of the first.
                v = (p(x0, y0) * (1 - fx) + p(x0 + 1, y0) * fx) * (1 - fy) +
                    (p(x0, y0 + 1) * (1 - fx) + p(x0 + 1, y0 + 1) * fx) * fy;
            }
            out[static_cast<size_t>(band + j) * wo + k] = v;
        }
    return out;
}

// The model keeps fractions, so a deviation of up to 1.0 is accepted for the integer output.
// Failures don't stop the test but are cut off after ten, so one broken plane doesn't flood the
// log. The caller must pass a plane with at least as many samples as the model.
void expect_near_model(const uint8_t* got, const std::vector<double>& model, const char* plane) {
    int bad = 0;
    for (size_t i = 0; i < model.size() && bad < 10; ++i)
        if (std::fabs(got[i] - model[i]) > 1.0) {
            ADD_FAILURE() << plane << " sample " << i << ": " << int{got[i]} << " vs " << model[i];
            ++bad;
        }
}

TEST(Resize, StepAndBandRules) {
    // The step is in size / out size in 16.16 and truncates: 480 * 65536 / 496 is 63421.9 and must
    // give 63421. Halving gives exactly 2.0, which is 131072.
    EXPECT_EQ(resize_step(480, 576 - 80), 63421);
    EXPECT_EQ(resize_step(10, 50), 13107);
    EXPECT_EQ(resize_step(64, 32), 131072);
    EXPECT_EQ(resize_band(576, RESIZE_LUMA_BAND), 40);
    EXPECT_EQ(resize_band(288, RESIZE_CHROMA_BAND), 20);
    // The limit is sharp: 81 lines get bands of 40 and keep a single picture row, while 80 lines
    // get none. For chroma the matching height is 40.
    EXPECT_EQ(resize_band(81, RESIZE_LUMA_BAND), 40);
    EXPECT_EQ(resize_band(80, RESIZE_LUMA_BAND), 0);
    EXPECT_EQ(resize_band(40, RESIZE_CHROMA_BAND), 0);
    EXPECT_EQ(resize_band(1, RESIZE_LUMA_BAND), 0);
}

TEST(Resize, EqualSizesPassThePictureOn) {
    // Although the cubic filter could be used, equal sizes must switch resizing off and leave the
    // state without output planes.
    Resizer r(352, 288, 352, 288, true);
    EXPECT_EQ(r.state->needs_resize, 0);
    EXPECT_EQ(r.state->output.y, nullptr);
    Source src(352, 288);
    const PlaneSet out = r.run(src);
    // These compare addresses, not samples: the caller gets its own input planes back and nothing
    // is copied.
    EXPECT_EQ(out.y, src.y.data());
    EXPECT_EQ(out.cb, src.cb.data());
    EXPECT_EQ(out.cr, src.cr.data());
}

TEST(Resize, FilterFollowsTheProcessor) {
    // The two resizers differ only in the last argument, so any difference in filter and table
    // comes from it.
    Resizer plain(352, 240, 352, 288, false), sse(352, 240, 352, 288, true);
    EXPECT_EQ(plain.state->resize_filter, RESIZE_BILINEAR);
    EXPECT_EQ(plain.state->spline_table, nullptr);
    // Fatal checks guard the filter and the pointer, because the table is read directly below.
    ASSERT_EQ(sse.state->resize_filter, RESIZE_CUBIC);
    const uint16_t* t = sse.state->spline_table;
    ASSERT_NE(t, nullptr);
    // Entry i is trunc(65536 * B(i / 32768 - 2)): B(0) = 2/3, B(+-1) = 1/6, B(+-2) = 0.
    EXPECT_EQ(t[65536], 43690);
    // Entries 32768 and 98304 stand for -1 and +1; 65536 / 6 is 10922.67 and truncates to 10922.
    // Equal values on both sides also show the symmetry of the table.
    EXPECT_EQ(t[32768], 10922);
    EXPECT_EQ(t[98304], 10922);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[131072], 0);
    EXPECT_EQ(t[SPLINE_TABLE_ENTRIES - 1], 0);
    // Index 49152 stands for -0.5, between the whole positions above. The kernel gives 2.875 / 6
    // there, so the entry is 31402 after truncation.
    EXPECT_EQ(t[49152], static_cast<uint16_t>(65536.0 * bspline(-0.5)));
}

TEST(Resize, Ntsc720x480IntoPal720x576IsLetterboxed) {
    for (bool cubic : {false, true}) {
        SCOPED_TRACE(cubic ? "cubic" : "bilinear");
        Source src(720, 480);
        src.randomise(5);
        Resizer r(720, 480, 720, 576, cubic);
        const PlaneSet out = r.run(src);
        for (int row = 0; row < 576; ++row) {
            // The picture takes 496 of the 576 rows, from 40 to 535. Bands are checked for exact
            // black here, since the model comparison below would let them be off by one.
            const bool band = row < 40 || row >= 536;
            if (!band) continue;
            for (int x = 0; x < 720; ++x) ASSERT_EQ(out.y[row * 720 + x], 0) << row;
        }
        for (int row = 0; row < 288; ++row) {
            // Chroma bands are half as high, leaving rows 20 to 267, and must hold the neutral
            // value 128.
            const bool band = row < 20 || row >= 268;
            if (!band) continue;
            for (int x = 0; x < 360; ++x) {
                ASSERT_EQ(out.cb[row * 360 + x], 128) << row;
                ASSERT_EQ(out.cr[row * 360 + x], 128) << row;
            }
        }
        // The same model serves all planes; chroma differs in size, band height and fill value.
        expect_near_model(out.y, model_plane(src.y, 720, 480, 720, 576, 40, 0, cubic), "Y");
        expect_near_model(out.cb, model_plane(src.cb, 360, 240, 360, 288, 20, 128, cubic), "Cb");
        expect_near_model(out.cr, model_plane(src.cr, 360, 240, 360, 288, 20, 128, cubic), "Cr");
    }
}

TEST(Resize, BilinearHalvingTakesEverySecondSample) {
    Source src(64, 48);
    src.randomise(8);
    // The added 80 lines go to the two bands, so 48 rows map onto 24 and both steps are exactly
    // 2.0.
    Resizer r(64, 48, 32, 24 + 80, false);
    const PlaneSet out = r.run(src);
    for (int j = 0; j < 24; ++j)
        for (int k = 0; k < 32; ++k)
            ASSERT_EQ(out.y[(40 + j) * 32 + k], src.y[(2 * j) * 64 + 2 * k]) << j << "," << k;
    // Chroma goes from 32x24 to 16x52. Bands of 20 leave 12 rows, so its steps are 2.0 as well.
    for (int j = 0; j < 12; ++j)
        for (int k = 0; k < 16; ++k)
            ASSERT_EQ(out.cb[(20 + j) * 16 + k], src.cb[(2 * j) * 32 + 2 * k]) << j << "," << k;
}

TEST(Resize, ZeroFractionColumnTakesTheLeftSampleAlone) {
    // sx = trunc(10 * 65536 / 50) = 13107; column 5 lands at 5 * 13107 + 1 = 65536 exactly.
    Source src(10, 8);
    // Only column 1 is bright, so a result taken from column 0 or blended with a neighbour falls
    // below 200.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) src.y[y * 10 + x] = x == 1 ? 200 : 10;
    // 88 lines less the bands leave 8 rows, the input height, so only the horizontal position is
    // under test.
    Resizer r(10, 8, 50, 88, false);
    const PlaneSet out = r.run(src);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(out.y[(40 + j) * 50 + 5], 200) << j;
}

TEST(Resize, CubicAtUnitStepSmoothsInsideAndCopiesEdgeRows) {
    // The output is 80 lines higher than the input, so after the bands both steps are exactly one
    // sample.
    const int w = 32, h = 24;
    Source src(w, h);
    src.randomise(13);
    Resizer r(w, h, w, h + 80, true);
    const PlaneSet out = r.run(src);
    // Only the horizontal clamp matters for columns 0 and 31; the rows that use it are never the
    // first or the last two.
    auto p = [&](int x, int y) {
        return static_cast<double>(src.y[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)]);
    };
    for (int j = 0; j < h; ++j)
        for (int k = 0; k < w; ++k) {
            const int got = out.y[(40 + j) * w + k];
            if (j == 0 || j >= h - 2) {
                // Rows with y0 = 0 or y0 >= h - 2 are bilinear, which copies at this step.
                ASSERT_EQ(got, src.y[j * w + k]) << j << "," << k;
            } else {
                // At whole positions the kernel gives 1/6, 4/6 and 1/6, and the fourth tap lies at
                // distance 2 with weight 0. Three taps each way with weights 1, 4, 1 are therefore
                // enough, divided by 6 * 6 = 36.
                double v = 0;
                const double taps[3] = {1, 4, 1};
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        v += taps[dy + 1] * taps[dx + 1] * p(k + dx, j + dy);
                ASSERT_NEAR(got, v / 36.0, 1.0) << j << "," << k;
            }
        }
}

TEST(Resize, TapsBeyondThePlaneAreClampedToTheEdge) {
    // Upscaling by 2 puts the last columns and rows between the edge sample and one past it.
    for (bool cubic : {false, true}) {
        SCOPED_TRACE(cubic ? "cubic" : "bilinear");
        Source src(16, 8);
        src.randomise(0);  // chroma random; luma set below
        // Row 7 holds 100 and column 15 holds 200 while the rest is 0, so a tap that leaves the
        // edge changes the result visibly.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) src.y[y * 16 + x] = x == 15 ? 200 : (y == 7 ? 100 : 0);
        Resizer r(16, 8, 32, 16 + 80, cubic);
        const PlaneSet out = r.run(src);
        // Bilinear: the last column lies between column 15 and its clamped copy.
        if (!cubic) {
            // Column 31 samples at 31 * 32768 + 1, just past 15.5. Its taps are columns 15 and 16,
            // and the clamp turns the second into 15, so the blend stays 200.
            for (int j = 0; j < 16; ++j) EXPECT_EQ(out.y[(40 + j) * 32 + 31], 200) << j;
        }
        // The last row lies between row 7 and its clamped copy (all rows there are bilinear);
        // columns from 29 on reach column 15.
        for (int k = 0; k < 29; ++k) EXPECT_EQ(out.y[(40 + 15) * 32 + k], 100) << k;
        expect_near_model(out.y, model_plane(src.y, 16, 8, 32, 96, 40, 0, cubic), "Y");
        // The chroma plane has four rows, so only y0 = 1 allows the cubic filter. At a step of one
        // half that is output rows 22 and 23; the others are bilinear even in the cubic pass.
        expect_near_model(out.cb, model_plane(src.cb, 8, 4, 16, 48, 20, 128, cubic), "Cb");
    }
}

TEST(Resize, HeightsUpTo80LinesAreScaledToTheFullHeight) {
    // Heights 80 and 81 lie on the two sides of the limit. At 81 the chroma plane has 41 rows, and
    // two bands of 20 leave one, just as luma keeps one.
    const struct {
        int h_out;
        int luma_band, chroma_band;
    } cases[] = {{64, 0, 0}, {80, 0, 0}, {81, 40, 20}, {96, 40, 20}, {1, 0, 0}};
    for (bool cubic : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.h_out << (cubic ? " cubic" : " bilinear"));
            Source src(32, 48);
            // Flat planes stay flat under either filter and any step, so one sample per row is
            // enough to tell picture from band.
            std::fill(src.y.begin(), src.y.end(), 200);
            std::fill(src.cb.begin(), src.cb.end(), 60);
            std::fill(src.cr.begin(), src.cr.end(), 70);
            Resizer r(32, 48, 32, c.h_out, cubic);
            const PlaneSet out = r.run(src);
            for (int row = 0; row < c.h_out; ++row) {
                // Band rows must match exactly, while picture rows may be off by one from
                // rounding.
                const bool band = row < c.luma_band || row >= c.h_out - c.luma_band;
                EXPECT_NEAR(out.y[row * 32], band ? 0 : 200, band ? 0 : 1) << row;
            }
            const int ch = (c.h_out + 1) / 2;
            for (int row = 0; row < ch; ++row) {
                const bool band = row < c.chroma_band || row >= ch - c.chroma_band;
                EXPECT_NEAR(out.cb[row * 16 + 3], band ? 128 : 60, band ? 0 : 1) << row;
                EXPECT_NEAR(out.cr[row * 16 + 3], band ? 128 : 70, band ? 0 : 1) << row;
            }
        }
}

TEST(Resize, OddInputSizesReadOnlyTheirPlanes) {
    for (bool cubic : {false, true}) {
        Source src(13, 7);
        src.randomise(2);
        // The seven input rows are stretched onto 16 and 13 columns onto 32, so both steps are
        // fractional and the last taps pass the plane's end in both directions.
        Resizer r(13, 7, 32, 96, cubic);
        const PlaneSet out = r.run(src);
        expect_near_model(out.y, model_plane(src.y, 13, 7, 32, 96, 40, 0, cubic), "Y");
        expect_near_model(out.cr, model_plane(src.cr, 7, 4, 16, 48, 20, 128, cubic), "Cr");
    }
}

TEST(Resize, BadArgumentsFail) {
    const ResizeRowDsp rows;
    auto r = std::make_unique<ResizeState>();
    // Plane sizes for 352x288 output: 101376 luma bytes and a quarter of that, 25344, for each
    // chroma plane.
    const int64_t luma = 352 * 288, chroma = luma / 4;
    EXPECT_EQ(resize_open(nullptr, 352, 240, 352, 288, luma, chroma, 0, rows), -1);
    EXPECT_EQ(resize_open(r.get(), 0, 0, 352, 288, luma, chroma, 0, rows), -1);  // no input size
    EXPECT_EQ(resize_open(r.get(), 352, 240, 352, 0, luma, chroma, 0, rows), -1);
    // The same state must open properly after the failed attempts above; the picture checks below
    // need it open.
    ASSERT_EQ(resize_open(r.get(), 352, 240, 352, 288, luma, chroma, 0, rows), 0);
    PlaneSet out;
    EXPECT_EQ(resize_picture(r.get(), nullptr, &out), -1);
    PlaneSet missing;
    // A default-constructed set of planes must be refused like a null pointer.
    EXPECT_EQ(resize_picture(r.get(), &missing, &out), -1);
    resize_close(r.get());
    // Closing resets the output pointer but doesn't free the state itself, which r still owns, so
    // it can be read here.
    EXPECT_EQ(r->output.y, nullptr);
}

}  // namespace
