// Tests of the motion search strategies: predictors, thresholds, window, patterns, refinement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "engine/core/encoder_state.h"
#include "engine/dsp/block_match.h"
#include "engine/dsp/kernels.h"
#include "engine/motion/global_motion.h"
#include "engine/motion/search.h"

using namespace qv;

namespace {

// The block-matching slots the searches under test score with.
KernelTable kernels;

constexpr int BIG = 60000;

// Which plane a cost evaluation read.
enum PlaneId { SOURCE = 0, RECON = 1, HALF_H = 2, HALF_V = 3, HALF_HV = 4, UNKNOWN = 5 };

struct Evaluation {
    PlaneId plane;
    int px, py;  // sample position of the block's top-left corner in its plane
};

// Reference planes and current picture of a W x H test picture, with the context around them.
struct Picture {
    int w, h;
    std::vector<uint8_t> source, recon, cur;
    std::vector<uint8_t> half[3];  // phases 1..3
    const uint8_t* phases[4];
    Encoder ctx;

    Picture(int width, int height) : w(width), h(height) {
        // Two rows of slack after the reconstruction, as the frame store keeps.
        source.assign(size_t(w) * h, 0);
        recon.assign(size_t(w) * (h + 2), 0);
        cur.assign(size_t(w) * h, 0);
        for (auto& p : half) p.assign(size_t(w) * h, 0);
        phases[0] = recon.data();
        for (int i = 0; i < 3; ++i) phases[i + 1] = half[i].data();
        ctx.seq.coded_width = w;
        ctx.seq.coded_height = h;
        ctx.seq.mb_width = w / 16;
        ctx.seq.mb_height = h / 16;
        ctx.seq.mb_count = ctx.seq.mb_width * ctx.seq.mb_height;
        ctx.motion.match = &kernels.match;
        EXPECT_EQ(search_open(&ctx.motion, ctx.seq.mb_count), 0);
    }
    ~Picture() { search_close(&ctx.motion); }

    SearchReference ref() const { return SearchReference{phases, source.data(), recon.data()}; }

    // The half-sample planes of the reconstruction.
    void build_phases() {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int i = y * w + x;
                const int s = recon[i], r = recon[i + 1], d = recon[i + w], dr = recon[i + w + 1];
                half[0][i] = uint8_t((s + r + 1) >> 1);
                half[1][i] = uint8_t((s + d + 1) >> 1);
                half[2][i] = uint8_t((s + r + d + dr + 2) >> 2);
            }
    }

    VectorStoreEntry& entry(int mbx, int mby) {
        return ctx.motion.vector_store[mby * (w / 16) + mbx];
    }

    // The left, top and top-right neighbours of the macroblock at (32, 16) at the zero vector
    // and `cost`: its first predictor is its own position.
    void still_neighbours_of_32_16(int32_t cost) {
        entry(1, 1) = {0, 0, cost};
        entry(2, 0) = {0, 0, cost};
        entry(3, 0) = {0, 0, cost};
    }

    SearchResult search(int x, int y, int range_h, int range_v) {
        return search_predictive_diamond(ctx.motion, ref(), cur.data() + y * w + x, w, x, y,
                                         range_h, range_v, 16, w, h);
    }

    // Identifies the plane and position of a block pointer.
    Evaluation locate(const uint8_t* p) const {
        const std::vector<uint8_t>* planes[] = {&source, &recon, &half[0], &half[1], &half[2]};
        for (int id = 0; id < 5; ++id) {
            const uint8_t* base = planes[id]->data();
            if (p >= base && p < base + size_t(w) * h) {
                const int offset = int(p - base);
                return Evaluation{PlaneId(id), offset % w, offset / w};
            }
        }
        return Evaluation{UNKNOWN, 0, 0};
    }
};

// Cost kernel of the tests: logs every evaluation, checks it lies inside the picture and
// answers with a cost chosen by the test (or the real sum when no cost function is set).
struct Probe {
    Picture* picture = nullptr;
    std::vector<Evaluation> log;
    std::function<int(const Evaluation&)> cost;
    bool outside = false;
};
Probe probe;

