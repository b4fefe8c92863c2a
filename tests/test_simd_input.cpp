// Checks the vector input-conversion row kernels and the conversion through them against the
// plain forms, for many widths and picture sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/common/cpu_features.h"
#include "engine/input/convert.h"
#if QV_HAVE_X86
#include "engine/dsp/x86/input_rows_x86.h"
#endif
#include "support/machine_features.h"

using namespace qv;

namespace {

// Fills output rows and the margins around them before a kernel runs. The comparison tests give a
// vector kernel and its plain form the same source, compare the outputs byte by byte and then look
// for changed margin bytes. The last test compares whole converted frames instead. Tests here skip
// when the machine reports no SSE2.
constexpr uint8_t GUARD = 0xA5;
constexpr int GUARD_BYTES = 32;

bool have_sse2() {
    return (machine_features() & CPU_SSE2) != 0;
}

// An output row with guard bytes on both sides.
struct GuardedRow {
    std::vector<uint8_t> bytes;
    int n;
    // The whole buffer starts as GUARD, content included, so a sample the kernel leaves unwritten
    // reads back as 0xA5 and differs from the plain row unless that happens to be the right value.
    // A row of 7 takes 71 bytes, with its content at 32 to 38.
    explicit GuardedRow(int size) : bytes(size + 2 * GUARD_BYTES, GUARD), n(size) {}
    uint8_t* data() { return bytes.data() + GUARD_BYTES; }
    std::vector<uint8_t> content() const {
        return {bytes.begin() + GUARD_BYTES, bytes.begin() + GUARD_BYTES + n};
    }
    bool guards_intact() const {
        // The trailing margin starts directly after the content, so storing a full vector for a
        // partial last step is caught: with n = 7, an 8-byte store changes byte 39.
        for (int i = 0; i < GUARD_BYTES; ++i)
            if (bytes[i] != GUARD || bytes[GUARD_BYTES + n + i] != GUARD) return false;
        return true;
    }
};

std::vector<uint8_t> random_bytes(size_t n, std::mt19937& rng) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Widths around every step boundary, odd ones, and full picture rows.
std::vector<int> widths() {
    std::vector<int> w;
    for (int n = 1; n <= 70; ++n) w.push_back(n);
    for (int n : {127, 128, 129, 352, 353, 719, 720, 721, 1921}) w.push_back(n);
    return w;
}

// Rows of random bytes, and of the extremes that reach the clipping of every component.
std::vector<std::vector<uint8_t>> row_inputs(size_t bytes, std::mt19937& rng) {
    std::vector<std::vector<uint8_t>> rows;
    for (int i = 0; i < 4; ++i) rows.push_back(random_bytes(bytes, rng));
    // emplace_back(bytes, v) builds a row of that many copies of v, not a two-element row.
    for (uint8_t v : {0, 255}) rows.emplace_back(bytes, v);
    std::vector<uint8_t> alternating(bytes);
    // Runs of three bytes alternate between 0 and 255. With 3-byte pixels that is black next to
    // white; with 4-byte pixels the runs drift across the pixels, which start 0,0,0,255, then
    // 255,255,0,0, and so give mixed colours.
    for (size_t i = 0; i < bytes; ++i) alternating[i] = (i / 3) & 1 ? 255 : 0;
    rows.push_back(alternating);
    return rows;
}

using RgbRow = void (*)(const uint8_t*, int, uint8_t*, uint8_t*, uint8_t*);

// Holds one full set of output rows, so that the vector and plain forms write to separate memory
// and neither can hide a sample the other missed.
struct RgbOutput {
    GuardedRow y, cb, cr;
    explicit RgbOutput(int n) : y(n), cb(n), cr(n) {}
    void run(RgbRow fn, const uint8_t* src, int n) { fn(src, n, y.data(), cb.data(), cr.data()); }
};

// The plain form of a 4-byte pixel row: drop the fourth byte, convert as RGB24.
void rgb32_row_plain(const uint8_t* bgrx, int n, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    std::vector<uint8_t> packed(3 * static_cast<size_t>(n));
    // Pixel i moves from byte 4 * i to byte 3 * i. The fourth byte is never copied, so a vector
    // row that lets it influence a result will differ from this one.
    for (int i = 0; i < n; ++i) std::memcpy(&packed[3 * i], bgrx + 4 * i, 3);
    rgb24_to_ycc_row_c(packed.data(), n, y, cb, cr);
}

void expect_rgb_rows_equal(RgbRow vector_form, RgbRow plain_form, int bytes_per_pixel) {
    // A fixed seed makes a failure repeatable, and using the pixel size gives the 3-byte and
    // 4-byte runs different data.
    std::mt19937 rng(static_cast<uint32_t>(bytes_per_pixel));
    for (int n : widths()) {
        // Sized exactly, so that a read past the row shows under the address sanitizer.
        for (const auto& src : row_inputs(static_cast<size_t>(bytes_per_pixel) * n, rng)) {
            RgbOutput got(n), want(n);
            got.run(vector_form, src.data(), n);
            want.run(plain_form, src.data(), n);
            ASSERT_EQ(got.y.content(), want.y.content()) << "Y, width " << n;
            ASSERT_EQ(got.cb.content(), want.cb.content()) << "Cb, width " << n;
            ASSERT_EQ(got.cr.content(), want.cr.content()) << "Cr, width " << n;
            ASSERT_TRUE(got.y.guards_intact() && got.cb.guards_intact() && got.cr.guards_intact())
                << "width " << n;
        }
    }
}

TEST(SimdInput, Rgb24RowEqualsPlain) {
    if (!have_sse2()) GTEST_SKIP() << "no SSE2";
    expect_rgb_rows_equal(rgb24_to_ycc_row_sse2, rgb24_to_ycc_row_c, 3);
}

TEST(SimdInput, Rgb32RowEqualsPlain) {
    if (!have_sse2()) GTEST_SKIP() << "no SSE2";
    expect_rgb_rows_equal(rgb32_to_ycc_row_sse2, rgb32_row_plain, 4);
}

// Known colours through the vector row, as in the plain conversion's own checks.
TEST(SimdInput, Rgb24RowColours) {
    if (!have_sse2()) GTEST_SKIP() << "no SSE2";
    struct Case {
        uint8_t b, g, r;
        int y, cb, cr;
    };
    // Colours are listed in memory order, blue first: {0, 0, 255} is pure red and must give Y 81,
    // Cb 90, Cr 240. White and black give 235 and 16 with both chroma values at the neutral 128.
    const Case cases[] = {{255, 255, 255, 235, 128, 128},
                          {0, 0, 0, 16, 128, 128},
                          {0, 0, 255, 81, 90, 240},
                          {0, 255, 0, 145, 54, 34},
                          {255, 0, 0, 41, 240, 110}};
    for (const Case& c : cases) {
        std::vector<uint8_t> row;
        for (int i = 0; i < 8; ++i) row.insert(row.end(), {c.b, c.g, c.r});
        RgbOutput out(8);
        out.run(rgb24_to_ycc_row_sse2, row.data(), 8);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(out.y.content()[i], c.y);
            EXPECT_EQ(out.cb.content()[i], c.cb);
            EXPECT_EQ(out.cr.content()[i], c.cr);
        }
    }
}

