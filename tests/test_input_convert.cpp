// Tests of the input pixel format conversion into 4:2:0 planes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/input/convert.h"

using namespace qv;

namespace {

struct Rgb {
    int r, g, b;
};
struct Ycc {
    int y, cb, cr;
};

// ITU-R BT.601 video range, evaluated in floating point as the standard writes it.
Ycc bt601(const Rgb& c) {
    // The weights are meant for components of 0 to 255 and add up to 219, so white gives 16 + 219
    // = 235 and black gives 16.
    const double y = 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255.0;
    // In both chroma rows the weights add up to zero, so a colour with r = g = b gives 128
    // whatever its brightness.
    const double cb = 128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255.0;
    const double cr = 128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255.0;
    return {static_cast<int>(std::lround(y)), static_cast<int>(std::lround(cb)),
            static_cast<int>(std::lround(cr))};
}

// The plain conversion of one input size and format.
struct Input {
    std::unique_ptr<InputBuffers> buffers = std::make_unique<InputBuffers>();
    InputRowDsp rows;
    int format, w, h, cw, ch;
    Input(int fmt, int width, int height) : format(fmt), w(width), h(height) {
        // Feature mask 0 picks the plain row functions, so the results do not depend on the
        // processor.
        input_rows_init(&rows, 0);
        cw = (width + 1) / 2;
        ch = (height + 1) / 2;
    }
    // Runs before the members are destroyed, so input_close still finds the InputBuffers object.
    // It also runs when open failed or was not called, as in the refusal tests and in
    // ConvertBeforeOpenFails.
    ~Input() { input_close(buffers.get()); }
    int open() { return input_open(buffers.get(), w, h, format); }
    // Reports a failed conversion with EXPECT because the method returns a value, and the ASSERT
    // macros can stand only in void functions. The result is a set of pointers, not a copy of the
    // samples, so a second call can overwrite what an earlier result shows.
    PlaneSet convert(const std::vector<uint8_t>& frame) {
        PlaneSet out;
        EXPECT_EQ(convert_input(buffers.get(), rows, format, frame.data(), &out), 0);
        return out;
    }
};

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// An RGB frame (bytes B, G, R[, X] per pixel, rows bottom-up) of one colour everywhere.
std::vector<uint8_t> solid_rgb(int bytes_per_pixel, int w, int h, const Rgb& c) {
    // Every byte starts as 0x5A. With four bytes per pixel the fourth keeps that value, so a
    // conversion that mixed it into the colour would miss the expected result.
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * bytes_per_pixel, 0x5A);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        f[i * bytes_per_pixel] = static_cast<uint8_t>(c.b);
        f[i * bytes_per_pixel + 1] = static_cast<uint8_t>(c.g);
        f[i * bytes_per_pixel + 2] = static_cast<uint8_t>(c.r);
    }
    return f;
}

struct ColourCase {
    const char* name;
    Rgb rgb;
    Ycc expected;  // ITU-R BT.601 values
};

const ColourCase kColourCases[] = {
    {"white", {255, 255, 255}, {235, 128, 128}}, {"black", {0, 0, 0}, {16, 128, 128}},
    {"grey", {128, 128, 128}, {126, 128, 128}},  {"red", {255, 0, 0}, {81, 90, 240}},
    {"green", {0, 255, 0}, {145, 54, 34}},       {"blue", {0, 0, 255}, {41, 240, 110}},
    {"yellow", {255, 255, 0}, {210, 16, 146}},   {"cyan", {0, 255, 255}, {170, 166, 16}},
    {"magenta", {255, 0, 255}, {106, 202, 222}},
};

TEST(InputConvert, RgbColoursMatchBt601VideoRange) {
    for (int format : {INPUT_RGB24, INPUT_RGB32}) {
        for (const auto& c : kColourCases) {
            SCOPED_TRACE(c.name);
            Input in(format, 4, 2);
            ASSERT_EQ(in.open(), 0);
            const PlaneSet p = in.convert(solid_rgb(format == INPUT_RGB32 ? 4 : 3, 4, 2, c.rgb));
            for (int i = 0; i < 8; ++i) EXPECT_NEAR(p.y[i], c.expected.y, 1);
            for (int i = 0; i < 2; ++i) {
                EXPECT_NEAR(p.cb[i], c.expected.cb, 1);
                EXPECT_NEAR(p.cr[i], c.expected.cr, 1);
            }
        }
    }
}

