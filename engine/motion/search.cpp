// Motion search strategies: the zero vector, and the predictive diamond search.
#include "engine/motion/search.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/common/aligned_alloc.h"
#include "engine/common/macroblock.h"
#include "engine/dsp/block_match.h"
#include "engine/motion/vector_scaling.h"

namespace qv {

namespace {

constexpr int MB_SIZE = 16;
constexpr int32_t COST_NONE = INT32_MAX;  // missing neighbour, candidate not yet evaluated

// Early exits and thresholds of the predictive search.
constexpr int32_t PREDICTOR_GOOD_ENOUGH = 256;
// Enhanced coding below quality 7: start candidates within 16 q of SAD are kept (at q 40 most of
// such a residual quantises to zero; 8..24 q measured within 0.01 dB, 16 q 5-10 % faster).
constexpr int32_t GOOD_ENOUGH_PER_QUANTISER = 16;
// Enhanced coding: an integer result below 4 q of SAD is kept without a half-sample refinement
// (testsrc2 +0.07 to +0.10 dB at quality 6 and 9 for 4-7 % fewer instructions; 2 to 16 q
// measured alike at quality 6, the zoom -0.02 dB from 8 q).
constexpr int32_t INTEGER_ENOUGH_PER_QUANTISER = 4;
constexpr int32_t FIRST_MB_THRESHOLD_A = 512;
constexpr int32_t FIRST_MB_THRESHOLD_B = 1024;
constexpr int32_t THRESHOLD_A_MIN = 512;
constexpr int32_t THRESHOLD_A_MAX = 1024;
constexpr int32_t THRESHOLD_B_OFFSET = 256;
constexpr int32_t THRESHOLD_B_MAX = 1792;
constexpr int32_t LARGE_DIAMOND_MIN_B = 1536;
// Enhanced coding: a macroblock whose best cost stays above this, above twice its lowest
// neighbour's and above this many times the direction's typical cost gets its own coarse search.
constexpr int32_t COARSE_SEARCH_ABOVE = 512;
constexpr int64_t COARSE_SEARCH_OVER_TYPICAL = 3;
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
    BlockMatchDsp match;  // a copy: the inner loops read the slots without an indirection
    const uint8_t* cur;
    int stride;
    Window window;
};

// The most positions one batch of cost evaluations holds (a full large diamond, or the eight
// half-sample neighbours), rounded up to whole groups of the multi-position kernel.
constexpr int BATCH_CAPACITY = 8;
static_assert(BATCH_CAPACITY % MULTI_SAD_POSITIONS == 0);
// Fewer positions than this go to the single-block kernel: a group that is mostly spare slots
// costs more than the blocks it holds.
constexpr int MULTI_SAD_MIN_GROUP = 3;

using BlockBatch = std::array<const uint8_t*, BATCH_CAPACITY>;
using CostBatch = std::array<int, BATCH_CAPACITY>;

// Costs of the first `count` blocks against cur. Every cost is computed before any is compared,
// so callers that then pick in order keep the first-lowest-wins rule. The multi-position kernel
// takes four at a time; the spare slots of the last group repeat the first block.
void block_costs(BlockBatch& blocks, int count, const SearchState& s, CostBatch& costs) {
    int k = 0;
    if (const Sad16x16x4Fn multi = s.match.sad_16x16_x4) {
        for (int spare = count; spare % MULTI_SAD_POSITIONS != 0; ++spare)
            blocks[spare] = blocks[0];
        for (; k + MULTI_SAD_MIN_GROUP <= count; k += MULTI_SAD_POSITIONS) {
            multi(&blocks[k], s.cur, s.stride, &costs[k]);
        }
    }
    for (; k < count; ++k) costs[k] = s.match.sad_16x16(blocks[k], s.cur, s.stride);
}

int32_t median3(int32_t u, int32_t v, int32_t w) {
    return std::min({std::max(u, v), std::max(v, w), std::max(u, w)});
}

Displacement median3(Displacement a, Displacement b, Displacement c) {
    return {median3(a.dx, b.dx, c.dx), median3(a.dy, b.dy, c.dy)};
}

// The block at displacement d from `origin`, the block of the macroblock's own position.
const uint8_t* block_at(const SearchState& s, const uint8_t* origin, Displacement d) {
    return origin + d.dy * s.stride + d.dx;
}

// The descent's running result: the centre reached and its cost.
struct Descent {
    Displacement centre;
    int32_t cost;
};

// One pass over a pattern around the centre: the first candidate with the strictly lowest
// cost below `best` wins. Returns the winner's index, or -1.
int best_of_pattern(const SearchState& s, const uint8_t* origin, const Pattern& pattern,
                    Displacement centre, int32_t* best) {
    BlockBatch blocks;
    std::array<int, BATCH_CAPACITY> index;
    int count = 0;
    for (int i = 0; i < pattern.count; ++i) {
        const Candidate& c = pattern.candidates[i];
        const Displacement d{centre.dx + c.ddx, centre.dy + c.ddy};
        if (!s.window.contains(d)) continue;
        blocks[count] = block_at(s, origin, d);
        index[count++] = i;
    }
    CostBatch costs;
    block_costs(blocks, count, s, costs);
    int winner = -1;
    for (int k = 0; k < count; ++k) {
        if (costs[k] < *best) {
            *best = costs[k];
            winner = index[k];
        }
    }
    return winner;
}

// Repeated pattern passes, each winner re-centring the search, for at most `step_limit` moves.
void descend(const SearchState& s, const uint8_t* origin, std::span<const Pattern> table,
             int step_limit, Descent* descent) {
    int pattern = 1;
    int moves = 0;
    for (;;) {
        const Pattern& p = table[pattern];
        const int winner = best_of_pattern(s, origin, p, descent->centre, &descent->cost);
        if (winner < 0) return;
        descent->centre.dx += p.candidates[winner].ddx;
        descent->centre.dy += p.candidates[winner].ddy;
        pattern = p.candidates[winner].next;
        if (++moves >= step_limit) return;
    }
}

// Large-diamond descent followed by one pass of the four nearest neighbours.
void descend_large(const SearchState& s, const uint8_t* origin, int step_limit, Descent* descent) {
    descend(s, origin, LARGE_DIAMOND, step_limit, descent);
    const Pattern& p = SMALL_DIAMOND[1];
    const int winner = best_of_pattern(s, origin, p, descent->centre, &descent->cost);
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

// The three earlier neighbours of a macroblock as the store holds them.
struct Neighbourhood {
    VectorStoreEntry left, top, top_right;
    bool has_left, has_top, has_top_right;
    int present;

    Displacement l() const { return {left.dx, left.dy}; }
    Displacement t() const { return {top.dx, top.dy}; }
    Displacement tr() const { return {top_right.dx, top_right.dy}; }
    // With one neighbour present: that one.
    const VectorStoreEntry& only_entry() const {
        return has_left ? left : has_top ? top : top_right;
    }
    Displacement only() const { return {only_entry().dx, only_entry().dy}; }
};

// Where the macroblock lies, for the thresholds and the step limit.
struct SearchPlace {
    int mbx, mby, mb_columns;
    bool first_mb;
    int range;
};

// The reference predictor of the neighbourhood, its cost and whether the neighbours agree on
// a vertical motion (which rules out the large diamond).
struct ReferencePredictor {
    Displacement m;
    int64_t cost;
    bool flag;
};

ReferencePredictor reference_predictor(const Neighbourhood& n, const SearchPlace& place) {
    const Displacement l = n.l(), t = n.t(), tr = n.tr();
    if (place.first_mb) return {ZERO, 0, false};
    if (n.present == 1) {
        const Displacement m = n.only();
        return {m, n.only_entry().cost, place.mby >= 1 && m.dx == 0};
    }
    const int64_t cost = std::min({n.left.cost, n.top.cost, n.top_right.cost});
    if (l.dx == t.dx && t.dx == tr.dx) return {l, cost, true};
    return {median3(l, t, tr), cost, false};
}

// The zero vector and the neighbours, each only if its horizontal component is new, scored
// against the best so far; the first lowest wins.
void try_further_predictors(const SearchState& s, const Neighbourhood& n, Displacement m,
                            const uint8_t* reconstructed, Displacement* best, int32_t* best_cost) {
    const Displacement l = n.l(), t = n.t(), tr = n.tr();
    std::array<Displacement, 4> predictors;
    int count = 0;
    auto consider = [&](Displacement d) {
        if (s.window.contains(d)) predictors[count++] = d;
    };
    if (!(m == ZERO)) consider(ZERO);
    if (!(l == ZERO) && l.dx != m.dx) consider(l);
    if (!(t == ZERO) && t.dx != m.dx && t.dx != l.dx) consider(t);
    if (!(tr == ZERO) && tr.dx != m.dx && tr.dx != l.dx && tr.dx != t.dx) consider(tr);
    BlockBatch blocks;
    for (int k = 0; k < count; ++k) blocks[k] = block_at(s, reconstructed, predictors[k]);
    CostBatch costs;
    block_costs(blocks, count, s, costs);
    for (int k = 0; k < count; ++k) {
        if (costs[k] < *best_cost) {
            *best = predictors[k];
            *best_cost = costs[k];
        }
    }
}

Displacement clamped(const Window& w, Displacement d) {
    return {std::max(std::min(d.dx, w.max_dx), w.min_dx),
            std::max(std::min(d.dy, w.max_dy), w.min_dy)};
}

// The first predictor and the further start candidates enhanced coding gives the reference,
// scored together on the reconstruction (one multi-position call where there are three): the
// co-located vector of the last P picture scaled to this direction's distance (motion that
// continues), and the picture's global motion (pans and scrolls beyond the reach of the
// neighbours' vectors). The first lowest wins, the first predictor first. A first predictor
// below `enough` (0: none) is kept without the others: its residual quantises to zero.
void score_start(const SearchState& s, const SearchReference& ref, int index,
                 const uint8_t* reconstructed, Displacement p1, int32_t enough, Displacement* best,
                 int32_t* best_cost) {
    std::array<Displacement, 3> at{p1};
    int count = 1;
    auto consider = [&](Displacement d) {
        d = clamped(s.window, d);
        if (d == p1 || (count == 2 && d == at[1])) return;
        at[count++] = d;
    };
    if (ref.temporal && ref.temporal_den > 0) {
        const VectorStoreEntry& t = ref.temporal[index];
        consider({scaled_rounded(t.dx, ref.temporal_num, ref.temporal_den),
                  scaled_rounded(t.dy, ref.temporal_num, ref.temporal_den)});
    }
    if (ref.global.valid) consider({ref.global.dx, ref.global.dy});
    *best = p1;
    if (count > 1 && enough > 0) {
        *best_cost = s.match.sad_16x16(block_at(s, reconstructed, p1), s.cur, s.stride);
        if (*best_cost < enough) return;
    }
    BlockBatch blocks;
    for (int k = 0; k < count; ++k) blocks[k] = block_at(s, reconstructed, at[k]);
    CostBatch costs;
    block_costs(blocks, count, s, costs);
    *best_cost = costs[0];
    for (int k = 1; k < count; ++k) {
        if (costs[k] < *best_cost) {
            *best = at[k];
            *best_cost = costs[k];
        }
    }
}

// The cost of displacement d on the reconstruction: `known` when it holds it (not negative).
int32_t reconstruction_cost(const SearchState& s, const uint8_t* reconstructed, Displacement d,
                            int32_t known) {
    return known >= 0 ? known : s.match.sad_16x16(block_at(s, reconstructed, d), s.cur, s.stride);
}

// Every integer position within `reach` of the best, scored on the reconstruction against the
// best's own cost there; the first lowest wins (rows top to bottom, each left to right).
void refine_square(const SearchState& s, const uint8_t* reconstructed, int reach,
                   Displacement* best, int32_t* best_cost, int32_t* recon_cost) {
    const Displacement centre = *best;
    *best_cost = reconstruction_cost(s, reconstructed, centre, *recon_cost);
    BlockBatch blocks;
    std::array<Displacement, BATCH_CAPACITY> at;
    CostBatch costs;
    int count = 0;
    auto flush = [&] {
        block_costs(blocks, count, s, costs);
        for (int k = 0; k < count; ++k) {
            if (costs[k] < *best_cost) {
                *best = at[k];
                *best_cost = costs[k];
            }
        }
        count = 0;
    };
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const Displacement d{centre.dx + dx, centre.dy + dy};
            if ((dx == 0 && dy == 0) || !s.window.contains(d)) continue;
            blocks[count] = block_at(s, reconstructed, d);
            at[count++] = d;
            if (count == BATCH_CAPACITY) flush();
        }
    flush();
    *recon_cost = *best_cost;
}

// A macroblock still poorly predicted after the search gets a search of its own over the whole
// window at quarter size, then a small-diamond descent on the reconstruction from what that
// found: fast objects that move unlike their neighbours and unlike the picture as a whole.
void try_coarse_search(const SearchState& s, const SearchReference& ref, const Neighbourhood& n,
                       int x, int y, int range, const uint8_t* reconstructed, Displacement* best,
                       int32_t* best_cost, int32_t* recon_cost) {
    const int32_t cost = reconstruction_cost(s, reconstructed, *best, *recon_cost);
    *recon_cost = cost;
    // Only a macroblock much worse than its neighbours moves unlike them; where all are poor
    // (fine detail, a zoom) the search costs time for nothing. Where the whole picture predicts
    // poorly, costs differ between neighbours by their detail alone: the typical cost keeps
    // such a picture's searches to the worst (on the zoom a fifth of them, at +0.04 dB).
    const int64_t neighbours = std::min(
        {int64_t{n.left.cost}, int64_t{n.top.cost}, int64_t{n.top_right.cost}, int64_t{COST_NONE}});
    const int64_t trigger =
        std::max({int64_t{COARSE_SEARCH_ABOVE}, neighbours == COST_NONE ? 0 : 2 * neighbours,
                  COARSE_SEARCH_OVER_TYPICAL * ref.typical_cost});
    if (cost <= trigger) return;
    const CoarseVector c =
        coarse_macroblock_search(*ref.coarse, s.match, ref.coarse_slot, x, y, range);
    const Displacement start = clamped(s.window, {c.dx, c.dy});
    if (start == *best) return;
    Descent descent{start, s.match.sad_16x16(block_at(s, reconstructed, start), s.cur, s.stride)};
    descend(s, reconstructed, SMALL_DIAMOND, range, &descent);
    if (descent.cost < cost) {
        *best = descent.centre;
        *best_cost = descent.cost;
        *recon_cost = descent.cost;
    }
}

// What follows a first predictor that is not good enough: the reference predictor and its
// thresholds, the further predictors, the zero bias and the descents. Out of line, as most
// macroblocks stop at the first predictor and need none of it.
[[gnu::noinline]] void search_further(const MotionSearch& ms, const SearchState& s,
                                      const Neighbourhood& n, const SearchPlace& place,
                                      const uint8_t* reconstructed, const uint8_t* source,
                                      Displacement* best_out, int32_t* best_cost_out,
                                      bool* on_reconstruction) {
    const ReferencePredictor ref = reference_predictor(n, place);
    const Displacement m = ref.m;
    int64_t threshold_a = FIRST_MB_THRESHOLD_A;
    int64_t threshold_b = FIRST_MB_THRESHOLD_B;
    if (!place.first_mb) {
        threshold_a = std::clamp<int64_t>(ref.cost, THRESHOLD_A_MIN, THRESHOLD_A_MAX);
        threshold_b = std::min<int64_t>(ref.cost + THRESHOLD_B_OFFSET, THRESHOLD_B_MAX);
    }
    const int step_limit =
        reduced_step_limit(place.mbx, place.mby, place.mb_columns, n.left, n.top, n.top_right)
            ? 1
            : place.range;
    const bool use_large = m.dx == 0 && threshold_b >= LARGE_DIAMOND_MIN_B && !ref.flag;

    Displacement best = *best_out;
    int32_t best_cost = *best_cost_out;
    try_further_predictors(s, n, m, reconstructed, &best, &best_cost);
    const bool predictor_was_zero = best == ZERO;
    // The cost stays the reconstruction's unless biased or replaced by a descent's.
    bool exact = true;
    if (best == ZERO && !(m == ZERO)) {
        best_cost -= ZERO_VECTOR_BIAS;
        exact = false;
    }

    if (best_cost > threshold_a) {
        // Descent on the uncoded reference.
        Descent descent{best, best_cost};
        if (use_large) {
            descend_large(s, source, step_limit, &descent);
        } else {
            descend(s, source, SMALL_DIAMOND, step_limit, &descent);
        }
        if (!(descent.centre == best)) exact = false;
        best = descent.centre;
        best_cost = descent.cost;

        // A second descent from zero, in case the predictors led astray.
        if (ms.zero_seed_search && !(m == ZERO) && !predictor_was_zero) {
            Descent from_zero{{std::max(std::min(0, s.window.max_dx), s.window.min_dx),
                               std::max(std::min(0, s.window.max_dy), s.window.min_dy)},
                              COST_NONE};
            descend_large(s, source, step_limit, &from_zero);
            if (from_zero.cost < best_cost) {
                best = from_zero.centre;
                best_cost = from_zero.cost;
                exact = false;
            }
        }
    }
    *on_reconstruction = exact;
    *best_out = best;
    *best_cost_out = best_cost;
}

// Half-sample refinement around the integer position (px, py) (half-sample units, even), whose
// cost is known: rows top to bottom, each left to right, and a position replaces the best only
// when strictly lower, so the first of equal costs wins, even against the centre. All costs are
// taken first, then visited in that order.
SearchResult refine_half_sample(const SearchState& s, const uint8_t* const* phases, int32_t px,
                                int32_t py, int32_t centre_cost, int width, int height) {
    const int32_t i_first = px > 0 ? px - 1 : px;
    const int32_t i_last = px < 2 * width - 2 * MB_SIZE ? px + 1 : px;
    const int32_t j_first = py > 0 ? py - 1 : py;
    const int32_t j_last = py < 2 * height - 2 * MB_SIZE ? py + 1 : py;
    SearchResult result;
    result.cost = COST_NONE;
    BlockBatch blocks;
    CostBatch costs;

    if (i_last - i_first == 2 && j_last - j_first == 2) {
        // Away from the picture edges: all eight neighbours, by their fixed phases and offsets.
        const int stride = s.stride;
        const ptrdiff_t at = (px >> 1) + ptrdiff_t{stride} * (py >> 1);
        const uint8_t* const h = phases[PHASE_HALF_H] + at;
        const uint8_t* const v = phases[PHASE_HALF_V] + at;
        const uint8_t* const hv = phases[PHASE_HALF_HV] + at;
        blocks = {hv - stride - 1, v - stride, hv - stride, h - 1, h, hv - 1, v, hv};
        block_costs(blocks, BATCH_CAPACITY, s, costs);
        constexpr int CENTRE = 4;  // place of the centre among the nine positions
        for (int n = 0, k = 0; n < 9; ++n) {
            const int32_t cost = n == CENTRE ? centre_cost : costs[k++];
            if (cost < result.cost) {
                result.x = px - 1 + n % 3;
                result.y = py - 1 + n / 3;
                result.cost = cost;
            }
        }
        return result;
    }

    int count = 0;
    for (int32_t j = j_first; j <= j_last; ++j) {
        for (int32_t i = i_first; i <= i_last; ++i) {
            if ((i & 1) || (j & 1)) {
                const uint8_t* plane = phases[(j & 1) * 2 + (i & 1)];
                blocks[count++] = plane + (i >> 1) + s.stride * (j >> 1);
            }
        }
    }
    block_costs(blocks, count, s, costs);
    int k = 0;
    for (int32_t j = j_first; j <= j_last; ++j) {
        for (int32_t i = i_first; i <= i_last; ++i) {
            const int32_t cost = ((i & 1) || (j & 1)) ? costs[k++] : centre_cost;
            if (cost < result.cost) {
                result.x = i;
                result.y = j;
                result.cost = cost;
            }
        }
    }
    return result;
}

}  // namespace

