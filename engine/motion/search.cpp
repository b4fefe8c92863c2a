// Motion search strategies: the zero vector, and the predictive diamond search.
#include "engine/motion/search.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include "engine/core/context.h"
#include "engine/core/kernel_table.h"

namespace {

constexpr int MB_SIZE = 16;
constexpr int32_t COST_NONE = INT32_MAX;  // missing neighbour, candidate not yet evaluated

// Early exits and thresholds of the predictive search.
constexpr int32_t PREDICTOR_GOOD_ENOUGH = 256;
constexpr int32_t FIRST_MB_THRESHOLD_A = 512;
constexpr int32_t FIRST_MB_THRESHOLD_B = 1024;
constexpr int32_t THRESHOLD_A_MIN = 512;
constexpr int32_t THRESHOLD_A_MAX = 1024;
constexpr int32_t THRESHOLD_B_OFFSET = 256;
constexpr int32_t THRESHOLD_B_MAX = 1792;
constexpr int32_t LARGE_DIAMOND_MIN_B = 1536;
// Favour the zero vector (cheap to code) when the neighbourhood moves.
constexpr int32_t ZERO_VECTOR_BIAS = 129;

struct Candidate {
    int8_t ddx;
    int8_t ddy;
    int8_t next;  // pattern to use after this candidate wins
};

struct Pattern {
    std::array<Candidate, 8> candidates;
    int count;
};

// Large diamond: pattern 1 is the full diamond of radius 2; the others skip the positions the
// previous step already tried. Index 0 is unused so that patterns keep their numbers.
constexpr std::array<Pattern, 10> LARGE_DIAMOND = {{
    {{}, 0},
    {{{{2, 0, 2},
       {1, 1, 3},
       {0, 2, 4},
       {-1, 1, 5},
       {-2, 0, 6},
       {-1, -1, 7},
       {0, -2, 8},
       {1, -1, 9}}},
     8},
    {{{{2, 0, 2}, {1, 1, 3}, {0, 2, 4}, {0, -2, 8}, {1, -1, 9}}}, 5},
    {{{{2, 0, 2}, {1, 1, 3}, {0, 2, 4}}}, 3},
    {{{{2, 0, 2}, {1, 1, 3}, {0, 2, 4}, {-1, 1, 5}, {-2, 0, 6}}}, 5},
    {{{{-1, 1, 5}, {-2, 0, 6}, {0, 2, 4}}}, 3},
    {{{{0, 2, 4}, {-1, 1, 5}, {-2, 0, 6}, {-1, -1, 7}, {0, -2, 8}}}, 5},
    {{{{-2, 0, 6}, {-1, -1, 7}, {0, -2, 8}}}, 3},
    {{{{2, 0, 2}, {-2, 0, 6}, {-1, -1, 7}, {0, -2, 8}, {1, -1, 9}}}, 5},
    {{{{2, 0, 2}, {0, -2, 8}, {1, -1, 9}}}, 3},
}};

// Small diamond: pattern 1 is the four neighbours at distance 1.
constexpr std::array<Pattern, 6> SMALL_DIAMOND = {{
    {{}, 0},
    {{{{1, 0, 2}, {0, 1, 3}, {-1, 0, 4}, {0, -1, 5}}}, 4},
    {{{{1, 0, 2}, {0, 1, 3}, {0, -1, 5}}}, 3},
    {{{{1, 0, 2}, {0, 1, 3}, {-1, 0, 4}}}, 3},
    {{{{0, 1, 3}, {-1, 0, 4}, {0, -1, 5}}}, 3},
    {{{{1, 0, 2}, {-1, 0, 4}, {0, -1, 5}}}, 3},
}};

struct Displacement {
    int32_t dx = 0;
    int32_t dy = 0;
};

bool operator==(Displacement a, Displacement b) {
    return a.dx == b.dx && a.dy == b.dy;
}

constexpr Displacement ZERO{0, 0};

// Integer displacements that keep the whole block inside the reference picture.
struct Window {
    int32_t min_dx, max_dx, min_dy, max_dy;