// Allows no tolerance, unlike the test above. Grey 128 gives 16 + 219 * 128 / 255 = 125.93, so
// 126. In a 2 x 2 picture of one colour the first sample of each plane is enough.
TEST(InputConvert, RgbExtremesAreExact) {
    // White, black and grey carry no chroma; white and black hit the ends of the luma range.
    const struct {
        Rgb rgb;
        Ycc ycc;
    } cases[] = {{{255, 255, 255}, {235, 128, 128}},
                 {{0, 0, 0}, {16, 128, 128}},
                 {{128, 128, 128}, {126, 128, 128}}};
    for (const auto& c : cases) {
        Input in(INPUT_RGB24, 2, 2);
        ASSERT_EQ(in.open(), 0);
        const PlaneSet p = in.convert(solid_rgb(3, 2, 2, c.rgb));
        EXPECT_EQ(p.y[0], c.ycc.y);
        EXPECT_EQ(p.cb[0], c.ycc.cb);
        EXPECT_EQ(p.cr[0], c.ycc.cr);
    }
}

TEST(InputConvert, RgbRandomColoursWithinOneOfTheStandard) {
    const int w = 64, h = 2;
    std::vector<uint8_t> frame = random_bytes(static_cast<size_t>(w) * h * 3, 7);
    Input in(INPUT_RGB24, w, h);
    ASSERT_EQ(in.open(), 0);
    const PlaneSet p = in.convert(frame);
    // Memory row 1 is picture row 0; chroma samples the even columns of picture row 0.
    for (int x = 0; x < w; ++x) {
        // The first 64 pixels in memory are the lower picture row and are skipped: for x = 5 the
        // pixel starts at byte (64 + 5) * 3 = 207.
        const uint8_t* px = &frame[(static_cast<size_t>(w) + x) * 3];
        const Ycc e = bt601({px[2], px[1], px[0]});
        EXPECT_NEAR(p.y[x], e.y, 1) << x;
        if (x % 2 == 0) {
            EXPECT_NEAR(p.cb[x / 2], e.cb, 1) << x;
            EXPECT_NEAR(p.cr[x / 2], e.cr, 1) << x;
        }
    }
}

TEST(InputConvert, RgbFirstMemoryRowBecomesBottomRow) {
    for (int format : {INPUT_RGB24, INPUT_RGB32}) {
        const int bpp = format == INPUT_RGB32 ? 4 : 3;
        // An odd size on purpose: a row of 13 RGB24 pixels takes 39 bytes with no padding, and a
        // conversion that rounded rows up to a multiple of four would shift the picture.
        const int w = 13, h = 7;
        std::vector<uint8_t> frame = solid_rgb(bpp, w, h, {0, 0, 0});
        for (int i = 0; i < w * bpp; ++i)
            if (bpp == 3 || i % 4 != 3) frame[i] = 255;
        Input in(format, w, h);
        ASSERT_EQ(in.open(), 0);
        const PlaneSet p = in.convert(frame);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) EXPECT_EQ(p.y[y * w + x], y == h - 1 ? 235 : 16) << y;
    }
}

TEST(InputConvert, RgbChromaTakesTopLeftOfEach2x2Block) {
    // Upright picture: red at even column and even row, blue elsewhere.
    const int w = 13, h = 7;
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool red = x % 2 == 0 && y % 2 == 0;
            // Turns picture row y into its memory row: row 0 goes to memory row 6, which starts at
            // pixel 78.
            uint8_t* px = &frame[(static_cast<size_t>(h - 1 - y) * w + x) * 3];
            px[0] = red ? 0 : 255;
            px[1] = 0;
            px[2] = red ? 255 : 0;
        }
    Input in(INPUT_RGB24, w, h);
    ASSERT_EQ(in.open(), 0);
    const PlaneSet p = in.convert(frame);
    // Every chroma sample must be pure red, because the top-left pixel of its block has even
    // coordinates. Averaging a full block would mix in three blue pixels and give a Cb of about
    // 202 instead of 90. Blocks cut short at the right and bottom edges still start with a red
    // pixel.
    for (int i = 0; i < in.cw * in.ch; ++i) {
        EXPECT_NEAR(p.cb[i], 90, 1) << i;
        EXPECT_NEAR(p.cr[i], 240, 1) << i;
    }
}