SearchResult search_zero_vector(const MotionSearch& ms, const SearchReference& ref,
                                const uint8_t* cur, int stride, int x, int y, int, int, int, int,
                                int) {
    SearchResult r;
    r.x = 2 * x;
    r.y = 2 * y;
    r.cost = ms.match->sad_16x16(ref.source + y * stride + x, cur, stride);
    return r;
}

SearchResult search_predictive_diamond(const MotionSearch& ms, const SearchReference& ref,
                                       const uint8_t* cur, int stride, int x, int y, int range_h,
                                       int range_v, int /*block_height*/, int width, int height) {
    // Macroblock positions are never negative.
    const int mbx = static_cast<unsigned>(x) / MB_SIZE;
    const int mby = static_cast<unsigned>(y) / MB_SIZE;
    const int mb_columns = static_cast<unsigned>(width) / MB_SIZE;
    VectorStoreEntry* store = ms.vector_store;

    // Window.
    // A negative range would open a window beyond the picture edge; it allows only (0, 0).
    const int32_t range = std::max(0, std::min(range_h, range_v));
    const SearchState s{*ms.match, cur, stride,
                        Window{std::max(-x, -range), std::min(width - MB_SIZE - x, range - 1),
                               std::max(-y, -range), std::min(height - MB_SIZE - y, range - 1)}};

    // Neighbours: left, top, top right; a missing one is (0, 0) at the worst cost.
    if (ref.store) store = ref.store;
    VectorStoreEntry& own = store[mby * mb_columns + mbx];
    const VectorStoreEntry missing{0, 0, COST_NONE};
    Neighbourhood n;
    n.has_left = mbx >= 1;
    n.has_top = mby >= 1;
    n.has_top_right = mby >= 1 && mbx + 1 < mb_columns;
    n.left = n.has_left ? store[mby * mb_columns + mbx - 1] : missing;
    n.top = n.has_top ? store[(mby - 1) * mb_columns + mbx] : missing;
    n.top_right = n.has_top_right ? store[(mby - 1) * mb_columns + mbx + 1] : missing;
    n.present = int(n.has_left) + int(n.has_top) + int(n.has_top_right);

    // First predictor, clamped into the window, measured on the reconstruction.
    Displacement p1 = n.present == 1 ? n.only() : median3(n.l(), n.t(), n.tr());
    p1.dx = std::max(std::min(p1.dx, s.window.max_dx), s.window.min_dx);
    p1.dy = std::max(std::min(p1.dy, s.window.max_dy), s.window.min_dy);
    const int origin_offset = y * stride + x;
    const uint8_t* const reconstructed = ref.reconstructed + origin_offset;
    Displacement best;
    int32_t best_cost;
    // Below quality 7 (an early exit is set) a first predictor that leaves nothing to code ends
    // the scoring: the further candidates could win only vector bits (testsrc2 -0.01 dB for
    // 1 % of the time, the rest alike).
    const int32_t p1_enough = ms.good_enough > 0 ? ms.integer_enough : 0;
    score_start(s, ref, mby * mb_columns + mbx, reconstructed, p1, p1_enough, &best, &best_cost);

    // The best's cost on the reconstruction where known (else negative), so that the enhanced
    // steps below do not score it again.
    int32_t recon_cost = best_cost;
    if (best_cost >= std::max(PREDICTOR_GOOD_ENOUGH, ms.good_enough)) {
        const SearchPlace place{mbx, mby, mb_columns, x == 0 && y == 0, range};
        bool on_reconstruction = false;
        search_further(ms, s, n, place, reconstructed, ref.source + origin_offset, &best,
                       &best_cost, &on_reconstruction);
        recon_cost = on_reconstruction ? best_cost : -1;
    }

    if (ms.enhanced && ref.coarse && ref.global.valid)
        try_coarse_search(s, ref, n, x, y, range, reconstructed, &best, &best_cost, &recon_cost);
    if (ms.enhanced && ms.refine_reach > 0)
        refine_square(s, reconstructed, ms.refine_reach, &best, &best_cost, &recon_cost);
    own = {best.dx, best.dy, best_cost};

    const int32_t px = 2 * (x + best.dx);
    const int32_t py = 2 * (y + best.dy);
    if (!ms.half_sample_search) return SearchResult{px, py, best_cost};

    // The original search keeps the integer stage's cost for the centre, which may come from the
    // uncoded reference or carry the zero bias; enhanced coding measures it like its neighbours.
    const int32_t centre_cost =
        ms.enhanced ? reconstruction_cost(s, reconstructed, best, recon_cost) : best_cost;
    if (ms.enhanced && centre_cost < ms.integer_enough) return SearchResult{px, py, centre_cost};
    return refine_half_sample(s, ref.phases, px, py, centre_cost, width, height);
}

