// Field motion search: for each field of the macroblock and each reference field, the 16x8 SADs
// of the whole field rows and horizontal half samples around the frame vector's displacement.
#include "engine/motion/field_search.h"

#include <climits>
#include <cstddef>

namespace qv {

namespace {

constexpr int MB_SIZE = 16;
constexpr int FIELD_ROWS = 8;

// Inside for a block of bw x bh field samples at (left, top) of a field bh_total rows high.
bool block_inside(int left, int top, int bw, int bh, MotionVector v, int width, int rows) {
    const int l = left + (v.x >> 1), t = top + (v.y >> 1);
    return l >= 0 && t >= 0 && l + bw - 1 + (v.x & 1) < width && t + bh - 1 + (v.y & 1) < rows;
}

}  // namespace

bool field_vectors_inside(const FieldMotion& f, int w, int h, int x, int y) {
    for (const MotionVector& v : f.mv) {
        if (!block_inside(x, y / 2, MB_SIZE, FIELD_ROWS, v, w, h / 2)) return false;
        const MotionVector c{v.x / 2, v.y / 2};
        if (!block_inside(x / 2, y / 4, MB_SIZE / 2, FIELD_ROWS / 2, c, w / 2, h / 4)) return false;
    }
    return true;
}

FieldMotion search_field_motion(const BlockMatchDsp& k, const uint8_t* full, const uint8_t* half_h,
                                const uint8_t* cur, int w, int h, int x, int y,
                                MotionVector frame_mv) {
    FieldMotion best{};
    best.cost = 0;
    const int field_stride = 2 * w;
    for (int r = 0; r < 2; ++r) {
        const uint8_t* field = cur + static_cast<ptrdiff_t>(y + r) * w + x;
        int least = INT_MAX;
        for (int select = 0; select < 2; ++select) {
            // Rows of field r moved by the frame vector's whole rows land in field `select`
            // about this many field rows on.
            const int base = (r + (frame_mv.y >> 1) - select) >> 1;
            for (int dy = base - 1; dy <= base + 1; ++dy) {
                for (int vx = frame_mv.x - 1; vx <= frame_mv.x + 1; ++vx) {
                    const MotionVector v{vx, 2 * dy};
                    FieldMotion one{};
                    one.mv[0] = one.mv[1] = v;
                    if (!field_vectors_inside(one, w, h, x, y)) continue;
                    const ptrdiff_t row = 2 * (y / 2 + dy) + select;
                    const uint8_t* ref = (vx & 1 ? half_h : full) + row * w + x + (vx >> 1);
                    const int cost = k.sad_16x8(ref, field, field_stride);
                    if (cost < least) {
                        least = cost;
                        best.mv[r] = v;
                        best.select[r] = select;
                    }
                }
            }
        }
        if (least == INT_MAX) {
            best.cost = INT_MAX;
            return best;
        }
        best.cost += least;
    }
    return best;
}

}  // namespace qv