// The fourth bytes of the RGB32 frame are random, so equal planes show that they have no influence
// on the result.
TEST(InputConvert, Rgb32EqualsRgb24OfTheSamePixels) {
    const int w = 17, h = 9;
    std::vector<uint8_t> rgb32 = random_bytes(static_cast<size_t>(w) * h * 4, 11);
    std::vector<uint8_t> rgb24(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
        for (int c = 0; c < 3; ++c) rgb24[i * 3 + c] = rgb32[i * 4 + c];
    Input a(INPUT_RGB32, w, h), b(INPUT_RGB24, w, h);
    ASSERT_EQ(a.open(), 0);
    ASSERT_EQ(b.open(), 0);
    const PlaneSet pa = a.convert(rgb32);
    const PlaneSet pb = b.convert(rgb24);
    EXPECT_EQ(0, std::memcmp(pa.y, pb.y, static_cast<size_t>(w) * h));
    EXPECT_EQ(0, std::memcmp(pa.cb, pb.cb, static_cast<size_t>(a.cw) * a.ch));
    EXPECT_EQ(0, std::memcmp(pa.cr, pb.cr, static_cast<size_t>(a.cw) * a.ch));
}

TEST(InputConvert, Yv12AndI420OfTheSamePictureGiveIdenticalPlanes) {
    const int w = 13, h = 7, cw = 7, ch = 4;
    const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(cw) * ch;
    const std::vector<uint8_t> y = random_bytes(luma, 1), u = random_bytes(chroma, 2),
                               v = random_bytes(chroma, 3);
    std::vector<uint8_t> i420(y), yv12(y);
    i420.insert(i420.end(), u.begin(), u.end());
    i420.insert(i420.end(), v.begin(), v.end());
    yv12.insert(yv12.end(), v.begin(), v.end());
    yv12.insert(yv12.end(), u.begin(), u.end());
    for (int format : {INPUT_I420, INPUT_IYUV, INPUT_YV12}) {
        Input in(format, w, h);
        ASSERT_EQ(in.open(), 0);
        // INPUT_IYUV shares the I420 frame because its byte layout is the same. Whatever the order
        // in the frame, cb must hold U and cr must hold V.
        const PlaneSet p = in.convert(format == INPUT_YV12 ? yv12 : i420);
        EXPECT_EQ(0, std::memcmp(p.y, y.data(), luma)) << format;
        EXPECT_EQ(0, std::memcmp(p.cb, u.data(), chroma)) << format;
        EXPECT_EQ(0, std::memcmp(p.cr, v.data(), chroma)) << format;
    }
}

// Byte positions within the four bytes that carry two pixels. YUY2 stores Y U Y V and UYVY stores
// U Y V Y; the second luma sample lies two bytes after the first.
struct PackedLayout {
    int format, y_offset, u_offset, v_offset;
};
const PackedLayout kPacked[] = {{INPUT_YUY2, 0, 1, 3}, {INPUT_UYVY, 1, 0, 2}};

TEST(InputConvert, PackedFormatsTakeEvenRowChromaOnly) {
    for (const auto& layout : kPacked) {
        const int w = 16, h = 4, row_bytes = 32;
        std::vector<uint8_t> frame = random_bytes(static_cast<size_t>(row_bytes) * h, 5);
        Input in(layout.format, w, h);
        ASSERT_EQ(in.open(), 0);
        PlaneSet p = in.convert(frame);
        // Copies are needed because the second conversion writes to the same buffers and would
        // otherwise be compared with itself.
        std::vector<uint8_t> y1(p.y, p.y + w * h), cb1(p.cb, p.cb + 16), cr1(p.cr, p.cr + 16);
        // Change only the chroma bytes of the odd rows.
        for (int row = 1; row < h; row += 2)
            for (int pair = 0; pair < w / 2; ++pair) {
                // XOR with a nonzero value alters every byte it touches, so chroma averaged over
                // two rows or taken from the odd one would show up as a difference.
                frame[row * row_bytes + pair * 4 + layout.u_offset] ^= 0xFF;
                frame[row * row_bytes + pair * 4 + layout.v_offset] ^= 0x55;
            }
        p = in.convert(frame);
        EXPECT_EQ(0, std::memcmp(p.y, y1.data(), y1.size()));
        EXPECT_EQ(0, std::memcmp(p.cb, cb1.data(), cb1.size()));
        EXPECT_EQ(0, std::memcmp(p.cr, cr1.data(), cr1.size()));
        // And the even rows' chroma is what the planes hold.
        EXPECT_EQ(p.cb[9], frame[2 * row_bytes + 4 + layout.u_offset]);
        // Index 9 is row 1, column 1 of a chroma plane 8 samples wide. It comes from picture row
        // 2, at byte 64, and from pair 1, 4 bytes further, so V in YUY2 is byte 71.
        EXPECT_EQ(p.cr[9], frame[2 * row_bytes + 4 + layout.v_offset]);
    }
}

// Expected planes of any format, read straight from the frame bytes (RGB via BT.601, +-1).
void check_against_frame(int format, int w, int h, const std::vector<uint8_t>& f,
                         const PlaneSet& p) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const bool rgb = format == INPUT_RGB24 || format == INPUT_RGB32;
    const int bpp = format == INPUT_RGB32 ? 4 : 3;
    auto rgb_at = [&](int x, int y) {
        const uint8_t* px = &f[(static_cast<size_t>(h - 1 - y) * w + x) * bpp];
        return bt601({px[2], px[1], px[0]});
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int got = p.y[y * w + x];
            if (rgb) {
                EXPECT_NEAR(got, rgb_at(x, y).y, 1) << x << "," << y;
            } else if (format == INPUT_YUY2 || format == INPUT_UYVY) {
                // Rows of packed formats hold whole pairs, so 13 pixels take 7 * 4 = 28 bytes. In
                // YUY2 the luma of x = 5 is in pair 2, at 2 * 4 + 0 + 2 = byte 10 of its row.
                const int off = format == INPUT_YUY2 ? 0 : 1;
                EXPECT_EQ(got,
                          f[static_cast<size_t>(y) * cw * 4 + (x / 2) * 4 + off + 2 * (x & 1)]);
            } else {
                EXPECT_EQ(got, f[static_cast<size_t>(y) * w + x]);
            }
        }
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const int cb = p.cb[y * cw + x], cr = p.cr[y * cw + x];
            if (rgb) {
                // Position 2x, 2y stays inside the picture for odd sizes too: with w = 13 the last
                // x is 6, which reads column 12.
                EXPECT_NEAR(cb, rgb_at(2 * x, 2 * y).cb, 1);
                EXPECT_NEAR(cr, rgb_at(2 * x, 2 * y).cr, 1);
            } else if (format == INPUT_YUY2 || format == INPUT_UYVY) {
                const size_t pair = static_cast<size_t>(2 * y) * cw * 4 + x * 4;
                EXPECT_EQ(cb, f[pair + (format == INPUT_YUY2 ? 1 : 0)]);
                EXPECT_EQ(cr, f[pair + (format == INPUT_YUY2 ? 3 : 2)]);
            } else {
                const size_t luma = static_cast<size_t>(w) * h,
                             chroma = static_cast<size_t>(cw) * ch;
                // Right after the luma comes U in I420 and IYUV but V in YV12, so the two offsets
                // swap.
                const size_t u = luma + (format == INPUT_YV12 ? chroma : 0);
                const size_t v = luma + (format == INPUT_YV12 ? 0 : chroma);
                EXPECT_EQ(cb, f[u + y * cw + x]);
                EXPECT_EQ(cr, f[v + y * cw + x]);
            }
        }
}