int probe_sad(const uint8_t* ref, const uint8_t* cur, int stride) {
    const Evaluation e = probe.picture->locate(ref);
    const int w = probe.picture->w, h = probe.picture->h;
    // Horizontal phases read one sample further right, vertical ones one row further down.
    const int extra_x = (e.plane == HALF_H || e.plane == HALF_HV) ? 1 : 0;
    const int extra_y = (e.plane == HALF_V || e.plane == HALF_HV) ? 1 : 0;
    if (e.plane == UNKNOWN || e.px + 16 + extra_x > w || e.py + 16 + extra_y > h) {
        probe.outside = true;
    }
    probe.log.push_back(e);
    if (probe.cost) return probe.cost(e);
    return sad_16x16_c(ref, cur, stride);
}

class SearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kernels.match.sad_16x16 = probe_sad;
        kernels.match.sad_16x16_bidir = sad_16x16_bidir_c;
        kernels.match.mean_abs_deviation_16x16 = mean_abs_deviation_16x16_c;
        probe = Probe{};
    }
    void TearDown() override { EXPECT_FALSE(probe.outside) << "a block outside the picture"; }

    Picture& use(Picture& p) {
        probe.picture = &p;
        probe.log.clear();
        return p;
    }
};

bool same(const Evaluation& e, PlaneId plane, int px, int py) {
    return e.plane == plane && e.px == px && e.py == py;
}

TEST_F(SearchTest, ZeroVectorMeasuresTheSourceAtThePosition) {
    Picture p(64, 48);
    use(p);
    for (size_t i = 0; i < p.source.size(); ++i) {
        p.source[i] = uint8_t(i * 7);
        p.cur[i] = uint8_t(i * 7 + (i % 3 == 0 ? 2 : 0));
    }
    std::fill(p.recon.begin(), p.recon.end(), 0);  // must not be used
    const int x = 32, y = 16;
    const SearchResult r = search_zero_vector(p.ctx.motion, p.ref(), p.cur.data() + y * p.w + x,
                                              p.w, x, y, 16, 16, 16, p.w, p.h);
    EXPECT_EQ(r.x, 2 * x);
    EXPECT_EQ(r.y, 2 * y);
    int expected = 0;
    for (int r2 = 0; r2 < 16; ++r2)
        for (int k = 0; k < 16; ++k) {
            const int i = (y + r2) * p.w + x + k;
            expected += std::abs(p.source[i] - p.cur[i]);
        }
    EXPECT_GT(expected, 0);
    EXPECT_EQ(r.cost, expected);
    ASSERT_EQ(probe.log.size(), 1u);
    EXPECT_TRUE(same(probe.log[0], SOURCE, x, y));
}

TEST_F(SearchTest, FirstMacroblockUsesZeroPredictorAndFixedThresholds) {
    // Threshold A is 512: a zero-vector cost of 512 ends the search, 513 starts the descent,
    // which uses the small diamond (B = 1024 < 1536) within the window (no negative dx, dy).
    for (int p1_cost : {255, 512, 513}) {
        Picture p(96, 64);
        use(p);
        probe.log.clear();
        probe.cost = [&](const Evaluation& e) {
            if (e.plane == RECON) return same(e, RECON, 0, 0) ? p1_cost : BIG;
            return e.plane == SOURCE ? 5000 + e.px + e.py : BIG;
        };
        const SearchResult r = p.search(0, 0, 16, 16);
        ASSERT_FALSE(probe.log.empty());
        EXPECT_TRUE(same(probe.log[0], RECON, 0, 0));
        EXPECT_EQ(r.x, 0);
        EXPECT_EQ(r.y, 0);
        EXPECT_EQ(r.cost, p1_cost);
        EXPECT_EQ(p.entry(0, 0).dx, 0);
        EXPECT_EQ(p.entry(0, 0).cost, p1_cost);
        if (p1_cost <= 512) {
            EXPECT_EQ(probe.log.size(), 1u) << p1_cost;
        } else {
            // Small pattern 1 around (0, 0): (1, 0), (0, 1); (-1, 0) and (0, -1) are outside.
            ASSERT_EQ(probe.log.size(), 3u);
            EXPECT_TRUE(same(probe.log[1], SOURCE, 1, 0));
            EXPECT_TRUE(same(probe.log[2], SOURCE, 0, 1));
        }
    }
}

