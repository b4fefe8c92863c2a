// Global motion: a coarse exhaustive search of quarter-size pictures, refined at full size on a
// sparse grid of macroblocks. It finds pans and scrolls that a predictive search started from
// the neighbours' vectors cannot reach.
#include "engine/motion/global_motion.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/common/aligned_alloc.h"
#include "engine/motion/vector_scaling.h"

namespace qv {

namespace {

constexpr int SCALE = 4;  // full-size samples per quarter-size sample, each way
constexpr int BLOCK = 16;
constexpr int REFINE_REACH = 3;  // full-size samples around the coarse result
constexpr int COARSE_STEP = 2;   // grid of a macroblock's coarse search before its last step
constexpr int NEAR_REACH = 2;    // quarter-size samples around an expected vector
// Every fourth macroblock, each way, takes part in the refinement: every third measured alike
// (testsrc2 +0.01 dB, the zoom +0.02 at quality 9) for 2 % more time.
constexpr int REFINE_GRID = 4;
// A coarse pass wider than NEAR_REACH scores every second tile each way: over a whole picture a
// quarter of the tiles place the minimum alike (the same PSNR on every test clip), for a quarter
// of the work.
constexpr int WIDE_TILE_STEP = 2;
// Quarter-size samples a macroblock's coarse search reaches at most (range 1024, beyond every
// level's).
constexpr int MAX_COARSE_REACH = 256;

// Each quarter-size row from four full-size rows.
void shrink(const BlockMatchDsp& k, const uint8_t* src, int width, const GlobalMotionBuffers& g,
            uint8_t* dst) {
    for (int y = 0; y < g.height; ++y)
        k.shrink_4x4(src + static_cast<ptrdiff_t>(SCALE) * y * width, width,
                     dst + static_cast<ptrdiff_t>(y) * g.stride, g.width);
}

// Summed cost of the tiles whose top-left corners lie on the given grid, with the reference
// displaced by (dx, dy). Current tiles start on multiples of 16 so they stay aligned.
struct TileGrid {
    int x_first, x_last, y_first, y_last, step_x, step_y;
};

// Positions scored together, horizontally next to each other, by the four-position kernel.
constexpr int GROUP = MULTI_SAD_POSITIONS;

// A displacement of the reference, full-size or quarter-size samples as the grid's pictures.
struct Offset {
    int dx, dy;
};

// Grid costs of the displacements at[j], j < count <= GROUP. A position stops adding once its
// sum reaches `bound`: it cannot beat a best of that cost, and the partial sum it keeps (at
// least `bound`) says so; sums below `bound` are exact. The group stops when every position
// has. So a caller that keeps the first lowest of its positions in order, starting from a best
// of `bound`, chooses as if every sum were exact.
void grid_costs(const BlockMatchDsp& k, const uint8_t* cur, const uint8_t* ref, int stride,
                const TileGrid& grid, const Offset* at, int count, int64_t bound, int64_t* costs) {
    ptrdiff_t shift[GROUP];
    for (int j = 0; j < GROUP; ++j) {
        // Spare positions repeat the last one, which lies inside the picture.
        const Offset& o = at[std::min(j, count - 1)];
        shift[j] = static_cast<ptrdiff_t>(o.dy) * stride + o.dx;
        costs[j] = 0;
    }
    int sums[GROUP] = {};
    for (int y = grid.y_first; y <= grid.y_last; y += grid.step_y) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * stride;
        for (int x = grid.x_first; x <= grid.x_last; x += grid.step_x) {
            const uint8_t* const tile = cur + row + x;
            if (k.sad_16x16_x4 && count > 1) {
                const uint8_t* blocks[GROUP];
                for (int j = 0; j < GROUP; ++j) blocks[j] = ref + row + x + shift[j];
                k.sad_16x16_x4(blocks, tile, stride, sums);
            } else {
                for (int j = 0; j < count; ++j)
                    sums[j] = k.sad_16x16(ref + row + x + shift[j], tile, stride);
            }
            for (int j = 0; j < count; ++j) costs[j] += sums[j];
        }
        bool open = false;
        for (int j = 0; j < count; ++j) open = open || costs[j] < bound;
        if (!open) return;
    }
}

// The exact grid cost of one displacement.
int64_t grid_cost(const BlockMatchDsp& k, const uint8_t* cur, const uint8_t* ref, int stride,
                  const TileGrid& grid, Offset at) {
    int64_t costs[GROUP];
    grid_costs(k, cur, ref, stride, grid, &at, 1, INT64_MAX, costs);
    return costs[0];
}

// Tiles at multiples of `align` that stay inside [0, size) when displaced by up to +-reach.
bool tile_span(int size, int reach, int align, int* first, int* last) {
    *first = (reach + align - 1) / align * align;
    *last = (size - BLOCK - reach) / align * align;
    return *first <= *last;
}

// Lowest cost over the square of displacements around (cx, cy), visited row by row, each left
// to right; ties keep the earlier best, which starts at the centre.
void search_square(const BlockMatchDsp& k, const uint8_t* cur, const uint8_t* ref, int stride,
                   const TileGrid& grid, int cx, int cy, int reach, int* bx, int* by) {
    int64_t costs[GROUP];
    int64_t best = grid_cost(k, cur, ref, stride, grid, {cx, cy});
    *bx = cx;
    *by = cy;
    for (int dy = cy - reach; dy <= cy + reach; ++dy)
        for (int dx = cx - reach; dx <= cx + reach; dx += GROUP) {
            const int count = std::min(GROUP, cx + reach - dx + 1);
            const Offset row[GROUP] = {{dx, dy}, {dx + 1, dy}, {dx + 2, dy}, {dx + 3, dy}};
            grid_costs(k, cur, ref, stride, grid, row, count, best, costs);
            for (int j = 0; j < count; ++j) {
                if (costs[j] < best) {
                    best = costs[j];
                    *bx = dx + j;
                    *by = dy;
                }
            }
        }
}

// The eight neighbours of a position, rows top to bottom, each left to right.
constexpr Offset NEIGHBOURS[2][GROUP] = {{{-1, -1}, {0, -1}, {1, -1}, {-1, 0}},
                                         {{1, 0}, {-1, 1}, {0, 1}, {1, 1}}};

// From (cx, cy), moves to the lowest of the square of reach 1 around the position (the first
// lowest, the position itself first) until the position itself is the lowest or `reach` moves
// are made. Summed over many tiles the cost falls smoothly towards the minimum near a coarse
// result, so the descent ends where the whole square of `reach` would, for a third of its
// positions. Each move scores the eight neighbours in two groups; the position's own cost is
// known after the first.
void descend_squares(const BlockMatchDsp& k, const uint8_t* cur, const uint8_t* ref, int stride,
                     const TileGrid& grid, int cx, int cy, int reach, int* bx, int* by) {
    *bx = cx;
    *by = cy;
    int64_t best = grid_cost(k, cur, ref, stride, grid, {cx, cy});
    for (int move = 0; move < reach; ++move) {
        const int x = *bx, y = *by;
        for (const auto& group : NEIGHBOURS) {
            const Offset at[GROUP] = {{x + group[0].dx, y + group[0].dy},
                                      {x + group[1].dx, y + group[1].dy},
                                      {x + group[2].dx, y + group[2].dy},
                                      {x + group[3].dx, y + group[3].dy}};
            int64_t costs[GROUP];
            grid_costs(k, cur, ref, stride, grid, at, GROUP, best, costs);
            for (int j = 0; j < GROUP; ++j) {
                if (costs[j] < best) {
                    best = costs[j];
                    *bx = at[j].dx;
                    *by = at[j].dy;
                }
            }
        }
        if (*bx == x && *by == y) return;
    }
}

}  // namespace