// Byte positions inside a 4-byte group that carries two pixels: the first luma sample, then the
// one U and one V sample the pair shares. The second luma sample lies two bytes after the first.
struct Layout {
    const char* name;
    int y_offset, u_offset, v_offset;
};
constexpr Layout LAYOUTS[] = {{"YUY2", 0, 1, 3}, {"UYVY", 1, 0, 2}, {"YVYU", 0, 3, 1}};

TEST(SimdInput, Packed422RowEqualsPlain) {
    if (!have_sse2()) GTEST_SKIP() << "no SSE2";
    std::mt19937 rng(422);
    for (const Layout& l : LAYOUTS)
        for (int n : widths())
            for (bool chroma : {true, false}) {
                // An odd width still reads a complete last group: 7 pixels need 4 groups, 16
                // source bytes and 4 chroma samples, but only 7 luma samples may be written. An
                // eighth would land in gy's trailing margin.
                const int pairs = (n + 1) / 2;
                const std::vector<uint8_t> src = random_bytes(4 * static_cast<size_t>(pairs), rng);
                GuardedRow gy(n), gcb(pairs), gcr(pairs), wy(n), wcb(pairs), wcr(pairs);
                // Null chroma pointers ask for luma alone. The chroma rows then keep their initial
                // fill on both sides, so the comparisons below hold for them unchanged.
                packed422_row_sse2(src.data(), n, l.y_offset, l.u_offset, l.v_offset, gy.data(),
                                   chroma ? gcb.data() : nullptr, chroma ? gcr.data() : nullptr);
                packed422_row_c(src.data(), n, l.y_offset, l.u_offset, l.v_offset, wy.data(),
                                chroma ? wcb.data() : nullptr, chroma ? wcr.data() : nullptr);
                const std::string where = std::string(l.name) + " width " + std::to_string(n);
                ASSERT_EQ(gy.content(), wy.content()) << where;
                ASSERT_EQ(gcb.content(), wcb.content()) << where;
                ASSERT_EQ(gcr.content(), wcr.content()) << where;
                ASSERT_TRUE(gy.guards_intact() && gcb.guards_intact() && gcr.guards_intact())
                    << where;
            }
}