TEST_F(SearchTest, FirstRowPredictsFromTheLeftNeighbourOnly) {
    // Only L is present: P1 = M = L (clamped into the window), A = Mc, F = 0.
    for (int p1_cost : {700, 701}) {
        Picture p(96, 64);
        use(p);
        p.entry(1, 0) = {3, 2, 700};
        const int x = 32, y = 0;
        probe.cost = [&](const Evaluation& e) {
            if (same(e, RECON, x + 3, y + 2)) return p1_cost;
            if (same(e, RECON, x, y)) return 800;  // the zero candidate, worse
            return e.plane == SOURCE ? 5000 : BIG;
        };
        const SearchResult r = p.search(x, y, 16, 16);
        ASSERT_GE(probe.log.size(), 2u);
        EXPECT_TRUE(same(probe.log[0], RECON, x + 3, y + 2));
        EXPECT_TRUE(same(probe.log[1], RECON, x, y));  // M != (0, 0); L itself is M
        EXPECT_EQ(r.x, 2 * (x + 3));
        EXPECT_EQ(r.y, 2 * (y + 2));
        EXPECT_EQ(r.cost, p1_cost);
        // At A the search ends; above it the descent (small diamond, M.dx != 0) runs.
        EXPECT_EQ(probe.log.size(), p1_cost == 700 ? 2u : 6u) << p1_cost;
    }
}

TEST_F(SearchTest, FirstRowPredictorIsClampedIntoTheWindow) {
    Picture p(96, 64);
    use(p);
    p.entry(1, 0) = {-40, -3, 100};
    probe.cost = [](const Evaluation&) { return 10; };
    const SearchResult r = p.search(32, 0, 8, 16);
    ASSERT_EQ(probe.log.size(), 1u);
    EXPECT_TRUE(same(probe.log[0], RECON, 32 - 8, 0));  // dx >= -R, dy >= -y
    EXPECT_EQ(r.x, 2 * 24);
    EXPECT_EQ(r.y, 0);
}

TEST_F(SearchTest, NonPositiveRangeSearchesOnlyTheZeroVector) {
    for (int range : {0, -5}) {
        Picture p(96, 64);
        use(p);
        p.ctx.motion.half_sample_search = 0;
        p.entry(4, 1) = {7, 3, 900};
        p.entry(5, 0) = {7, 3, 900};
        probe.cost = [](const Evaluation&) { return 3000; };
        const SearchResult r = p.search(80, 16, range, 16);
        for (const Evaluation& e : probe.log) {
            EXPECT_EQ(e.px, 80);
            EXPECT_EQ(e.py, 16);
        }
        EXPECT_EQ(r.x, 160);
        EXPECT_EQ(r.y, 32);
    }
}

TEST_F(SearchTest, RightEdgeCountsTheMissingTopRightAsZero) {
    Picture p(96, 64);  // 6 columns
    use(p);
    const int mbx = 5, mby = 1, x = 80, y = 16;
    p.entry(mbx - 1, mby) = {-4, 2, 900};  // L
    p.entry(mbx, mby - 1) = {-6, 0, 900};  // T
    p.entry(0, mby) = {-8, 8, 900};        // what a wrong top-right read would find
    probe.cost = [](const Evaluation&) { return 100; };
    const SearchResult r = p.search(x, y, 16, 16);
    // Median of (-4, -6, 0) and of (2, 0, 0).
    ASSERT_EQ(probe.log.size(), 1u);
    EXPECT_TRUE(same(probe.log[0], RECON, x - 4, y));
    EXPECT_EQ(r.x, 2 * (x - 4));
    EXPECT_EQ(r.y, 2 * y);
}

