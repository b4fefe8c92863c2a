// Where enhanced coding puts the source: filled, letterboxed or pillarboxed by the difference of
// the display aspects, checked on streams an independent decoder reads back; the scaled area
// follows the source's picture, chroma sited where the stream's syntax puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/encoder.h"
#include "engine/input/picture_geometry.h"
#include "support/decoders.h"
#include "support/engine_fixture.h"
#include "support/write_file.h"

using namespace qv;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr double PI = 3.14159265358979323846;
constexpr int VIDEO_BLACK = 16;  // the bands' luminance

// A smooth picture over the unit square: luminance and two chroma functions, Cb with enough
// horizontal detail that chroma sited a quarter sample off shows (about 10 dB lower).
double luma_at(double u, double v) {
    return 128 + 50 * std::sin(2 * PI * (6 * u + 2 * v)) + 30 * std::cos(2 * PI * 5 * v);
}
double cb_at(double u, double v) {
    return 128 + 60 * std::sin(2 * PI * (16 * u - v));
}
double cr_at(double u, double v) {
    return 128 + 40 * std::cos(2 * PI * (u + 3 * v));
}

uint8_t sample(double value) {
    return static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, value))));
}

// The picture sampled at w x h, chroma sited as MPEG-2 4:2:0 has it (on the even columns,
// between the rows).
Bytes source_frame(int w, int h) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    Bytes f(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f[static_cast<size_t>(y) * w + x] = sample(luma_at((x + 0.5) / w, (y + 0.5) / h));
    uint8_t* cb = f.data() + static_cast<size_t>(w) * h;
    uint8_t* cr = cb + static_cast<size_t>(cw) * ch;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const double u = (2 * x + 0.5) / w, v = (2 * y + 1.0) / h;
            cb[y * cw + x] = sample(cb_at(u, v));
            cr[y * cw + x] = sample(cr_at(u, v));
        }
    return f;
}

struct GeometryCase {
    int width, height, sar_num, sar_den;
    int preset, tv, aspect;  // aspect: 0 square samples, 1 4:3, 2 16:9
    int out_width, out_height;
    ActiveArea expected;
};

constexpr int SQ = 0, A43 = 1, A169 = 2;

const GeometryCase CASES[] = {
    // 16:9 high definition into a 16:9 DVD fills it, into a 4:3 one it is letterboxed.
    {1280, 720, 1, 1, PRESET_INDEX_DVD, TV_NTSC, A169, 720, 480, {0, 0, 720, 480}},
    {1280, 720, 1, 1, PRESET_INDEX_DVD, TV_NTSC, A43, 720, 480, {0, 60, 720, 360}},
    {1920, 1080, 0, 0, PRESET_INDEX_DVD, TV_PAL, A169, 720, 576, {0, 0, 720, 576}},
    // 4:3 square samples into a 4:3 DVD fill it; into 16:9 they are pillarboxed (544 columns,
    // whole macroblocks, within 1% of the exact 540).
    {640, 480, 1, 1, PRESET_INDEX_DVD, TV_PAL, A43, 720, 576, {0, 0, 720, 576}},
    {640, 480, 1, 1, PRESET_INDEX_DVD, TV_NTSC, A169, 720, 480, {80, 0, 544, 480}},
    // ITU-R BT.601 sample aspects: 720-wide pictures whose 704 active columns carry the aspect.
    {720, 576, 12, 11, PRESET_INDEX_VCD, TV_PAL, A43, 352, 288, {0, 0, 352, 288}},
    {720, 576, 12, 11, PRESET_INDEX_SVCD, TV_PAL, A43, 480, 576, {0, 0, 480, 576}},
    {720, 480, 40, 33, PRESET_INDEX_DVD, TV_PAL, A169, 720, 576, {0, 0, 720, 576}},
    // 16:9 NTSC into 4:3 SVCD: 352 rows, exactly whole macroblocks.
    {720, 480, 40, 33, PRESET_INDEX_SVCD, TV_NTSC, A43, 480, 480, {0, 64, 480, 352}},
    // A 2.35:1 picture into 16:9: bands of the difference only.
    {1920, 816, 1, 1, PRESET_INDEX_DVD, TV_NTSC, A169, 720, 480, {0, 58, 720, 362}},
};

