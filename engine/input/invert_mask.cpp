// Invert (upside-down flip) and mask (blank outside a rectangle) of the converted input picture.
#include "engine/input/invert_mask.h"

#include <algorithm>
#include <cstring>

#include "engine/input/convert.h"

namespace qv {

namespace {

constexpr uint8_t MASK_LUMA = 0;
constexpr uint8_t MASK_CHROMA = 128;

struct Rect {
    int left, top, right, bottom;
};

// Clamps a rectangle to a plane: left and top into 0..size, right and bottom into left..size
// (so right < left leaves an empty band, which blanks those rows entirely).
Rect clamp_rect(Rect r, int w, int h) {
    Rect c;
    c.left = std::clamp(r.left, 0, w);
    c.right = std::clamp(r.right, c.left, w);
    c.top = std::clamp(r.top, 0, h);
    c.bottom = std::clamp(r.bottom, c.top, h);
    return c;
}

void mask_plane(uint8_t* plane, int w, int h, const Rect& r, uint8_t fill) {
    for (int row = 0; row < h; ++row) {
        uint8_t* line = plane + int64_t{row} * w;
        const bool inside_rows = row >= r.top && row < r.bottom;
        // With bottom 0 nothing below the top band is blanked: (x, 0, x, 0) means no limit.
        const bool below = row >= r.bottom && r.bottom > 0;
        if (row < r.top || below) {
            std::memset(line, fill, static_cast<size_t>(w));
        } else if (inside_rows) {
            std::memset(line, fill, static_cast<size_t>(r.left));
            std::memset(line + r.right, fill, static_cast<size_t>(w - r.right));
        }
    }
}

// Halves a luminance edge for the chroma plane, truncating; a negative result is 0, and an edge
// at or beyond the picture's own edge maps to the chroma plane's edge, so that an odd picture's
// last chroma column or row (which covers the last luminance one) is not blanked by it.
int chroma_edge(int luma_edge, int luma_size, int chroma_size) {
    if (luma_edge >= luma_size) return chroma_size;
    return std::max(luma_edge / 2, 0);
}

}  // namespace

void invert_plane(uint8_t* plane, int width, int rows, uint8_t* temp) {
    if (plane == nullptr || temp == nullptr || width <= 0 || rows <= 0) return;
    const size_t row_bytes = static_cast<size_t>(width);
    std::memcpy(temp, plane, row_bytes * static_cast<size_t>(rows));
    for (int k = 0; k < rows; ++k)
        std::memcpy(plane + row_bytes * k, temp + row_bytes * (rows - 1 - k), row_bytes);
}

int invert_picture(const PlaneSet* picture, int w, int h, uint8_t* temp) {
    if (picture == nullptr || picture->y == nullptr || picture->cb == nullptr ||
        picture->cr == nullptr || temp == nullptr || w <= 0 || h <= 0)
        return -1;
    const int cw = input_chroma_extent(w);
    const int ch = input_chroma_extent(h);
    invert_plane(picture->y, w, h, temp);
    invert_plane(picture->cb, cw, ch, temp);
    invert_plane(picture->cr, cw, ch, temp);
    return 0;
}

int mask_picture(const PlaneSet* picture, int w, int h, int left, int top, int right, int bottom) {
    if (picture == nullptr || picture->y == nullptr || picture->cb == nullptr ||
        picture->cr == nullptr || w <= 0 || h <= 0)
        return -1;
    if (left == 0 && top == 0 && ((right == w && bottom == h) || (right == 0 && bottom == 0)))
        return 0;
    mask_plane(picture->y, w, h, clamp_rect({left, top, right, bottom}, w, h), MASK_LUMA);

    const int cw = input_chroma_extent(w);
    const int ch = input_chroma_extent(h);
    const Rect chroma = clamp_rect({std::max(left / 2, 0), std::max(top / 2, 0),
                                    chroma_edge(right, w, cw), chroma_edge(bottom, h, ch)},
                                   cw, ch);
    mask_plane(picture->cb, cw, ch, chroma, MASK_CHROMA);
    mask_plane(picture->cr, cw, ch, chroma, MASK_CHROMA);
    return 0;
}

void blank_bottom_rows(const PlaneSet& pic, int w, int h, int rows) {
    if (rows <= 0 || w <= 0 || h <= 0) return;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int luma_rows = std::min(rows, h);
    const int chroma_rows = std::min((rows + 1) / 2, ch);
    const size_t chroma_bytes = static_cast<size_t>(chroma_rows) * cw;
    std::memset(pic.y + static_cast<int64_t>(h - luma_rows) * w, 0,
                static_cast<size_t>(luma_rows) * w);
    std::memset(pic.cb + static_cast<int64_t>(ch - chroma_rows) * cw, 128, chroma_bytes);
    std::memset(pic.cr + static_cast<int64_t>(ch - chroma_rows) * cw, 128, chroma_bytes);
}

}  // namespace qv