int global_motion_open(GlobalMotionBuffers* g, int coded_width, int coded_height) {
    global_motion_close(g);
    g->width = coded_width / SCALE;
    g->height = coded_height / SCALE;
    g->stride = (g->width + BLOCK - 1) / BLOCK * BLOCK;
    // The row SAD reads past the last sample of a row; the padding is set once.
    const int64_t bytes = static_cast<int64_t>(g->stride) * std::max(1, g->height) + ROW_SAD_READ;
    g->current = static_cast<uint8_t*>(engine_alloc(bytes, 32));
    for (uint8_t*& r : g->references) r = static_cast<uint8_t*>(engine_alloc(bytes, 32));
    if (!g->current || !g->references[0] || !g->references[1]) {
        global_motion_close(g);
        return -1;
    }
    for (uint8_t* p : {g->current, g->references[0], g->references[1]})
        std::memset(p, 0, static_cast<size_t>(bytes));
    return 0;
}

void global_motion_close(GlobalMotionBuffers* g) {
    engine_free(g->current);
    for (uint8_t* r : g->references) engine_free(r);
    *g = GlobalMotionBuffers{};
}

void global_motion_take_current(const GlobalMotionBuffers& g, const BlockMatchDsp& k,
                                const uint8_t* cur, int width) {
    if (g.current) shrink(k, cur, width, g, g.current);
}