ActiveArea area_of(const GeometryCase& c, int w_out, int h_out) {
    const int mpeg1 = c.preset == PRESET_INDEX_VCD || c.preset == PRESET_INDEX_MPEG1;
    const double source = source_display_aspect(c.width, c.height, c.sar_num, c.sar_den);
    const double stream =
        stream_display_aspect(aspect_ratio_code_for(c.aspect, mpeg1, c.tv), mpeg1, w_out, h_out);
    return fit_active_area(source, stream, w_out, h_out);
}

qvtest::StreamSetup setup_for(const GeometryCase& c) {
    qvtest::StreamSetup s = qvtest::make_setup(c.preset, c.tv, c.width, c.height, 2);
    s.choices.aspect = c.aspect;
    s.choices.width = c.out_width;  // the DVD size the tool chooses
    s.choices.height = c.out_height;
    s.choices.bit_rate = 9000000;
    settings_from_user_choices(s.choices, c.width, c.height, &s.settings);
    s.settings.deinterlace = 0;
    InputPictureHeader h{c.width, c.height, FOURCC_I420, 12};
    encoder_set_input_format(&h, &s.settings);
    return s;
}

// Mean squared difference of a plane's rectangle from a function of the unit square, the
// rectangle's samples at positions x_at(k), y_at(l) in it.
template <class F, class X, class Y>
double rect_error(const std::vector<uint8_t>& plane, int stride, int x0, int y0, int w, int h, F f,
                  X x_at, Y y_at) {
    double sum = 0;
    for (int l = 0; l < h; ++l)
        for (int k = 0; k < w; ++k) {
            const double d =
                plane[static_cast<size_t>(y0 + l) * stride + x0 + k] - f(x_at(k), y_at(l));
            sum += d * d;
        }
    return sum / (static_cast<double>(w) * h);
}

// Distances of a plane's samples outside the rectangle from the band value: the largest and
// the mean.
struct BandError {
    int worst = 0;
    double mean = 0;
};
BandError band_error(const std::vector<uint8_t>& plane, int stride, int rows, const ActiveArea& a,
                     int band_value) {
    BandError e;
    double sum = 0, count = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < stride; ++x) {
            const bool inside = x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height;
            if (inside) continue;
            const int d = std::abs(plane[static_cast<size_t>(y) * stride + x] - band_value);
            e.worst = std::max(e.worst, d);
            sum += d;
            count += 1;
        }
    e.mean = count > 0 ? sum / count : 0;
    return e;
}

// Bands are flat: what coding leaves in them is the ringing of the area's edge where it falls
// inside a block.
void expect_band(const BandError& e, const char* plane) {
    EXPECT_LE(e.worst, 8) << plane;
    EXPECT_LE(e.mean, 1.0) << plane;
}

