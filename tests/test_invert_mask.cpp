// Tests of the upside-down flip and the rectangle mask of the input picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/input/invert_mask.h"

using namespace qv;

namespace {

// A picture with its own exactly sized planes (chroma ((w+1)/2) x ((h+1)/2)).
struct Picture {
    int w, h, cw, ch;
    std::vector<uint8_t> y, cb, cr;
    Picture(int width, int height, uint32_t seed)
        : w(width), h(height), cw((width + 1) / 2), ch((height + 1) / 2) {
        std::mt19937 rng(seed);
        // Samples avoid the fill values, so a blanked sample is always visible.
        auto fill = [&](std::vector<uint8_t>& v, size_t n) {
            v.resize(n);
            // Gives values from 1 to 127, which leaves out both fills of the mask, 0 for luma and
            // 128 for chroma.
            for (auto& s : v) s = static_cast<uint8_t>(1 + rng() % 127);
        };
        fill(y, static_cast<size_t>(w) * h);
        fill(cb, static_cast<size_t>(cw) * ch);
        fill(cr, static_cast<size_t>(cw) * ch);
    }
    // The set points into the vectors, so it is valid while the picture lives and its planes keep
    // their size. A copied Picture has vectors of its own, which lets a test keep the original.
    PlaneSet planes() { return {y.data(), cb.data(), cr.data()}; }
};

TEST(Invert, TwiceRestoresAndOnceReversesRows) {
    for (auto [w, h] : {std::pair{13, 7}, std::pair{16, 6}, std::pair{1, 1}, std::pair{5, 3}}) {
        Picture pic(w, h, 3);
        const Picture original = pic;
        // Room for one full luma plane, which is also enough for the chroma planes, as they are no
        // larger.
        std::vector<uint8_t> temp(static_cast<size_t>(w) * h);
        PlaneSet p = pic.planes();
        ASSERT_EQ(invert_picture(&p, w, h, temp.data()), 0);
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(pic.y[row * w + x], original.y[(h - 1 - row) * w + x]);
        for (int row = 0; row < pic.ch; ++row)
            for (int x = 0; x < pic.cw; ++x) {
                EXPECT_EQ(pic.cb[row * pic.cw + x], original.cb[(pic.ch - 1 - row) * pic.cw + x]);
                EXPECT_EQ(pic.cr[row * pic.cw + x], original.cr[(pic.ch - 1 - row) * pic.cw + x]);
            }
        ASSERT_EQ(invert_picture(&p, w, h, temp.data()), 0);
        EXPECT_EQ(pic.y, original.y);
        EXPECT_EQ(pic.cb, original.cb);
        EXPECT_EQ(pic.cr, original.cr);
    }
}

TEST(Invert, OddRowCountKeepsTheMiddleRow) {
    // A 10 x 6 picture has 3 chroma rows.
    Picture pic(10, 6, 9);
    const Picture original = pic;
    std::vector<uint8_t> temp(60);
    PlaneSet p = pic.planes();
    ASSERT_EQ(invert_picture(&p, 10, 6, temp.data()), 0);
    // Chroma rows start at 0, 5 and 10: the middle one stays in place while the outer two change
    // places.
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(pic.cb[5 + x], original.cb[5 + x]);
        EXPECT_EQ(pic.cb[x], original.cb[10 + x]);
        EXPECT_EQ(pic.cb[10 + x], original.cb[x]);
    }
}

TEST(Invert, MissingPlaneOrTempChangesNothing) {
    Picture pic(8, 4, 1);
    const Picture original = pic;
    std::vector<uint8_t> temp(32);
    PlaneSet p = pic.planes();
    EXPECT_EQ(invert_picture(&p, 8, 4, nullptr), -1);
    PlaneSet partial = p;
    // One missing plane must stop the call before it flips the others, or the picture would end up
    // with luma and chroma in opposite directions.
    partial.cr = nullptr;
    EXPECT_EQ(invert_picture(&partial, 8, 4, temp.data()), -1);
    EXPECT_EQ(invert_picture(nullptr, 8, 4, temp.data()), -1);
    EXPECT_EQ(invert_picture(&p, 0, 4, temp.data()), -1);
    invert_plane(pic.y.data(), 8, 4, nullptr);
    EXPECT_EQ(pic.y, original.y);
    EXPECT_EQ(pic.cr, original.cr);
}