void global_motion_take_reference(GlobalMotionBuffers* g, const BlockMatchDsp& k, int slot,
                                  const uint8_t* ref, int width) {
    const int own = slot & 1, other = own ^ 1;
    if (!g->references[own]) return;
    if (g->taken_from[own] == ref) return;
    if (g->taken_from[other] == ref) {
        std::swap(g->references[own], g->references[other]);
        std::swap(g->taken_from[own], g->taken_from[other]);
        return;
    }
    shrink(k, ref, width, *g, g->references[own]);
    g->taken_from[own] = ref;
}

void global_motion_reference_replaced(GlobalMotionBuffers* g, const uint8_t* kept) {
    for (const uint8_t*& from : g->taken_from)
        if (from != kept) from = nullptr;
}

GlobalVector estimate_global_motion(GlobalMotionBuffers* g, int slot, const BlockMatchDsp& k,
                                    const uint8_t* cur, const uint8_t* ref, int width, int height,
                                    int range) {
    global_motion_take_current(*g, k, cur, width);
    global_motion_reference_replaced(g, nullptr);
    global_motion_take_reference(g, k, slot, ref, width);
    return estimate_global_motion_taken(*g, slot, k, cur, ref, width, height, range);
}

namespace {

// The full-size refinement from (cx, cy): tiles on whole macroblocks, clear of the picture edge
// for every step; (cx, cy) itself where the picture has no such tile.
GlobalVector refine_at_full_size(const BlockMatchDsp& k, const uint8_t* cur, const uint8_t* ref,
                                 int width, int height, int cx, int cy) {
    GlobalVector result;
    result.valid = 1;
    result.dx = cx;
    result.dy = cy;
    const int reach_x = std::abs(cx) + REFINE_REACH, reach_y = std::abs(cy) + REFINE_REACH;
    TileGrid fine{0, 0, 0, 0, BLOCK * REFINE_GRID, BLOCK * REFINE_GRID};
    if (!tile_span(width, reach_x, BLOCK, &fine.x_first, &fine.x_last) ||
        !tile_span(height, reach_y, BLOCK, &fine.y_first, &fine.y_last))
        return result;
    descend_squares(k, cur, ref, width, fine, cx, cy, REFINE_REACH, &result.dx, &result.dy);
    return result;
}

// The estimate with its coarse pass over the square of quarter-size displacements within
// `reach` of (qx, qy).
GlobalVector estimate_from(const GlobalMotionBuffers& g, int slot, const BlockMatchDsp& k,
                           const uint8_t* cur, const uint8_t* ref, int width, int height, int qx,
                           int qy, int reach) {
    GlobalVector result;
    const int tile_step = BLOCK * (reach > NEAR_REACH ? WIDE_TILE_STEP : 1);
    TileGrid coarse{0, 0, 0, 0, tile_step, tile_step};
    if (!tile_span(g.width, std::abs(qx) + reach, BLOCK, &coarse.x_first, &coarse.x_last) ||
        !tile_span(g.height, std::abs(qy) + reach, 1, &coarse.y_first, &coarse.y_last))
        return result;
    const uint8_t* const low_ref = g.references[slot & 1];
    int gx = qx, gy = qy;
    search_square(k, g.current, low_ref, g.stride, coarse, qx, qy, reach, &gx, &gy);
    return refine_at_full_size(k, cur, ref, width, height, SCALE * gx, SCALE * gy);
}

// Quarter-size samples nearest to v full-size ones, halves away from zero.
int to_quarter(int v) {
    return scaled_rounded(v, 1, SCALE);
}

}  // namespace