TEST_F(SearchTest, WindowAtTheLeftEdgeIsNeverLeft) {
    // Costs fall towards the left; the search must stop at the picture edge.
    for (bool half : {false, true}) {
        Picture p(96, 64);
        use(p);
        p.ctx.motion.half_sample_search = half;
        p.ctx.motion.zero_seed_search = 1;
        p.entry(0, 0) = {-2, 0, 3000};  // T
        p.entry(1, 0) = {-3, 1, 3000};  // TR
        probe.cost = [](const Evaluation& e) { return 2000 + 10 * e.px + e.py; };
        const SearchResult r = p.search(0, 16, 16, 16);
        for (const Evaluation& e : probe.log) EXPECT_GE(e.px, 0);
        EXPECT_EQ(r.x, 0) << half;
        EXPECT_GE(r.y, 0);
    }
}

struct RangeCase {
    int slope;       // cost change per sample to the right
    int integer_dx;  // the integer result the descent reaches
    int half_x;      // position after the refinement, relative to 2x
};

TEST_F(SearchTest, RangeFourLimitsTheDisplacement) {
    // R = 4: dx from -4 to 3; with refinement the position reaches 2(x - 4) - 1 or 2(x + 3) + 1.
    // First row with L = (0, 0) at a high cost: large diamond, step limit R.
    const RangeCase cases[] = {{-10, 3, 7}, {10, -4, -9}};
    for (const RangeCase& c : cases) {
        Picture p(160, 64);
        use(p);
        p.ctx.motion.half_sample_search = 1;
        const int x = 64, y = 0;
        p.entry(3, 0) = {0, 0, 3000};
        probe.cost = [&](const Evaluation& e) {
            const int dy = e.py - y;
            const int dx2 = 2 * (e.px - x) + (e.plane == HALF_H || e.plane == HALF_HV);
            return 3000 + c.slope * dx2 + 40 * dy * dy;
        };
        const SearchResult r = p.search(x, y, 4, 8);
        for (const Evaluation& e : probe.log) {
            if (e.plane != SOURCE && e.plane != RECON) continue;  // half planes reach x - 5
            EXPECT_GE(e.px - x, -4);
            EXPECT_LE(e.px - x, 3);
            EXPECT_GE(e.py - y, 0);
            EXPECT_LE(e.py - y, 3);
        }
        EXPECT_EQ(p.entry(4, 0).dx, c.integer_dx) << c.slope;
        EXPECT_EQ(p.entry(4, 0).dy, 0);
        EXPECT_EQ(r.x, 2 * x + c.half_x) << c.slope;
        EXPECT_EQ(r.y, 2 * y);
    }
}

TEST_F(SearchTest, ZeroVectorBiasAppliesOnlyWhenTheMedianMoves) {
    struct Case {
        VectorStoreEntry left;
        int expected_cost;
    };
    // M = L = (5, 0): the zero candidate measured 700 is kept as 571 (<= A = 600, no descent).
    // M = (0, 0): no bias, and 700 > A = 600 lets the descent run.
    const Case cases[] = {{{5, 0, 600}, 700 - 129}, {{0, 0, 600}, 700}};
    for (const Case& c : cases) {
        Picture p(96, 64);
        use(p);
        p.entry(0, 0) = c.left;
        const int x = 16, y = 0;
        probe.cost = [&](const Evaluation& e) {
            if (same(e, RECON, x, y)) return 700;
            if (e.plane == RECON) return 900;
            return 5000;
        };
        const SearchResult r = p.search(x, y, 16, 16);
        EXPECT_EQ(r.x, 2 * x);
        EXPECT_EQ(r.y, 2 * y);
        EXPECT_EQ(r.cost, c.expected_cost) << c.left.dx;
        EXPECT_EQ(p.entry(1, 0).cost, c.expected_cost);
        const bool descended = std::any_of(probe.log.begin(), probe.log.end(),
                                           [](const Evaluation& e) { return e.plane == SOURCE; });
        EXPECT_EQ(descended, c.expected_cost == 700);
    }
}