    bool contains(Displacement d) const {
        return d.dx >= min_dx && d.dx <= max_dx && d.dy >= min_dy && d.dy <= max_dy;
    }
};

// What one search of one macroblock works on.
struct SearchState {
    const uint8_t* cur;
    int stride;
    int x, y;
    Window window;
};

int32_t median3(int32_t u, int32_t v, int32_t w) {
    return std::min({std::max(u, v), std::max(v, w), std::max(u, w)});
}

Displacement median3(Displacement a, Displacement b, Displacement c) {
    return {median3(a.dx, b.dx, c.dx), median3(a.dy, b.dy, c.dy)};
}

int32_t block_cost(const SearchState& s, const uint8_t* plane, Displacement d) {
    return kernels.sad_16x16(plane + (s.y + d.dy) * s.stride + s.x + d.dx, s.cur, s.stride);
}

// The descent's running result: the centre reached and its cost.
struct Descent {
    Displacement centre;
    int32_t cost;
};

// One pass over a pattern around the centre: the first candidate with the strictly lowest
// cost below `best` wins. Returns the winner's index, or -1.
int best_of_pattern(const SearchState& s, const uint8_t* plane, const Pattern& pattern,
                    Displacement centre, int32_t* best) {
    int winner = -1;
    for (int i = 0; i < pattern.count; ++i) {
        const Candidate& c = pattern.candidates[i];
        const Displacement d{centre.dx + c.ddx, centre.dy + c.ddy};
        if (!s.window.contains(d)) continue;
        const int32_t cost = block_cost(s, plane, d);
        if (cost < *best) {
            *best = cost;
            winner = i;
        }
    }
    return winner;
}

// Repeated pattern passes, each winner re-centring the search, for at most `step_limit` moves.
template <std::size_t N>
void descend(const SearchState& s, const uint8_t* plane, const std::array<Pattern, N>& table,
             int step_limit, Descent* descent) {
    int pattern = 1;
    int moves = 0;
    for (;;) {
        const Pattern& p = table[pattern];
        const int winner = best_of_pattern(s, plane, p, descent->centre, &descent->cost);
        if (winner < 0) return;
        descent->centre.dx += p.candidates[winner].ddx;
        descent->centre.dy += p.candidates[winner].ddy;
        pattern = p.candidates[winner].next;
        if (++moves >= step_limit) return;
    }
}

// Large-diamond descent followed by one pass of the four nearest neighbours.
void descend_large(const SearchState& s, const uint8_t* plane, int step_limit, Descent* descent) {
    descend(s, plane, LARGE_DIAMOND, step_limit, descent);
    const Pattern& p = SMALL_DIAMOND[1];
    const int winner = best_of_pattern(s, plane, p, descent->centre, &descent->cost);
    if (winner >= 0) {
        descent->centre.dx += p.candidates[winner].ddx;
        descent->centre.dy += p.candidates[winner].ddy;
    }
}

// An interior macroblock whose three neighbours moved alike (both components) needs only a
// one-move descent. Cutting the descent on equal horizontal components alone saved a few percent
// of the cost evaluations on test clips but raised the summed prediction error by up to half and
// turned several times as many macroblocks intra.
bool reduced_step_limit(int mbx, int mby, int mb_columns, const VectorStoreEntry& left,
                        const VectorStoreEntry& top, const VectorStoreEntry& top_right) {
    if (mbx <= 0 || mby <= 0 || mbx >= mb_columns - 1) return false;
    return left.dx == top.dx && left.dy == top.dy && top_right.dx == left.dx &&
           top_right.dy == left.dy;
}

}  // namespace

SearchResult search_zero_vector(EncoderContext*, const SearchReference& ref, const uint8_t* cur,
                                int stride, int x, int y, int, int, int, int, int) {
    SearchResult r;
    r.x = 2 * x;
    r.y = 2 * y;
    r.cost = kernels.sad_16x16(ref.source + y * stride + x, cur, stride);
    return r;
}