GlobalVector estimate_global_motion_taken(const GlobalMotionBuffers& g, int slot,
                                          const BlockMatchDsp& k, const uint8_t* cur,
                                          const uint8_t* ref, int width, int height, int range) {
    if (!g.current || range <= 0) return GlobalVector{};
    return estimate_from(g, slot, k, cur, ref, width, height, 0, 0, std::max(1, range / SCALE));
}

GlobalVector estimate_global_motion_refined(const BlockMatchDsp& k, const uint8_t* cur,
                                            const uint8_t* ref, int width, int height, int range,
                                            GlobalVector expected) {
    if (range <= 0 || !expected.valid) return GlobalVector{};
    return refine_at_full_size(k, cur, ref, width, height, std::clamp(expected.dx, -range, range),
                               std::clamp(expected.dy, -range, range));
}

GlobalVector estimate_global_motion_near(const GlobalMotionBuffers& g, int slot,
                                         const BlockMatchDsp& k, const uint8_t* cur,
                                         const uint8_t* ref, int width, int height, int range,
                                         GlobalVector expected) {
    if (!g.current || range <= 0) return GlobalVector{};
    const int full_reach = std::max(1, range / SCALE);
    const int reach = std::min(NEAR_REACH, full_reach);
    // The centre stays where the whole square lies within the range.
    const int limit = full_reach - reach;
    const int qx = std::clamp(to_quarter(expected.dx), -limit, limit);
    const int qy = std::clamp(to_quarter(expected.dy), -limit, limit);
    return estimate_from(g, slot, k, cur, ref, width, height, qx, qy, reach);
}

CoarseVector coarse_macroblock_search(const GlobalMotionBuffers& g, const BlockMatchDsp& k,
                                      int slot, int x, int y, int range) {
    constexpr int SIDE = BLOCK / SCALE;  // a macroblock's side at quarter size
    CoarseVector best;
    const uint8_t* ref = g.references[slot & 1];
    if (!g.current || !ref) return best;
    const int cx = x / SCALE, cy = y / SCALE, reach = std::min(range / SCALE, MAX_COARSE_REACH);
    if (cx + SIDE > g.width || cy + SIDE > g.height) return best;
    const uint8_t* cur = g.current + cy * g.stride + cx;
    const int dx_first = std::max(-reach, -cx), dx_last = std::min(reach, g.width - SIDE - cx);
    const int dy_first = std::max(-reach, -cy), dy_last = std::min(reach, g.height - SIDE - cy);
    // Costs of the displacements (from + i, dy), i < count, each row's positions scored eight at
    // a time; `from` lies inside the window.
    constexpr int ROW_MAX = 2 * (MAX_COARSE_REACH + ROW_SAD_POSITIONS);
    int row[ROW_MAX];
    auto score_row = [&](int from, int count, int dy) {
        const uint8_t* r = ref + (cy + dy) * g.stride + cx + from;
        for (int i = 0; i < count; i += ROW_SAD_POSITIONS)
            k.sad_4x4_row8(r + i, cur, g.stride, row + i);
    };
    score_row(0, 1, 0);
    int best_cost = row[0];
    int bx = 0, by = 0;
    auto consider = [&](int dx, int dy, int cost) {
        if (cost < best_cost) {
            best_cost = cost;
            bx = dx;
            by = dy;
        }
    };
    // Every second position first, then the eight around the best of them; the first lowest
    // wins, rows top to bottom, each left to right.
    for (int dy = -reach; dy <= reach; dy += COARSE_STEP) {
        if (dy < dy_first || dy > dy_last) continue;
        score_row(dx_first, dx_last - dx_first + 1, dy);
        for (int dx = -reach; dx <= reach; dx += COARSE_STEP)
            if (dx >= dx_first && dx <= dx_last) consider(dx, dy, row[dx - dx_first]);
    }
    const int gx = bx, gy = by;
    const int from = std::max(gx - 1, dx_first);
    for (int dy = gy - 1; dy <= gy + 1; ++dy) {
        if (dy < dy_first || dy > dy_last) continue;
        score_row(from, 1, dy);
        for (int dx = gx - 1; dx <= gx + 1; ++dx)
            if ((dx != gx || dy != gy) && dx >= dx_first && dx <= dx_last)
                consider(dx, dy, row[dx - from]);
    }
    best.dx = SCALE * bx;
    best.dy = SCALE * by;
    return best;
}

}  // namespace qv