TEST_F(SearchTest, PredictorCandidatesSkipRepeatedHorizontalComponents) {
    Picture p(96, 64);
    use(p);
    const int mbx = 2, mby = 1, x = 32, y = 16;
    p.entry(mbx - 1, mby) = {2, 1, 5000};       // L
    p.entry(mbx, mby - 1) = {2, -1, 5000};      // T: same dx as L, skipped
    p.entry(mbx + 1, mby - 1) = {-3, 2, 5000};  // TR
    probe.cost = [](const Evaluation& e) { return e.plane == RECON ? 4000 : 9000; };
    p.search(x, y, 16, 16);
    // P1 = M = median (2, 1); then (0, 0); L.dx = M.dx and T.dx = M.dx are skipped; TR is new.
    ASSERT_GE(probe.log.size(), 3u);
    EXPECT_TRUE(same(probe.log[0], RECON, x + 2, y + 1));
    EXPECT_TRUE(same(probe.log[1], RECON, x, y));
    EXPECT_TRUE(same(probe.log[2], RECON, x - 3, y + 2));
    EXPECT_EQ(probe.log[3].plane, SOURCE);
}

TEST_F(SearchTest, LargeDiamondOrderAndFinalSmallPass) {
    // First row, L = (0, 3) with cost 1400: M.dx = 0, B = 1656 >= 1536, F = 0 -> large diamond.
    Picture p(96, 64);
    use(p);
    const int x = 32, y = 0, cy = 3;
    p.entry(1, 0) = {0, cy, 1400};
    probe.cost = [](const Evaluation& e) { return e.plane == RECON ? 5000 : 6000; };
    p.search(x, y, 16, 16);
    const int expected[][2] = {{2, 0},  {1, 1},  {0, 2}, {-1, 1}, {-2, 0}, {-1, -1},
                               {0, -2}, {1, -1}, {1, 0}, {0, 1},  {-1, 0}, {0, -1}};
    // P1 and (0, 0) on the reconstruction, then the 8 + 4 source positions around (0, 3).
    ASSERT_EQ(probe.log.size(), 14u);
    EXPECT_TRUE(same(probe.log[0], RECON, x, y + cy));
    EXPECT_TRUE(same(probe.log[1], RECON, x, y));
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(same(probe.log[2 + i], SOURCE, x + expected[i][0], y + cy + expected[i][1]))
            << i;
    }
}

TEST_F(SearchTest, AgreeingNeighboursChooseTheSmallDiamond) {
    // L.dx = T.dx = TR.dx = 0 sets F, so the small diamond is used although B is large.
    Picture p(96, 64);
    use(p);
    const int mbx = 2, mby = 2, x = 32, y = 32;
    p.entry(mbx - 1, mby) = {0, 2, 1400};
    p.entry(mbx, mby - 1) = {0, 3, 1500};
    p.entry(mbx + 1, mby - 1) = {0, 4, 1600};
    probe.cost = [](const Evaluation& e) { return e.plane == RECON ? 5000 : 6000; };
    p.search(x, y, 16, 16);
    // M = L = (0, 2); P1 = median (0, 3); zero candidate; then small pattern 1 only.
    ASSERT_EQ(probe.log.size(), 6u);
    EXPECT_TRUE(same(probe.log[0], RECON, x, y + 3));
    EXPECT_TRUE(same(probe.log[1], RECON, x, y));
    EXPECT_TRUE(same(probe.log[2], SOURCE, x + 1, y + 3));
    EXPECT_TRUE(same(probe.log[5], SOURCE, x, y + 2));
}