double psnr(double mse) {
    return 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(PictureGeometry, ActiveAreaFollowsTheDisplayAspects) {
    for (const GeometryCase& c : CASES) {
        const ActiveArea want = c.expected;
        const ActiveArea a = area_of(c, c.out_width, c.out_height);
        EXPECT_EQ(a.x, want.x) << c.width << "x" << c.height;
        EXPECT_EQ(a.y, want.y) << c.width << "x" << c.height;
        EXPECT_EQ(a.width, want.width) << c.width << "x" << c.height;
        EXPECT_EQ(a.height, want.height) << c.width << "x" << c.height;
    }
}

TEST(PictureGeometry, UnknownStreamOrSourceAspectFills) {
    const ActiveArea a = fit_active_area(0, 4.0 / 3, 720, 480);
    EXPECT_EQ(a.width, 720);
    EXPECT_EQ(a.height, 480);
    EXPECT_EQ(stream_display_aspect(5, 0, 720, 480), 0);
    EXPECT_EQ(stream_display_aspect(15, 1, 352, 288), 0);
    EXPECT_NEAR(stream_display_aspect(1, 0, 720, 480), 1.5, 1e-9);
    // Square samples when the sample aspect is unknown.
    EXPECT_NEAR(source_display_aspect(640, 480, 0, 0), 4.0 / 3, 1e-9);
}

// Codes four copies of `frame` on the open instance, finishes and destroys it, writes the stream
// to `path` and decodes it with ffmpeg into *d (at least one picture).
void code_and_decode(Encoder* e, qvtest::StreamSetup* s, const Bytes& frame,
                     const qvtest::TempDir& dir, const std::string& path, qvtest::DecodeResult* d) {
    Bytes stream;
    const auto drain = [&] {
        const uint8_t* out = nullptr;
        size_t n = 0;
        encoder_fetch_output(e, &out, &n);
        stream.insert(stream.end(), out, out + n);
    };
    for (int t = 0; t < 4; ++t) {
        ASSERT_EQ(encoder_encode_frame(e, &s->settings, frame.data()), 0);
        drain();
    }
    ASSERT_EQ(encoder_finish(e, &s->settings), 0);
    drain();
    encoder_destroy(e);
    ASSERT_TRUE(qvtest::write_file(path, stream));
    *d = qvtest::decode_with_ffmpeg(path, dir);
    ASSERT_TRUE(d->ok()) << d->log << d->error;
    ASSERT_FALSE(d->frames.empty());
}

// Every case coded, decoded by ffmpeg: the bands are black, the active area is the source's
// picture scaled into it, its last rows too.
TEST(PictureGeometry, DecodedStreamsShowTheSourceInItsArea) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    qvtest::TempDir dir;
    for (const GeometryCase& c : CASES) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " " << c.sar_num << ":" << c.sar_den
                     << " preset " << c.preset << " aspect " << c.aspect);
        qvtest::StreamSetup s = setup_for(c);
        Encoder* e = encoder_create();
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(encoder_set_coding_mode(e, CODING_ENHANCED), 0);
        StreamOptions o;
        o.source_sample_aspect_num = c.sar_num;
        o.source_sample_aspect_den = c.sar_den;
        ASSERT_EQ(encoder_set_stream_options(e, &o), 0);
        ASSERT_EQ(encoder_open(e, &s.settings, &s.options), 0);
        StreamInfo info;
        ASSERT_EQ(encoder_stream_info(e, &info), 0);
        EXPECT_EQ(info.active_x, c.expected.x);
        EXPECT_EQ(info.active_y, c.expected.y);
        EXPECT_EQ(info.active_width, c.expected.width);
        EXPECT_EQ(info.active_height, c.expected.height);
        qvtest::DecodeResult d;
        ASSERT_NO_FATAL_FAILURE(code_and_decode(e, &s, source_frame(c.width, c.height), dir,
                                                dir.file("geometry.mpg"), &d));
        const qvtest::Picture420& p = d.frames.back();
        const ActiveArea& a = c.expected;
        ASSERT_EQ(p.width, c.out_width);
        ASSERT_EQ(p.height, c.out_height);
        const ActiveArea chroma{a.x / 2, a.y / 2, a.width / 2, a.height / 2};
        expect_band(band_error(p.y, p.width, p.height, a, VIDEO_BLACK), "Y");
        expect_band(band_error(p.cb, p.width / 2, p.height / 2, chroma, 128), "Cb");
        expect_band(band_error(p.cr, p.width / 2, p.height / 2, chroma, 128), "Cr");
        const auto lx = [&](int k) { return (k + 0.5) / a.width; };
        const auto ly = [&](int l) { return (l + 0.5) / a.height; };
        const double mse_y = rect_error(p.y, p.width, a.x, a.y, a.width, a.height, luma_at, lx, ly);
        EXPECT_GT(psnr(mse_y), 44.0);
        // The last two rows of the area are the source's within the picture's own error.
        const double mse_bottom =
            rect_error(p.y, p.width, a.x, a.y + a.height - 2, a.width, 2, luma_at, lx,
                       [&](int l) { return (a.height - 2 + l + 0.5) / a.height; });
        EXPECT_LT(mse_bottom, 4 * mse_y + 2);
        // Chroma where the stream's syntax sites it: MPEG-1 between the columns, MPEG-2 on the
        // even ones; between the rows in both.
        const bool mpeg1 = c.preset == PRESET_INDEX_VCD;
        const auto cx = [&](int k) { return (2 * k + (mpeg1 ? 1.0 : 0.5)) / a.width; };
        const auto cy = [&](int l) { return (2 * l + 1.0) / a.height; };
        const int cs = p.width / 2;
        EXPECT_GT(psnr(rect_error(p.cb, cs, chroma.x, chroma.y, chroma.width, chroma.height, cb_at,
                                  cx, cy)),
                  42.0);
        EXPECT_GT(psnr(rect_error(p.cr, cs, chroma.x, chroma.y, chroma.width, chroma.height, cr_at,
                                  cx, cy)),
                  42.0);
    }
}

// An interlaced source into an interlaced stream: each field is scaled from its own rows into its
// own rows (chroma sited as interlaced 4:2:0 has it), so fields of different pictures stay apart.
double field_luma(int f, double u, double v) {
    return f ? 255 - luma_at(u, v) : luma_at(u, v);
}
double field_cb(int f, double u, double v) {
    return f ? 255 - cb_at(u, v) : cb_at(u, v);
}