// Kept area of one plane: samples inside [l, r) x [t, b) keep their value, all others are the fill.
struct Kept {
    int l, t, r, b;
};

// The rectangle is given in luma samples, and the expected areas are those after clamping, one for
// each plane size.
struct MaskCase {
    const char* name;
    int w, h;
    int left, top, right, bottom;
    Kept luma, chroma;
};

// Chroma edges are the luma edges halved and rounded down: 3, 1, 9, 5 gives 1, 0, 4, 2. A right or
// bottom edge at the border of an odd picture takes in the last chroma sample as well, so 13 gives
// 7 and not 6. A rectangle of zeros keeps the whole picture, while one whose right edge lies
// before its left edge keeps nothing.
const MaskCase kMaskCases[] = {
    {"whole picture", 64, 32, 0, 0, 64, 32, {0, 0, 64, 32}, {0, 0, 32, 16}},
    {"all zero", 64, 32, 0, 0, 0, 0, {0, 0, 64, 32}, {0, 0, 32, 16}},
    {"16,8,w-16,h-8", 64, 32, 16, 8, 48, 24, {16, 8, 48, 24}, {8, 4, 24, 12}},
    {"beyond the picture", 64, 32, -10, 4, 100, 50, {0, 4, 64, 32}, {0, 2, 32, 16}},
    {"right before left", 64, 32, 40, 8, 20, 24, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"odd edges", 64, 32, 1, 1, 63, 31, {1, 1, 63, 31}, {0, 0, 31, 15}},
    {"odd picture to its edges", 13, 7, 2, 2, 13, 7, {2, 2, 13, 7}, {1, 1, 7, 4}},
    {"odd picture inside", 13, 7, 3, 1, 9, 5, {3, 1, 9, 5}, {1, 0, 4, 2}},
    {"odd picture beyond", 13, 7, -4, -4, 40, 40, {0, 0, 13, 7}, {0, 0, 7, 4}},
};

void expect_plane(const std::vector<uint8_t>& got, const std::vector<uint8_t>& original, int w,
                  int h, const Kept& k, uint8_t fill, const char* plane) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Left and top are inside the kept area, right and bottom are outside, so an area of
            // four zeros keeps no sample.
            const bool kept = x >= k.l && x < k.r && y >= k.t && y < k.b;
            EXPECT_EQ(got[y * w + x], kept ? original[y * w + x] : fill)
                << plane << " at " << x << "," << y;
        }
}

TEST(Mask, BlanksOutsideTheClampedRectangle) {
    for (const auto& c : kMaskCases) {
        SCOPED_TRACE(c.name);
        Picture pic(c.w, c.h, 21);
        const Picture original = pic;
        PlaneSet p = pic.planes();
        // Masking works in place, so the copy made before is the reference for the kept samples.
        // Blanked ones become 0 in luma and 128, the value without colour, in chroma.
        ASSERT_EQ(mask_picture(&p, c.w, c.h, c.left, c.top, c.right, c.bottom), 0);
        expect_plane(pic.y, original.y, c.w, c.h, c.luma, 0, "Y");
        expect_plane(pic.cb, original.cb, pic.cw, pic.ch, c.chroma, 128, "Cb");
        expect_plane(pic.cr, original.cr, pic.cw, pic.ch, c.chroma, 128, "Cr");
    }
}

TEST(Mask, MissingPlaneFailsAndChangesNothing) {
    Picture pic(32, 16, 4);
    const Picture original = pic;
    PlaneSet p = pic.planes();
    p.cb = nullptr;
    EXPECT_EQ(mask_picture(&p, 32, 16, 8, 8, 16, 16), -1);
    EXPECT_EQ(mask_picture(nullptr, 32, 16, 8, 8, 16, 16), -1);
    PlaneSet full = pic.planes();
    // A width of zero fails too, even with all planes present.
    EXPECT_EQ(mask_picture(&full, 0, 16, 8, 8, 16, 16), -1);
    EXPECT_EQ(pic.y, original.y);
    EXPECT_EQ(pic.cr, original.cr);
}

}  // namespace