TEST_F(SearchTest, EqualCostsKeepTheFirstCandidateAndTheCentre) {
    struct Case {
        int right, down;  // source costs of (1, 0) and (0, 1); the rest 6000
        int dx, dy;       // expected result
    };
    // Centre cost 5000 (the first macroblock's zero vector).
    const Case cases[] = {{4000, 4000, 1, 0}, {5000, 4000, 0, 1}, {5000, 5000, 0, 0}};
    for (const Case& c : cases) {
        Picture p(96, 64);
        use(p);
        probe.cost = [&](const Evaluation& e) {
            if (e.plane == RECON) return 5000;
            if (e.px == 1 && e.py == 0) return c.right;
            if (e.px == 0 && e.py == 1) return c.down;
            return 6000;
        };
        p.search(0, 0, 16, 16);
        EXPECT_EQ(p.entry(0, 0).dx, c.dx) << c.right << " " << c.down;
        EXPECT_EQ(p.entry(0, 0).dy, c.dy) << c.right << " " << c.down;
    }
}

TEST_F(SearchTest, HalfSampleTieGoesToTheFirstVisitedPosition) {
    Picture p(96, 64);
    use(p);
    p.ctx.motion.half_sample_search = 1;
    const int x = 32, y = 16;
    p.still_neighbours_of_32_16(100);
    // The centre costs 100 (the early exit); every half position costs 100 as well.
    probe.cost = [](const Evaluation&) { return 100; };
    const SearchResult r = p.search(x, y, 16, 16);
    EXPECT_EQ(r.x, 2 * x - 1);
    EXPECT_EQ(r.y, 2 * y - 1);
    EXPECT_EQ(r.cost, 100);
    // Eight half positions measured, in raster order of positions, from the right planes.
    ASSERT_EQ(probe.log.size(), 9u);
    const PlaneId planes[] = {HALF_HV, HALF_V, HALF_HV, HALF_H, HALF_H, HALF_HV, HALF_V, HALF_HV};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(probe.log[1 + i].plane, planes[i]) << i;
    // The store keeps the integer result.
    EXPECT_EQ(p.entry(2, 1).dx, 0);
    EXPECT_EQ(p.entry(2, 1).cost, 100);
}

TEST_F(SearchTest, StepLimitOfInteriorMacroblocks) {
    // Costs fall steadily to the right; the descent runs as far as its step limit allows. It is
    // cut to one move only when L, T and TR agree in both components.
    struct Case {
        int mbx;
        VectorStoreEntry top, top_right;
        bool one_move;
    };
    const Case cases[] = {
        {4, {1, 1, 5000}, {1, 1, 5000}, true},
        {4, {1, -2, 5000}, {1, 1, 5000}, false},  // L.dy != T.dy
        {4, {-1, 1, 5000}, {1, 1, 5000}, false},  // L.dx != T.dx
        {4, {1, 1, 5000}, {1, 0, 5000}, false},   // TR differs
        {0, {1, 1, 5000}, {1, 1, 5000}, false},   // left column: not interior
    };
    for (const Case& c : cases) {
        Picture p(160, 64);
        use(p);
        const int mby = 1, x = 16 * c.mbx, y = 16;
        if (c.mbx > 0) p.entry(c.mbx - 1, mby) = {1, 1, 5000};  // L
        p.entry(c.mbx, mby - 1) = c.top;
        p.entry(c.mbx + 1, mby - 1) = c.top_right;
        probe.cost = [&](const Evaluation& e) {
            if (e.plane == RECON) return 5000;
            return 4000 - 10 * (e.px - x) + 50 * std::abs(e.py - y - 1);
        };
        p.search(x, y, 8, 8);
        // The descent starts at dx = 1 (P1) and can reach the window's right end, R - 1.
        EXPECT_EQ(p.entry(c.mbx, mby).dx, c.one_move ? 2 : 7)
            << c.mbx << " " << c.top.dx << "," << c.top.dy << " " << c.top_right.dy;
    }
}

TEST_F(SearchTest, SecondSearchFromZeroEscapesAPlateau) {
    // The first descent starts on a plateau around P1 and cannot move; the second search from
    // (0, 0) finds the basin at (4, 0).
    for (int zero_seed : {0, 1}) {
        Picture p(160, 64);
        use(p);
        p.ctx.motion.zero_seed_search = zero_seed;
        const int x = 64, y = 0;
        p.entry(3, 0) = {-8, 0, 3000};  // first row: M = P1 = L
        probe.cost = [&](const Evaluation& e) {
            if (e.plane == RECON) return 3000;
            const int d = std::abs(e.px - x - 4) + std::abs(e.py - y);
            return d <= 2 ? 1000 + 100 * d : 3000;
        };
        const SearchResult r = p.search(x, y, 16, 16);
        if (zero_seed) {
            EXPECT_EQ(r.x, 2 * (x + 4));
            EXPECT_EQ(r.cost, 1000);
        } else {
            EXPECT_EQ(r.x, 2 * (x - 8));
            EXPECT_EQ(r.cost, 3000);
        }
    }
}