namespace {

VectorStoreEntry* alloc_store(int mb_count) {
    return static_cast<VectorStoreEntry*>(
        engine_alloc(int64_t(mb_count) * int64_t(sizeof(VectorStoreEntry)), 16));
}

}  // namespace

int32_t search_good_enough(int q) {
    return GOOD_ENOUGH_PER_QUANTISER * q;
}

int32_t search_integer_enough(int q) {
    return INTEGER_ENOUGH_PER_QUANTISER * q;
}

int search_open(MotionSearch* ms, int mb_count, int coded_width, int coded_height) {
    search_close(ms);
    ms->vector_store = alloc_store(mb_count);
    if (!ms->vector_store) return -1;
    if (row_progress_open(&ms->wavefront, coded_height / MB_SIZE) != 0) return -1;
    if (!ms->enhanced) return 0;
    ms->backward_store = alloc_store(mb_count);
    ms->temporal_store = alloc_store(mb_count);
    if (!ms->backward_store || !ms->temporal_store) return -1;
    return global_motion_open(&ms->global, coded_width, coded_height);
}

void search_close(MotionSearch* ms) {
    engine_free(ms->vector_store);
    engine_free(ms->backward_store);
    engine_free(ms->temporal_store);
    ms->vector_store = ms->backward_store = ms->temporal_store = nullptr;
    ms->temporal_valid = 0;
    ms->typical_cost[0] = ms->typical_cost[1] = 0;
    global_motion_close(&ms->global);
    row_progress_close(&ms->wavefront);
}

void search_keep_temporal(MotionSearch* ms, int mb_count) {
    if (!ms->enhanced || !ms->temporal_store || ms->search != search_predictive_diamond) return;
    std::copy(ms->vector_store, ms->vector_store + mb_count, ms->temporal_store);
    ms->temporal_valid = 1;
}

SearchFn search_strategy_for(int search_strategy) {
    switch (search_strategy) {
        case SEARCH_ZERO_VECTOR:
            return search_zero_vector;
        case SEARCH_PREDICTIVE_DIAMOND:
            return search_predictive_diamond;
        default:
            return nullptr;
    }
}

}  // namespace qv