Bytes interlaced_frame(int w, int h) {
    const int cw = w / 2, ch = h / 2;
    Bytes f(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch, 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f[static_cast<size_t>(y) * w + x] =
                sample(field_luma(y & 1, (x + 0.5) / w, (y + 0.5) / h));
    for (int j = 0; j < ch; ++j)
        for (int x = 0; x < cw;
             ++x)  // field j & 1, on the luminance rows 4 (j / 2) + 2 (j & 1) + 1/2
            f[static_cast<size_t>(w) * h + static_cast<size_t>(j) * cw + x] =
                sample(field_cb(j & 1, (2 * x + 0.5) / w, (4 * (j >> 1) + 2 * (j & 1) + 1.0) / h));
    return f;
}

TEST(PictureGeometry, InterlacedFieldsAreScaledApart) {
    QV_REQUIRE_PROGRAM("ffmpeg");
    qvtest::TempDir dir;
    const GeometryCase c{1280,    720,  1,   1,   PRESET_INDEX_DVD,
                         TV_NTSC, A169, 720, 480, {0, 0, 720, 480}};
    qvtest::StreamSetup s = setup_for(c);
    Encoder* e = encoder_create();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(encoder_set_coding_mode(e, CODING_ENHANCED), 0);
    StreamOptions o;
    o.field_order = FIELD_ORDER_TOP_FIRST;
    ASSERT_EQ(encoder_set_stream_options(e, &o), 0);
    ASSERT_EQ(encoder_open(e, &s.settings, &s.options), 0);
    qvtest::DecodeResult d;
    ASSERT_NO_FATAL_FAILURE(code_and_decode(e, &s, interlaced_frame(c.width, c.height), dir,
                                            dir.file("fields.mpg"), &d));
    const qvtest::Picture420& p = d.frames.back();
    ASSERT_EQ(p.width, 720);
    ASSERT_EQ(p.height, 480);
    double luma = 0, chroma = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 720; ++x) {
            const double dv = p.y[static_cast<size_t>(y) * 720 + x] -
                              field_luma(y & 1, (x + 0.5) / 720, (y + 0.5) / 480);
            luma += dv * dv;
        }
    for (int j = 0; j < 240; ++j)
        for (int x = 0; x < 360; ++x) {
            const double dv =
                p.cb[static_cast<size_t>(j) * 360 + x] -
                field_cb(j & 1, (2 * x + 0.5) / 720, (4 * (j >> 1) + 2 * (j & 1) + 1.0) / 480);
            chroma += dv * dv;
        }
    EXPECT_GT(psnr(luma / (720 * 480)), 40.0);
    EXPECT_GT(psnr(chroma / (360 * 240)), 38.0);
}

// Compatible coding keeps its fixed 40-line bands whatever the aspects.
TEST(PictureGeometry, CompatibleCodingKeepsItsFixedBands) {
    const GeometryCase c{1280,    720,  1,   1,   PRESET_INDEX_DVD,
                         TV_NTSC, A169, 720, 480, {0, 0, 720, 480}};
    qvtest::StreamSetup s = setup_for(c);
    Encoder* e = encoder_create();
    ASSERT_NE(e, nullptr);
    StreamOptions o;
    o.source_sample_aspect_num = 1;
    o.source_sample_aspect_den = 1;
    ASSERT_EQ(encoder_set_stream_options(e, &o), 0);
    ASSERT_EQ(encoder_open(e, &s.settings, &s.options), 0);
    StreamInfo info;
    ASSERT_EQ(encoder_stream_info(e, &info), 0);
    EXPECT_EQ(info.active_y, 40);
    EXPECT_EQ(info.active_height, 400);
    encoder_destroy(e);
}

TEST(PictureGeometry, BadSampleAspectsAreRefused) {
    Encoder* e = encoder_create();
    ASSERT_NE(e, nullptr);
    StreamOptions o;
    const int32_t bad[][2] = {{-1, 1}, {1, -1}, {0, 1}, {1, 0}};
    for (const auto& b : bad) {
        o.source_sample_aspect_num = b[0];
        o.source_sample_aspect_den = b[1];
        EXPECT_EQ(encoder_set_stream_options(e, &o), -1) << b[0] << ":" << b[1];
    }
    encoder_destroy(e);
}

}  // namespace