TEST_F(SearchTest, IntegerResultBelowItsThresholdSkipsTheHalfSampleRefinement) {
    // Enhanced coding keeps an integer result cheaper than integer_enough; at or above it the
    // eight half-sample positions are scored and the cheaper one wins.
    struct Case {
        int enhanced, integer_enough, centre;
        bool refined;
    };
    const Case cases[] = {
        {1, 100, 99, false}, {1, 100, 100, true}, {1, 0, 0, true}, {0, 100, 99, true}};
    for (const Case& c : cases) {
        Picture p(96, 64);
        use(p);
        p.ctx.motion.half_sample_search = 1;
        p.ctx.motion.enhanced = c.enhanced;
        p.ctx.motion.integer_enough = c.integer_enough;
        const int x = 32, y = 16;
        p.still_neighbours_of_32_16(100);
        probe.cost = [&](const Evaluation& e) { return e.plane == RECON ? c.centre : 0; };
        const SearchResult r = p.search(x, y, 16, 16);
        const bool half = std::any_of(probe.log.begin(), probe.log.end(),
                                      [](const Evaluation& e) { return e.plane >= HALF_H; });
        EXPECT_EQ(half, c.refined) << c.enhanced << " " << c.integer_enough << " " << c.centre;
        // A refinement moves to the first half position, which costs 0.
        EXPECT_EQ(r.x, c.refined ? 2 * x - 1 : 2 * x);
        EXPECT_EQ(r.cost, c.refined ? 0 : c.centre);
    }
}

TEST_F(SearchTest, FirstPredictorBelowItsThresholdEndsTheStartScoring) {
    // With an early exit set (below quality 7), a first predictor cheaper than integer_enough is
    // kept without scoring the global candidate; at or above it, or without the early exit, the
    // candidate is scored and wins.
    struct Case {
        int good_enough, p1_cost;
        bool kept;
    };
    const Case cases[] = {{64, 15, true}, {64, 16, false}, {0, 15, false}};
    for (const Case& c : cases) {
        Picture p(96, 64);
        use(p);
        p.ctx.motion.enhanced = 1;
        p.ctx.motion.good_enough = c.good_enough;
        p.ctx.motion.integer_enough = 16;
        const int x = 32, y = 16;
        p.still_neighbours_of_32_16(100);
        SearchReference ref = p.ref();
        ref.global = GlobalVector{1, 4, 0};
        probe.cost = [&](const Evaluation& e) { return e.px == x && e.py == y ? c.p1_cost : 0; };
        const SearchResult r = search_predictive_diamond(
            p.ctx.motion, ref, p.cur.data() + y * p.w + x, p.w, x, y, 16, 16, 16, p.w, p.h);
        const bool global_scored =
            std::any_of(probe.log.begin(), probe.log.end(),
                        [&](const Evaluation& e) { return same(e, RECON, x + 4, y); });
        EXPECT_EQ(global_scored, !c.kept) << c.good_enough << " " << c.p1_cost;
        EXPECT_EQ(r.x, c.kept ? 2 * x : 2 * (x + 4)) << c.good_enough << " " << c.p1_cost;
    }
}

// Counts the quarter-size row scores a macroblock's own coarse search makes.
int coarse_rows = 0;
void counting_sad_4x4_row8(const uint8_t* ref, const uint8_t* cur, int stride, int* costs) {
    ++coarse_rows;
    sad_4x4_row8_c(ref, cur, stride, costs);
}