// ---------------------------------------------------------------- whole frames

struct Converter {
    // Each converter owns its buffers, so converting with the second one leaves the first one's
    // planes available for comparison. The destructor closes the buffers before the unique_ptr
    // frees them.
    std::unique_ptr<InputBuffers> buffers = std::make_unique<InputBuffers>();
    InputRowDsp rows;
    int format;
    Converter(int fmt, int w, int h, CpuFeatures features) : format(fmt) {
        input_rows_init(&rows, features);
        // The checks in this struct are EXPECT because the fatal ASSERT forms contain a plain
        // return, which does not fit a constructor or a function that returns a value.
        EXPECT_EQ(input_open(buffers.get(), w, h, format), 0);
    }
    ~Converter() { input_close(buffers.get()); }
    PlaneSet convert(const std::vector<uint8_t>& frame) {
        PlaneSet out{};
        EXPECT_EQ(convert_input(buffers.get(), rows, format, frame.data(), &out), 0);
        return out;
    }
};

TEST(SimdInput, ConvertedFramesEqualPlainForEverySize) {
    if (!have_sse2()) GTEST_SKIP() << "no SSE2";
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{1, 1},  {7, 3},   {8, 2},   {15, 1},    {16, 16},
                          {17, 9}, {33, 31}, {64, 48}, {352, 288}, {721, 5}};
    const int formats[] = {INPUT_RGB24, INPUT_RGB32, INPUT_YUY2, INPUT_UYVY};
    std::mt19937 rng(601);
    for (int format : formats)
        for (const Size& s : sizes) {
            SCOPED_TRACE(::testing::Message() << "format " << format << ", " << s.w << "x" << s.h);
            const std::vector<uint8_t> frame =
                random_bytes(static_cast<size_t>(input_frame_bytes(format, s.w, s.h)), rng);
            // A feature set of 0 selects the plain rows; the other converter gets whatever this
            // machine offers. Both see the same frame.
            Converter plain(format, s.w, s.h, 0), vector(format, s.w, s.h, machine_features());
            const PlaneSet a = plain.convert(frame);
            const PlaneSet b = vector.convert(frame);
            const size_t luma = static_cast<size_t>(s.w) * s.h;
            // Chroma is halved in both directions and rounded up: 7x3 has 21 luma bytes and 4 * 2
            // = 8 bytes in each chroma plane, and 1x1 still has one of each.
            const size_t chroma = static_cast<size_t>((s.w + 1) / 2) * ((s.h + 1) / 2);
            EXPECT_EQ(std::memcmp(a.y, b.y, luma), 0);
            EXPECT_EQ(std::memcmp(a.cb, b.cb, chroma), 0);
            EXPECT_EQ(std::memcmp(a.cr, b.cr, chroma), 0);
        }
}

}  // namespace