TEST(InputConvert, OddAndSmallSizesConvertCompletelyInEveryFormat) {
    const int formats[] = {INPUT_RGB32, INPUT_RGB24, INPUT_YV12, INPUT_I420,
                           INPUT_IYUV,  INPUT_YUY2,  INPUT_UYVY};
    const struct {
        int w, h;
    } sizes[] = {{13, 7}, {1, 1}, {17, 9}, {2, 1}, {1, 2}, {9, 3}, {24, 6}};
    uint32_t seed = 100;
    for (int format : formats)
        for (const auto& s : sizes) {
            SCOPED_TRACE(::testing::Message() << "format " << format << " " << s.w << "x" << s.h);
            const int64_t bytes = input_frame_bytes(format, s.w, s.h);
            ASSERT_GT(bytes, 0);
            // Exactly the frame's size, so any read past it is caught by the sanitizer build.
            const std::vector<uint8_t> frame = random_bytes(static_cast<size_t>(bytes), ++seed);
            Input in(format, s.w, s.h);
            ASSERT_EQ(in.open(), 0);
            ASSERT_NE(in.buffers->invert_temp, nullptr);
            const PlaneSet p = in.convert(frame);
            check_against_frame(format, s.w, s.h, frame, p);
        }
}

TEST(InputConvert, FrameBytesPerFormat) {
    // Worked sizes: RGB24 at 13 x 7 is 13 * 3 * 7 = 273, with no row padding; YUY2 at 13 x 7 is 7
    // pairs * 4 * 7 = 196; YV12 at 720 x 480 is 345600 * 3 / 2 = 518400. Unknown formats, sizes of
    // zero or less and a width of 20000 give 0.
    const struct {
        int format, w, h;
        int64_t bytes;
    } cases[] = {
        {INPUT_RGB32, 720, 480, 1382400},
        {INPUT_RGB24, 13, 7, 273},
        {INPUT_YV12, 720, 480, 518400},
        {INPUT_I420, 13, 7, 91 + 2 * 28},
        {INPUT_IYUV, 1, 1, 3},
        {INPUT_YUY2, 13, 7, 196},
        {INPUT_UYVY, 16, 2, 64},
        {2, 16, 16, 0},
        {9, 16, 16, 0},
        {INPUT_YUY2, 0, 16, 0},
        {INPUT_RGB24, 16, -4, 0},
        {INPUT_RGB24, 20000, 4, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(input_frame_bytes(c.format, c.w, c.h), c.bytes) << c.format << " " << c.w;
}

TEST(InputConvert, OpenRefusesBadFormatsAndSizes) {
    const struct {
        int format, w, h;
    } cases[] = {{2, 16, 16},
                 {8, 16, 16},
                 {-1, 16, 16},
                 {INPUT_RGB24, 0, 16},
                 {INPUT_YUY2, 16, -2},
                 {INPUT_I420, 16385, 16},
                 {INPUT_RGB32, 16384, 16384}};
    for (const auto& c : cases) {
        Input in(c.format, c.w, c.h);
        // A refused open must leave no plane or work buffer behind. The destructor of Input then
        // calls input_close on those empty buffers, so that call has to accept them.
        EXPECT_EQ(in.open(), -1) << c.format << " " << c.w << "x" << c.h;
        EXPECT_EQ(in.buffers->picture.y, nullptr);
        EXPECT_EQ(in.buffers->invert_temp, nullptr);
    }
}

TEST(InputConvert, NullFrameUnknownOrOtherFormatFail) {
    Input in(INPUT_YUY2, 16, 4);
    ASSERT_EQ(in.open(), 0);
    // Sized for RGB32, 16 * 4 * 4 = 256 bytes, twice what YUY2 needs. A wrongly accepted RGB32
    // call would then fail on its return value and not on a read past the end.
    std::vector<uint8_t> frame(static_cast<size_t>(input_frame_bytes(INPUT_RGB32, 16, 4)), 9);
    PlaneSet out;
    EXPECT_EQ(convert_input(in.buffers.get(), in.rows, INPUT_YUY2, nullptr, &out), -1);
    EXPECT_EQ(convert_input(in.buffers.get(), in.rows, 2, frame.data(), &out), -1);
    EXPECT_EQ(convert_input(in.buffers.get(), in.rows, 42, frame.data(), &out), -1);
    // The buffers of a YUY2 stream have no RGB work planes.
    EXPECT_EQ(convert_input(in.buffers.get(), in.rows, INPUT_RGB32, frame.data(), &out), -1);
    // After four failed calls the output is still as constructed, and the buffers still work for
    // their own format.
    EXPECT_EQ(out.y, nullptr);
    EXPECT_EQ(convert_input(in.buffers.get(), in.rows, INPUT_YUY2, frame.data(), &out), 0);
    EXPECT_EQ(out.y, in.buffers->picture.y);
}

TEST(InputConvert, ConvertBeforeOpenFails) {
    Input in(INPUT_I420, 16, 16);
    std::vector<uint8_t> frame(384, 0);
    PlaneSet out;
    EXPECT_EQ(convert_input(in.buffers.get(), in.rows, INPUT_I420, frame.data(), &out), -1);
}

}  // namespace