TEST_F(SearchTest, CoarseSearchNeedsACostWellAboveTheTypicalOne) {
    // A macroblock costing 2000 after its search, its neighbours 600: above 512 and twice the
    // neighbours, so the coarse search runs unless the direction's typical cost is a third of
    // 2000 or more.
    struct Case {
        int64_t typical;
        bool coarse;
    };
    const Case cases[] = {{0, true}, {600, true}, {666, true}, {667, false}, {2000, false}};
    for (const Case& c : cases) {
        Picture p(96, 64);
        use(p);
        GlobalMotionBuffers buffers;
        ASSERT_EQ(global_motion_open(&buffers, p.w, p.h), 0);
        kernels.match.sad_4x4_row8 = counting_sad_4x4_row8;
        coarse_rows = 0;
        p.ctx.motion.enhanced = 1;
        const int x = 32, y = 16;
        p.still_neighbours_of_32_16(600);
        probe.cost = [](const Evaluation&) { return 2000; };
        SearchReference r = p.ref();
        r.global = GlobalVector{1, 0, 0};
        r.coarse = &buffers;
        r.typical_cost = c.typical;
        search_predictive_diamond(p.ctx.motion, r, p.cur.data() + y * p.w + x, p.w, x, y, 16, 16,
                                  16, p.w, p.h);
        EXPECT_EQ(coarse_rows > 0, c.coarse) << c.typical;
        global_motion_close(&buffers);
    }
    kernels.match.sad_4x4_row8 = nullptr;
}

// Smooth texture whose block costs fall steadily towards the true match.
uint8_t texture(int x, int y) {
    const double v = 128 + 45 * std::sin(x * 0.25 + y * 0.1) + 45 * std::cos(y * 0.22 - x * 0.08) +
                     25 * std::sin((x + y) * 0.13);
    return uint8_t(std::clamp(int(v), 0, 255));
}

struct MotionCase {
    int mv_x, mv_y;  // half-sample units
    bool half;
};

TEST_F(SearchTest, KnownMotionIsFoundExactly) {
    const MotionCase cases[] = {{6, -4, false}, {-10, 8, false}, {0, 0, false},   {5, -3, true},
                                {-7, 2, true},  {3, 0, true},    {21, -13, true}, {-24, 18, false}};
    for (const MotionCase& c : cases) {
        Picture p(160, 128);
        use(p);
        probe.cost = nullptr;  // real sums
        p.ctx.motion.half_sample_search = c.half;
        p.ctx.motion.zero_seed_search = 1;
        // Reference = texture; the current picture shows it displaced by the vector.
        for (int y = 0; y <= p.h; ++y)
            for (int x = 0; x < p.w; ++x) p.recon[y * p.w + x] = texture(x, y);
        std::copy(p.recon.begin(), p.recon.begin() + p.w * p.h, p.source.begin());
        p.build_phases();
        const int ix = c.mv_x >> 1, iy = c.mv_y >> 1;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                const int sx = std::clamp(x + ix, 0, p.w - 2), sy = std::clamp(y + iy, 0, p.h - 2);
                const int phase = (c.mv_y & 1) * 2 + (c.mv_x & 1);
                p.cur[y * p.w + x] =
                    phase == 0 ? p.recon[sy * p.w + sx] : p.half[phase - 1][sy * p.w + sx];
            }
        for (int y = 0; y < p.h; y += 16)
            for (int x = 0; x < p.w; x += 16) {
                const SearchResult r = p.search(x, y, 16, 16);
                // Only blocks whose displaced source lies fully inside the picture are exact.
                const bool inside =
                    x + ix >= 0 && x + ix + 17 <= p.w - 1 && y + iy >= 0 && y + iy + 17 <= p.h - 1;
                if (!inside) continue;
                EXPECT_EQ(r.x - 2 * x, c.mv_x)
                    << "mb " << x << "," << y << " case " << c.mv_x << "," << c.mv_y;
                EXPECT_EQ(r.y - 2 * y, c.mv_y) << "mb " << x << "," << y;
                EXPECT_EQ(r.cost, 0);
            }
    }
}

}  // namespace