SearchResult search_predictive_diamond(EncoderContext* ctx, const SearchReference& ref,
                                       const uint8_t* cur, int stride, int x, int y, int range_h,
                                       int range_v, int /*block_height*/, int width, int height) {
    const int mbx = x / MB_SIZE;
    const int mby = y / MB_SIZE;
    const int mb_columns = width / MB_SIZE;
    VectorStoreEntry* store = ctx->vector_store;
    VectorStoreEntry& e = store[mby * mb_columns + mbx];

    // Window.
    // A negative range would open a window beyond the picture edge; it allows only (0, 0).
    const int32_t range = std::max(0, std::min(range_h, range_v));
    SearchState s{cur, stride, x, y,
                  Window{std::max(-x, -range), std::min(width - MB_SIZE - x, range - 1),
                         std::max(-y, -range), std::min(height - MB_SIZE - y, range - 1)}};

    // Neighbours: left, top, top right; a missing one is (0, 0) at the worst cost.
    const VectorStoreEntry missing{0, 0, COST_NONE};
    const bool has_left = mbx >= 1;
    const bool has_top = mby >= 1;
    const bool has_top_right = mby >= 1 && mbx + 1 < mb_columns;
    const VectorStoreEntry left = has_left ? store[mby * mb_columns + mbx - 1] : missing;
    const VectorStoreEntry top = has_top ? store[(mby - 1) * mb_columns + mbx] : missing;
    const VectorStoreEntry top_right =
        has_top_right ? store[(mby - 1) * mb_columns + mbx + 1] : missing;
    const int present = int(has_left) + int(has_top) + int(has_top_right);
    const Displacement l{left.dx, left.dy};
    const Displacement t{top.dx, top.dy};
    const Displacement tr{top_right.dx, top_right.dy};
    const VectorStoreEntry& only = has_left ? left : has_top ? top : top_right;
    const bool first_mb = x == 0 && y == 0;

    // First predictor.
    Displacement p1 = present == 1 ? Displacement{only.dx, only.dy} : median3(l, t, tr);

    // Reference predictor with its cost and flag.
    Displacement m;
    int64_t mc;
    bool flag;
    if (first_mb) {
        m = ZERO;
        mc = 0;
        flag = false;
    } else if (present == 1) {
        m = {only.dx, only.dy};
        mc = only.cost;
        flag = mby >= 1 && m.dx == 0;
    } else if (l.dx == t.dx && t.dx == tr.dx) {
        m = l;
        mc = std::min({left.cost, top.cost, top_right.cost});
        flag = true;
    } else {
        m = median3(l, t, tr);
        mc = std::min({left.cost, top.cost, top_right.cost});
        flag = false;
    }

    // Thresholds.
    int64_t threshold_a = FIRST_MB_THRESHOLD_A;
    int64_t threshold_b = FIRST_MB_THRESHOLD_B;
    if (!first_mb) {
        threshold_a = std::clamp<int64_t>(mc, THRESHOLD_A_MIN, THRESHOLD_A_MAX);
        threshold_b = std::min<int64_t>(mc + THRESHOLD_B_OFFSET, THRESHOLD_B_MAX);
    }

    const int step_limit =
        reduced_step_limit(mbx, mby, mb_columns, left, top, top_right) ? 1 : range;

    // First predictor, clamped into the window, measured on the reconstruction.
    p1.dx = std::max(std::min(p1.dx, s.window.max_dx), s.window.min_dx);
    p1.dy = std::max(std::min(p1.dy, s.window.max_dy), s.window.min_dy);
    Displacement best = p1;
    int32_t best_cost = block_cost(s, ref.reconstructed, p1);

    if (best_cost >= PREDICTOR_GOOD_ENOUGH) {
        const bool use_large = m.dx == 0 && threshold_b >= LARGE_DIAMOND_MIN_B && !flag;

        // Further predictors, each only if its horizontal component is new.
        auto try_candidate = [&](Displacement d) {
            if (!s.window.contains(d)) return;
            const int32_t cost = block_cost(s, ref.reconstructed, d);
            if (cost < best_cost) {
                best = d;
                best_cost = cost;
            }
        };
        if (!(m == ZERO)) try_candidate(ZERO);
        if (!(l == ZERO) && l.dx != m.dx) try_candidate(l);
        if (!(t == ZERO) && t.dx != m.dx && t.dx != l.dx) try_candidate(t);
        if (!(tr == ZERO) && tr.dx != m.dx && tr.dx != l.dx && tr.dx != t.dx) try_candidate(tr);
        const bool predictor_was_zero = best == ZERO;

        if (best == ZERO && !(m == ZERO)) best_cost -= ZERO_VECTOR_BIAS;

        if (best_cost > threshold_a) {
            // Descent on the uncoded reference.
            Descent descent{best, best_cost};
            if (use_large) {
                descend_large(s, ref.source, step_limit, &descent);
            } else {
                descend(s, ref.source, SMALL_DIAMOND, step_limit, &descent);
            }
            best = descent.centre;
            best_cost = descent.cost;

            // A second descent from zero, in case the predictors led astray.
            if (ctx->search_mode.zero_seed_search && !(m == ZERO) && !predictor_was_zero) {
                Descent from_zero{{std::max(std::min(0, s.window.max_dx), s.window.min_dx),
                                   std::max(std::min(0, s.window.max_dy), s.window.min_dy)},
                                  COST_NONE};
                descend_large(s, ref.source, step_limit, &from_zero);
                if (from_zero.cost < best_cost) {
                    best = from_zero.centre;
                    best_cost = from_zero.cost;
                }
            }
        }
    }

    e = {best.dx, best.dy, best_cost};

    SearchResult result;
    const int32_t px = 2 * (x + best.dx);
    const int32_t py = 2 * (y + best.dy);
    if (!ctx->search_mode.half_sample_search) {
        result.x = px;
        result.y = py;
        result.cost = best_cost;
        return result;
    }

    // Half-sample refinement around the integer result; the first of equal costs wins.
    const int32_t i_first = px > 0 ? px - 1 : px;
    const int32_t i_last = px < 2 * width - 2 * MB_SIZE ? px + 1 : px;
    const int32_t j_first = py > 0 ? py - 1 : py;
    const int32_t j_last = py < 2 * height - 2 * MB_SIZE ? py + 1 : py;
    result.cost = COST_NONE;
    for (int32_t j = j_first; j <= j_last; ++j) {
        for (int32_t i = i_first; i <= i_last; ++i) {
            int32_t cost = best_cost;
            if ((i & 1) || (j & 1)) {
                const uint8_t* plane = ref.phases[(j & 1) * 2 + (i & 1)];
                cost = kernels.sad_16x16(plane + (i >> 1) + stride * (j >> 1), cur, stride);
            }
            if (cost < result.cost) {
                result.x = i;
                result.y = j;
                result.cost = cost;
            }
        }
    }
    return result;
}

int search_open(EncoderContext* ctx) {
    search_close(ctx);
    ctx->vector_store = static_cast<VectorStoreEntry*>(
        engine_alloc(int64_t(ctx->mb_count) * int64_t(sizeof(VectorStoreEntry)), 16));
    return ctx->vector_store ? 0 : -1;
}

void search_close(EncoderContext* ctx) {
    engine_free(ctx->vector_store);
    ctx->vector_store = nullptr;
}
