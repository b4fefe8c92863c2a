// Tests of the motion estimation driver: mode decision, intra-share report, fixed-mode fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/core/encoder_state.h"
#include "engine/dsp/block_match.h"
#include "engine/dsp/kernels.h"
#include "engine/motion/motion_estimation.h"
#include "engine/motion/search.h"

using namespace qv;

namespace {

// The block-matching slots the searches under test score with.
KernelTable kernels;
// Scene::estimate and estimate_one copy this into ctx.motion.search before each run, so
// use_real_kernels or use_script has to set it first.
SearchFn g_strategy = nullptr;

// Reference pictures (source and reconstruction with their phase planes, per slot) and the
// current picture, with a context that points at them.
struct Scene {
    int w, h;
    // Index 0 is the forward (past) reference and 1 the backward (future) one. half[slot][ph - 1]
    // holds phase ph: 1 horizontal, 2 vertical, 3 diagonal.
    std::vector<uint8_t> source[2], recon[2], half[2][3], cur;
    Encoder ctx;

    Scene(int width, int height, int type) : w(width), h(height) {
        for (int s = 0; s < 2; ++s) {
            source[s].assign(size_t(w) * h, 0);
            // Two spare rows, because set_reference reads s[w + 1] at the last sample. In a 16 x
            // 16 picture that is index 255 + 17 = 272, the first sample of row 17, which a single
            // spare row would not hold.
            recon[s].assign(size_t(w) * (h + 2), 0);
            for (auto& p : half[s]) p.assign(size_t(w) * h, 0);
        }
        cur.assign(size_t(w) * h, 0);
        ctx.seq.coded_width = w;
        ctx.seq.coded_height = h;
        ctx.seq.mb_width = w / 16;
        ctx.seq.mb_height = h / 16;
        ctx.seq.mb_count = ctx.seq.mb_width * ctx.seq.mb_height;
        // Sized from mb_count, so the sequence fields above must be set first. The destructor
        // gives the block back with engine_free.
        ctx.mb_info = static_cast<MacroblockInfo*>(
            engine_alloc(int64_t(ctx.seq.mb_count) * MB_INFO_BYTES_PER_MB, 32));
        ctx.pic.picture_coding_type = type;
        for (int s = 0; s < 2; ++s) {
            // Phase 0 is the reconstruction itself. These are raw pointers into the vectors, so
            // recon and half must not be reallocated while the context is in use; set_reference
            // therefore copies into them in place.
            ctx.frames.reference_planes[reference_plane_index(s, 0, 0)] = recon[s].data();
            for (int ph = 1; ph < 4; ++ph)
                ctx.frames.reference_planes[reference_plane_index(s, 0, ph)] =
                    half[s][ph - 1].data();
        }
        // Points at the shared table rather than at a copy, so a test may fill the kernel slots
        // after it has built its Scene.
        ctx.motion.match = &kernels.match;
        EXPECT_EQ(search_open(&ctx.motion, ctx.seq.mb_count), 0);
        // Records start as garbage, as after open.
        for (int i = 0; i < ctx.seq.mb_count; ++i) {
            MacroblockInfo& r = ctx.mb_info[i];
            // Each field gets a value that the tests can tell from a cleared or computed one. A
            // vector still at (77, -77) or (-55, 55) after a run shows that the driver did not
            // write it.
            r.mode = 0x55;
            r.quantiser = 9;
            r.coded_block_pattern = 9;
            r.skipped = 9;
            r.forward_mv = {77, -77};
            r.backward_mv = {-55, 55};
            r.activity = 3.5;
        }
    }
    ~Scene() {
        search_close(&ctx.motion);
        engine_free(ctx.mb_info);
    }

    // Fills both views of a slot with one picture and builds its phase planes.
    void set_reference(int slot, const std::vector<uint8_t>& picture) {
        // The picture must hold w * h samples. The spare rows of recon stay zero, so the vertical
        // and diagonal phases of the bottom row mix in zeros.
        std::copy(picture.begin(), picture.end(), source[slot].begin());
        std::copy(picture.begin(), picture.end(), recon[slot].begin());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // In the last column s[1] is the first sample of the next row, so the horizontal
                // and diagonal phases wrap there instead of repeating the edge.
                const uint8_t* s = recon[slot].data() + y * w + x;
                // Halves round up: 100 and 101 give (100 + 101 + 1) >> 1 = 101. The diagonal phase
                // adds 2 before dividing by 4 for the same reason.
                half[slot][0][y * w + x] = uint8_t((s[0] + s[1] + 1) >> 1);
                half[slot][1][y * w + x] = uint8_t((s[0] + s[w] + 1) >> 1);
                half[slot][2][y * w + x] = uint8_t((s[0] + s[1] + s[w] + s[w + 1] + 2) >> 2);
            }
    }

    // Leaves the two trailing picture distances at their defaults. A test that depends on them
    // builds its own MotionReferences and calls estimate_motion directly.
    MotionReferences refs() const {
        return MotionReferences{source[0].data(), recon[0].data(), source[1].data(),
                                recon[1].data()};
    }

    // Each range is passed twice, once per axis. The result is the driver's own: the intra share
    // in percent, 0 when there is nothing to report, or -1 for a picture type it rejects.
    int estimate(int fwd_range = 16, int bwd_range = 16) {
        ctx.motion.search = g_strategy;
        return estimate_motion(ctx.motion, ctx.seq, ctx.pic, ctx.frames.reference_planes,
                               ctx.mb_info, refs(), cur.data(), fwd_range, fwd_range, bwd_range,
                               bwd_range);
    }

    // Runs a single macroblock whose corner is at sample (x, y) and writes to the caller's record
    // instead of ctx.mb_info, so that the last logged kernel call belongs to that macroblock.
    void estimate_one(int x, int y, MacroblockInfo* record) {
        ctx.motion.search = g_strategy;
        estimate_macroblock(ctx.motion, ctx.seq, ctx.pic, ctx.frames.reference_planes, x, y, record,
                            refs(), cur.data(), 16, 16, 16, 16);
    }
};

// Smooth texture: block costs fall steadily towards a true match.
std::vector<uint8_t> smooth(int w, int h) {
    std::vector<uint8_t> p(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The sum stays between 128 - 100 = 28 and 128 + 100 = 228, so the clamp does not
            // flatten any peaks.
            const double v = 128 + 60 * std::sin(x * 0.23 + y * 0.07) + 40 * std::cos(y * 0.19);
            p[size_t(y) * w + x] = uint8_t(std::clamp(int(v), 0, 255));
        }
    return p;
}

// Noise.
std::vector<uint8_t> textured(int w, int h, int seed) {
    std::vector<uint8_t> p(size_t(w) * h);
    // The seed alone decides the picture: equal seeds give identical noise and different seeds
    // unrelated noise, the same on each run.
    uint32_t state = 12345u + uint32_t(seed) * 7919u;
    for (auto& v : p) {
        state = state * 1103515245u + 12345u;
        // Takes the top byte because the low bits of a generator that works modulo a power of two
        // repeat after very short periods.
        v = uint8_t(state >> 24);
    }
    return p;
}

// Scripted strategy and kernels: costs chosen per test, calls logged.
struct Script {
    // Set by use_script. The scripted functions read its buffers and macroblock layout, so the
    // Scene must outlive the run.
    const Scene* scene = nullptr;
    // An empty vector stands for cost 0 everywhere; otherwise it needs one entry per macroblock,
    // as the lookups are not range checked.
    std::vector<int> forward_cost, backward_cost;  // per macroblock index
    std::vector<int> deviation;                    // per macroblock index
    int bidir_cost = 0;
    SearchResult forward_pos{}, backward_pos{};  // displacement in half samples, as a position
    int forward_calls = 0, backward_calls = 0, deviation_calls = 0;
    // The two predictions of the latest interpolated cost. Each call overwrites them, and they
    // stay null if the kernel is not called at all.
    const uint8_t* bidir_a = nullptr;
    const uint8_t* bidir_b = nullptr;
};
// The strategy and the kernels are plain functions with no context argument of their own, so their
// script has to be a global.
Script script;

// Takes a sample position. With 6 macroblocks per row, (32, 16) gives 1 * 6 + 2 = 8.
int mb_index_of(int x, int y) {
    return (y / 16) * script.scene->ctx.seq.mb_width + x / 16;
}

SearchResult scripted_search(const MotionSearch&, const SearchReference& ref, const uint8_t*, int,
                             int x, int y, int, int, int, int, int) {
    // The search is not told its direction, so it is recognised by which source picture was handed
    // in. The two checks below then make sure that the reconstruction and the phase planes belong
    // to the same slot.
    const bool forward = ref.source == script.scene->source[0].data();
    EXPECT_EQ(ref.reconstructed, script.scene->recon[forward ? 0 : 1].data());
    EXPECT_EQ(ref.phases[2], script.scene->half[forward ? 0 : 1][1].data());
    const int i = mb_index_of(x, y);
    SearchResult r = forward ? script.forward_pos : script.backward_pos;
    // A search returns an absolute position in half samples, and the driver turns it back into a
    // vector. A displacement of 3 for the macroblock at x = 32 is returned as 2 * 32 + 3 = 67 and
    // ends up as vector 3.
    r.x += 2 * x;
    r.y += 2 * y;
    if (forward) {
        ++script.forward_calls;
        // Replaces whatever cost came with forward_pos, which is why the tests leave that third
        // value at 0.
        r.cost = script.forward_cost.empty() ? 0 : script.forward_cost[i];
    } else {
        ++script.backward_calls;
        r.cost = script.backward_cost.empty() ? 0 : script.backward_cost[i];
    }
    return r;
}

// Ignores the samples and logs the two pointers, which show the planes and offsets the driver
// chose.
int scripted_bidir(const uint8_t* a, const uint8_t* b, const uint8_t*, int) {
    script.bidir_a = a;
    script.bidir_b = b;
    return script.bidir_cost;
}

int scripted_deviation(const uint8_t* blk, int) {
    ++script.deviation_calls;
    // Recovers the macroblock from the address, which works only for a block inside cur with rows
    // w apart. In a 32-wide picture offset 16 is (16, 0), macroblock 1.
    const int offset = int(blk - script.scene->cur.data());
    const int w = script.scene->w;
    return script.deviation.empty() ? 0 : script.deviation[mb_index_of(offset % w, offset / w)];
}

// Sets only these three slots and leaves the rest of the shared table as it was. Tests that need
// more of it call block_match_init afterwards and put the old table back when they finish.
void use_real_kernels(SearchFn strategy) {
    kernels.match.sad_16x16 = sad_16x16_c;
    kernels.match.sad_16x16_bidir = sad_16x16_bidir_c;
    kernels.match.mean_abs_deviation_16x16 = mean_abs_deviation_16x16_c;
    g_strategy = strategy;
}

void use_script(const Scene& scene) {
    // Drops the costs and call counts of the previous case, so a test must call use_script before
    // it fills in its script.
    script = Script{};
    script.scene = &scene;
    kernels.match.sad_16x16 = sad_16x16_c;
    kernels.match.sad_16x16_bidir = scripted_bidir;
    kernels.match.mean_abs_deviation_16x16 = scripted_deviation;
    g_strategy = scripted_search;
}

void expect_cleared(const MacroblockInfo& r, uint32_t mode) {
    EXPECT_EQ(r.mode, mode);
    EXPECT_EQ(r.quantiser, 0);
    EXPECT_EQ(r.coded_block_pattern, 0);
    EXPECT_EQ(r.skipped, 0);
    EXPECT_EQ(r.forward_mv, (MotionVector{0, 0}));
    EXPECT_EQ(r.backward_mv, (MotionVector{0, 0}));
    EXPECT_EQ(r.activity, 0.0);
}

TEST(MotionEstimation, IPictureClearsEveryRecordToIntra) {
    Scene s(64, 48, PICTURE_I);
    use_script(s);
    EXPECT_EQ(s.estimate(), 0);
    for (int i = 0; i < s.ctx.seq.mb_count; ++i) expect_cleared(s.ctx.mb_info[i], MB_INTRA);
    EXPECT_EQ(script.forward_calls + script.backward_calls, 0);
}

TEST(MotionEstimation, FixedModeFillClearsAndSetsTheMode) {
    for (uint32_t mode : {MB_FORWARD, MB_BACKWARD}) {
        Scene s(64, 48, PICTURE_B);
        use_script(s);
        EXPECT_EQ(fill_fixed_mode(s.ctx.mb_info, s.ctx.seq.mb_count, mode), 0);
        for (int i = 0; i < s.ctx.seq.mb_count; ++i) expect_cleared(s.ctx.mb_info[i], mode);
        EXPECT_EQ(script.forward_calls + script.backward_calls, 0);
    }
}

TEST(MotionEstimation, IdenticalPictureIsAllForwardZero) {
    for (SearchFn strategy : {search_zero_vector, search_predictive_diamond}) {
        Scene s(96, 64, PICTURE_P);
        use_real_kernels(strategy);
        s.ctx.motion.intra_share_report = 1;
        // Half-sample refinement is turned on only for the diamond search; the zero-vector
        // strategy runs without it.
        s.ctx.motion.half_sample_search = strategy == search_predictive_diamond;
        // With a threshold of 0 a single intra macroblock would already be reported, as 100 / 24 =
        // 4 percent, so the expected 0 also rules that out.
        s.ctx.motion.intra_mb_threshold = 0;
        // Noise rather than a smooth picture, so that a displaced block does not match as well as
        // the zero vector.
        const auto picture = textured(s.w, s.h, 1);
        s.set_reference(0, picture);
        s.cur = picture;
        EXPECT_EQ(s.estimate(), 0);
        for (int i = 0; i < s.ctx.seq.mb_count; ++i) {
            EXPECT_EQ(s.ctx.mb_info[i].mode, MB_FORWARD) << i;
            EXPECT_EQ(s.ctx.mb_info[i].forward_mv, (MotionVector{0, 0})) << i;
            EXPECT_EQ(s.ctx.mb_info[i].backward_mv, (MotionVector{-55, 55})) << "not written";
        }
    }
}

TEST(MotionEstimation, CutTurnsMacroblocksIntra) {
    // Unrelated noise: no prediction is within 512 of the deviation, so all go intra.
    Scene s(96, 64, PICTURE_P);
    use_real_kernels(search_predictive_diamond);
    s.ctx.motion.intra_share_report = 1;
    // 24 / 10 gives a threshold of 2. All 24 macroblocks go intra, which is above it, so the
    // report is 2400 / 24 = 100.
    s.ctx.motion.intra_mb_threshold = s.ctx.seq.mb_count / 10;
    s.set_reference(0, textured(s.w, s.h, 1));
    s.cur = textured(s.w, s.h, 2);
    EXPECT_EQ(s.estimate(), 100);
    for (int i = 0; i < s.ctx.seq.mb_count; ++i) {
        EXPECT_EQ(s.ctx.mb_info[i].mode, MB_INTRA);
        EXPECT_EQ(s.ctx.mb_info[i].forward_mv, (MotionVector{77, -77})) << "not written";
    }
}

// Quality 9's coder decides modes by rate and distortion and may predict an intra macroblock
// with what its search found: there the intra records keep the searched vectors, inside the
// range, in both picture types (unrelated noise turns macroblocks intra).
TEST(MotionEstimation, IntraRecordsKeepTheSearchedVectorsAtTheWidestRefinement) {
    for (int type : {PICTURE_P, PICTURE_B}) {
        Scene s(96, 64, type);
        use_real_kernels(search_predictive_diamond);
        // The kernel table is shared by all tests in the file, so block_match_init below would
        // otherwise leak into later ones.
        const BlockMatchDsp kept = kernels.match;
        block_match_init(&kernels.match, 0);
        s.ctx.seq.anchor_distance = 1;
        s.ctx.motion.enhanced = 1;
        s.ctx.motion.half_sample_search = 1;
        s.ctx.motion.refine_reach = 2;
        // Opened again now that enhanced coding and the refinement reach are set, this time with
        // the picture size that the constructor's call leaves out.
        ASSERT_EQ(search_open(&s.ctx.motion, s.ctx.seq.mb_count, s.w, s.h), 0);
        s.set_reference(0, textured(s.w, s.h, 1));
        s.set_reference(1, textured(s.w, s.h, 3));
        s.cur = textured(s.w, s.h, 2);
        s.estimate();
        int intra = 0;
        for (int i = 0; i < s.ctx.seq.mb_count; ++i) {
            const MacroblockInfo& mb = s.ctx.mb_info[i];
            if (mb.mode != MB_INTRA) continue;
            ++intra;
            // The start value 77 also lies outside the limit of 2 * 18 = 36 checked next, so a
            // vector that was not written fails both checks.
            EXPECT_NE(mb.forward_mv, (MotionVector{77, -77})) << type << " " << i;
            // Half samples, within the range of 16 and the refinement's reach of 2.
            EXPECT_LE(std::max(std::abs(mb.forward_mv.x), std::abs(mb.forward_mv.y)), 2 * 18) << i;
            // A P picture has no backward search, so its backward vector keeps the start value and
            // is not checked.
            if (type == PICTURE_B) {
                EXPECT_NE(mb.backward_mv, (MotionVector{-55, 55})) << i;
            }
        }
        // Without at least one intra macroblock the loop above would pass without having checked
        // anything.
        EXPECT_GT(intra, 0) << type;
        kernels.match = kept;
    }
}

struct ShareCase {
    int width, height;  // picture size
    // The share is reported only when the intra count is above this value; a count equal to it
    // still gives 0.
    int threshold;      // T
    int intra;          // macroblocks that turn intra
    int report;         // intra_share_report
    int type;
    int expected;
};

// The share is intra * 100 / mb_count, rounded down. 720 x 480 has 45 * 30 = 1350 macroblocks, so
// 1309 intra ones give 130900 / 1350 = 96.
TEST(MotionEstimation, IntraShareReport) {
    const ShareCase cases[] = {
        {720, 480, 135, 1309, 1, PICTURE_P, 96},  // 1309 of 1350
        {720, 480, 135, 135, 1, PICTURE_P, 0},    // exactly T
        {720, 480, 135, 136, 1, PICTURE_P, 10},   // T + 1: 13600 / 1350
        {720, 480, 135, 1309, 0, PICTURE_P, 0},   // report off
        {720, 480, 135, 1309, 1, PICTURE_B, 0},   // B pictures never report
        {160, 160, 10, 11, 1, PICTURE_P, 11},     // 1100 / 100
        {160, 160, 10, 100, 1, PICTURE_P, 100},
    };
    for (const ShareCase& c : cases) {
        Scene s(c.width, c.height, c.type);
        use_script(s);
        s.ctx.motion.intra_share_report = c.report;
        s.ctx.motion.intra_mb_threshold = c.threshold;
        // The last macroblocks of the picture turn intra.
        std::vector<int> cost(size_t(s.ctx.seq.mb_count), 0);
        int left = c.intra;
        for (int i = s.ctx.seq.mb_count - 1; i >= 0 && left > 0; i -= 1) {
            // The script leaves every deviation at 0, so a cost of 5000 exceeds it by more than
            // 512 and forces intra. The other macroblocks cost 0 and stay inter.
            cost[size_t(i)] = 5000;
            --left;
        }
        script.forward_cost = cost;
        script.backward_cost = cost;
        // For the B picture case the interpolated prediction must be just as bad, or it would keep
        // the chosen macroblocks inter.
        script.bidir_cost = 5000;
        EXPECT_EQ(s.estimate(), c.expected) << c.intra << " type " << c.type;
        int intra = 0;
        for (int i = 0; i < s.ctx.seq.mb_count; ++i) intra += s.ctx.mb_info[i].mode == MB_INTRA;
        EXPECT_EQ(intra, c.intra);
    }
}

struct DecisionCase {
    int cost;
    int deviation;
    bool intra;
    // Whether the deviation has to be computed at all. It cannot be negative, so a cost of 512 or
    // less is inter without it.
    bool deviation_needed;
};

// A macroblock turns intra when its cost exceeds the deviation by more than 512: 600 - 88 = 512
// stays inter, while 600 - 87 = 513 goes intra.
TEST(MotionEstimation, PPictureDecisionAgainstTheDeviation) {
    const DecisionCase cases[] = {
        {0, 0, false, false},   {512, 0, false, false},  {513, 0, true, true},
        {513, 1, false, true},  {600, 100, false, true}, {600, 50, true, true},
        {600, 88, false, true}, {600, 87, true, true},
    };
    for (const DecisionCase& c : cases) {
        Scene s(32, 16, PICTURE_P);
        use_script(s);
        script.forward_cost = {c.cost, c.cost};
        script.deviation = {c.deviation, c.deviation};
        script.forward_pos = {3, -5, 0};
        s.estimate();
        for (int i = 0; i < 2; ++i) {
            const MacroblockInfo& r = s.ctx.mb_info[i];
            EXPECT_EQ(r.mode, c.intra ? MB_INTRA : MB_FORWARD) << c.cost << "/" << c.deviation;
            // Here an intra macroblock leaves the vector fields alone, so the start values are
            // expected rather than zeros.
            EXPECT_EQ(r.forward_mv, (c.intra ? MotionVector{77, -77} : MotionVector{3, -5}));
            EXPECT_EQ(r.backward_mv, (MotionVector{-55, 55}));
        }
        // The picture has two macroblocks, so a needed deviation is computed exactly once for
        // each.
        EXPECT_EQ(script.deviation_calls, c.deviation_needed ? 2 : 0) << c.cost;
        EXPECT_EQ(script.backward_calls, 0);
    }
}

struct BChoiceCase {
    int forward, backward, interpolated;
    uint32_t mode;
};

// On equal costs forward wins over backward, and backward over interpolated: 101, 100, 100 is
// backward, while 100, 100, 99 is interpolated because it is strictly cheaper.
TEST(MotionEstimation, BPictureChoiceAndTies) {
    const BChoiceCase cases[] = {
        {100, 100, 100, MB_FORWARD},
        {100, 99, 100, MB_BACKWARD},
        {101, 100, 100, MB_BACKWARD},
        {100, 100, 99, MB_FORWARD | MB_BACKWARD},
        {300, 200, 100, MB_FORWARD | MB_BACKWARD},
        {100, 200, 300, MB_FORWARD},
        {5000, 5000, 5000, MB_INTRA},
        {600, 700, 800, MB_FORWARD},  // 600 - 100 stays inter
    };
    for (const BChoiceCase& c : cases) {
        Scene s(16, 16, PICTURE_B);
        use_script(s);
        script.forward_cost = {c.forward};
        script.backward_cost = {c.backward};
        script.bidir_cost = c.interpolated;
        // The lowest cost is compared with this deviation: 5000 - 100 = 4900 is above 512 and goes
        // intra.
        script.deviation = {100};
        script.forward_pos = {4, 2, 0};
        script.backward_pos = {-6, 0, 0};
        s.estimate();
        const MacroblockInfo& r = s.ctx.mb_info[0];
        EXPECT_EQ(r.mode, c.mode) << c.forward << " " << c.backward << " " << c.interpolated;
        if (c.mode == MB_INTRA) {
            EXPECT_EQ(r.forward_mv, (MotionVector{77, -77}));
            EXPECT_EQ(r.backward_mv, (MotionVector{-55, 55}));
        } else {
            // Both vectors, whatever the mode.
            EXPECT_EQ(r.forward_mv, (MotionVector{4, 2}));
            EXPECT_EQ(r.backward_mv, (MotionVector{-6, 0}));
        }
        // Both directions are searched once in each of these cases, even where the macroblock ends
        // up intra.
        EXPECT_EQ(script.forward_calls, 1);
        EXPECT_EQ(script.backward_calls, 1);
    }
}

TEST(MotionEstimation, BPictureSettledByTheForwardSearch) {
    // Below quality 7 a forward cost under good_enough settles the macroblock: forward, no
    // backward search, the backward vector and store entry the forward ones mirrored (two
    // pictures back, one ahead). Without the early exit (quality 7 on) every direction is
    // searched.
    struct Case {
        int good_enough, forward;
        bool settled;
    };
    // The comparison is strict: 63 settles under a limit of 64, but 64 does not. A limit of 0
    // turns the early exit off, since no cost lies below it.
    const Case cases[] = {{64, 0, true}, {64, 63, true}, {64, 64, false}, {0, 63, false}};
    for (const Case& c : cases) {
        Scene s(32, 16, PICTURE_B);
        use_script(s);
        s.ctx.motion.enhanced = 1;
        // The thresholds and store entries are set after this call, so reopening cannot replace
        // them.
        ASSERT_EQ(search_open(&s.ctx.motion, s.ctx.seq.mb_count, s.w, s.h), 0);
        s.ctx.motion.good_enough = c.good_enough;
        s.ctx.motion.integer_enough = 16;
        // When the macroblock is not settled, the backward cost of 0 beats the forward one and
        // ties with the interpolated 0, so backward is the expected mode.
        script.forward_cost = {c.forward, c.forward};
        script.backward_cost = {0, 0};
        script.bidir_cost = 0;
        script.forward_pos = {6, -3, 0};
        script.backward_pos = {-2, 2, 0};
        // The scripted search does not touch the stores, so the test supplies the entry a forward
        // search would have left for macroblock 1. The 9s in the backward store mark an entry that
        // was not written.
        s.ctx.motion.vector_store[1] = {4, -2, c.forward};
        s.ctx.motion.backward_store[1] = {9, 9, 9};
        // The trailing 2 and 1 are the distances to the past and the future picture. Mirroring
        // multiplies by -1/2: the vector (6, -3) becomes (-3, 1.5), rounded to (-3, 2), and the
        // store entry (4, -2) becomes (-2, 1).
        const MotionReferences refs{
            s.source[0].data(), s.recon[0].data(), s.source[1].data(), s.recon[1].data(), 2, 1};
        // estimate() would pass refs() without the distances, so the driver is called directly and
        // the strategy has to be installed here.
        s.ctx.motion.search = g_strategy;
        estimate_motion(s.ctx.motion, s.ctx.seq, s.ctx.pic, s.ctx.frames.reference_planes,
                        s.ctx.mb_info, refs, s.cur.data(), 16, 16, 16, 16);
        const MacroblockInfo& r = s.ctx.mb_info[1];
        EXPECT_EQ(script.backward_calls, c.settled ? 0 : 2) << c.forward;
        EXPECT_EQ(r.mode, c.settled ? MB_FORWARD : MB_BACKWARD) << c.forward;
        EXPECT_EQ(r.forward_mv, (MotionVector{6, -3}));
        const VectorStoreEntry& b = s.ctx.motion.backward_store[1];
        if (c.settled) {
            // Halves round away from zero: -6/2, 3/2.
            EXPECT_EQ(r.backward_mv, (MotionVector{-3, 2}));
            EXPECT_EQ(b.dx, -2);
            EXPECT_EQ(b.dy, 1);
            // Only the displacement is scaled; the mirrored entry takes over the forward cost
            // unchanged.
            EXPECT_EQ(b.cost, c.forward);
        } else {
            EXPECT_EQ(r.backward_mv, (MotionVector{-2, 2}));
            EXPECT_EQ(b.dx, 9);  // the scripted search leaves the store as it was
        }
    }
}

// The margin applies to the winning cost, here backward's 600: 600 - 100 = 500 stays inter and 600
// - 50 = 550 goes intra. Measured against forward's 700, both would go intra.
TEST(MotionEstimation, BPictureDeviationMargin) {
    for (int deviation : {100, 50}) {
        Scene s(16, 16, PICTURE_B);
        use_script(s);
        script.forward_cost = {700};
        script.backward_cost = {600};
        script.bidir_cost = 650;
        script.deviation = {deviation};
        s.estimate();
        EXPECT_EQ(s.ctx.mb_info[0].mode, deviation == 100 ? MB_BACKWARD : MB_INTRA);
    }
}

TEST(MotionEstimation, InterpolatedCostReadsTheVectorsPhasePlanes) {
    // The forward position (odd x, even y) selects slot 0's horizontal phase; the backward one
    // (odd x, odd y) slot 1's diagonal phase, at the vector's sample offset.
    Scene s(64, 48, PICTURE_B);
    use_script(s);
    script.forward_pos = {3, -2, 0};
    script.backward_pos = {-5, 7, 0};
    MacroblockInfo record{};
    const int x = 32, y = 16;
    s.estimate_one(x, y, &record);
    // The low bit of each half-sample coordinate selects the phase and the rest is the sample
    // offset. Forward is (67, 30), the horizontal plane at 33 + 64 * 15 = 993; backward is (59,
    // 39), the diagonal plane at 29 + 64 * 19 = 1245.
    const int fx = 2 * x + 3, fy = 2 * y - 2, bx = 2 * x - 5, by = 2 * y + 7;
    EXPECT_EQ(script.bidir_a, s.half[0][0].data() + (fx >> 1) + s.w * (fy >> 1));
    EXPECT_EQ(script.bidir_b, s.half[1][2].data() + (bx >> 1) + s.w * (by >> 1));
}

TEST(MotionEstimation, ZeroVectorBPictureChoosesByTheThreeCosts) {
    // Quality 0: forward reference = current, backward reference far off: forward (0, 0).
    // Then the reverse; then references straddling the picture: interpolated wins.
    Scene s(32, 32, PICTURE_B);
    use_real_kernels(search_zero_vector);
    // Flat pictures make the costs easy to follow: 105 against 110 or 100 costs 5 * 256 = 1280,
    // while the average of 100 and 110 is exactly 105 and costs 0. Each case has one prediction
    // that costs 0, so none turns intra although a flat block has no deviation.
    std::vector<uint8_t> low(size_t(s.w) * s.h, 100), high(size_t(s.w) * s.h, 110),
        mid(size_t(s.w) * s.h, 105);
    struct Case {
        const std::vector<uint8_t>* past;
        const std::vector<uint8_t>* future;
        uint32_t mode;
    };
    const Case cases[] = {{&mid, &high, MB_FORWARD},
                          {&high, &mid, MB_BACKWARD},
                          {&low, &high, MB_FORWARD | MB_BACKWARD}};
    s.cur = mid;
    for (const Case& c : cases) {
        s.set_reference(0, *c.past);
        s.set_reference(1, *c.future);
        s.estimate(4, 4);
        for (int i = 0; i < s.ctx.seq.mb_count; ++i) {
            EXPECT_EQ(s.ctx.mb_info[i].mode, c.mode);
            EXPECT_EQ(s.ctx.mb_info[i].forward_mv, (MotionVector{0, 0}));
            EXPECT_EQ(s.ctx.mb_info[i].backward_mv, (MotionVector{0, 0}));
        }
    }
}

TEST(MotionEstimation, BackwardOnlyNeverPredictsForward) {
    // Forward and interpolated would be perfect; only backward or intra may be chosen.
    struct Case {
        int backward;
        uint32_t mode;
    };
    // With the deviation of 100 set below, 600 - 100 = 500 stays backward and 5000 goes intra.
    const Case cases[] = {{0, MB_BACKWARD}, {600, MB_BACKWARD}, {5000, MB_INTRA}};
    for (const Case& c : cases) {
        Scene s(48, 32, PICTURE_B);
        use_script(s);
        s.ctx.pic.backward_only = 1;
        script.forward_cost.assign(size_t(s.ctx.seq.mb_count), 0);
        script.backward_cost.assign(size_t(s.ctx.seq.mb_count), c.backward);
        script.deviation.assign(size_t(s.ctx.seq.mb_count), 100);
        script.bidir_cost = 0;
        script.forward_pos = {2, 2, 0};
        script.backward_pos = {-4, 6, 0};
        EXPECT_EQ(s.estimate(), 0);
        EXPECT_EQ(script.forward_calls, 0);
        // Still null, so the interpolated cost was not even computed.
        EXPECT_EQ(script.bidir_a, nullptr);
        for (int i = 0; i < s.ctx.seq.mb_count; ++i) {
            const MacroblockInfo& r = s.ctx.mb_info[i];
            EXPECT_EQ(r.mode, c.mode) << c.backward;
            if (c.mode == MB_BACKWARD) {
                // The unused forward vector is cleared here, not left at its start value. The
                // intra case makes no such promise and is not checked.
                EXPECT_EQ(r.forward_mv, (MotionVector{0, 0}));
                EXPECT_EQ(r.backward_mv, (MotionVector{-4, 6}));
            }
        }
    }
}

TEST(MotionEstimation, BackwardOnlyWithRealSearch) {
    // A real picture pair: the past reference equals the current picture, the future one is
    // the same picture moved; still no forward or interpolated mode appears.
    Scene s(96, 64, PICTURE_B);
    use_real_kernels(search_predictive_diamond);
    s.ctx.motion.half_sample_search = 1;
    s.ctx.pic.backward_only = 1;
    const auto picture = smooth(s.w, s.h);
    std::vector<uint8_t> moved(picture.size());
    // Shifts the picture two samples to the left and wraps each row. The exact match of a block
    // then lies at x - 2, which the leftmost macroblocks do not have, so the checks also accept
    // intra and ask only for some backward ones.
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) moved[y * s.w + x] = picture[y * s.w + (x + 2) % s.w];
    s.set_reference(0, picture);
    s.set_reference(1, moved);
    s.cur = picture;
    s.estimate();
    int backward = 0;
    for (int i = 0; i < s.ctx.seq.mb_count; ++i) {
        const uint32_t mode = s.ctx.mb_info[i].mode;
        EXPECT_TRUE(mode == MB_BACKWARD || mode == MB_INTRA) << mode;
        backward += mode == MB_BACKWARD;
    }
    EXPECT_GT(backward, 0);
    // The past reference equals the current picture, so forward costs 0 and wins any tie.
    s.ctx.pic.backward_only = 0;  // the same picture otherwise predicts forward everywhere
    s.estimate();
    for (int i = 0; i < s.ctx.seq.mb_count; ++i) EXPECT_EQ(s.ctx.mb_info[i].mode, MB_FORWARD);
}

// Enhanced coding's global motion of P pictures over a sequence of pans: the first after an I
// picture searches the whole range (a pan beyond 32 samples), the next follows a fast pan near
// its last vector, and after a slow one the exhaustive pass turns to a pan the other way.
TEST(MotionEstimation, PPicturesGlobalMotionFollowsThePan) {
    // The margin has to exceed the largest displacement in the steps: window origins run from 48 -
    // 46 = 2 to 48 + 28 = 76, inside the 0 to 96 that the texture allows.
    constexpr int W = 352, H = 240, MARGIN = 48, RANGE = 64;
    Scene s(W, H, PICTURE_P);
    const BlockMatchDsp kept = kernels.match;
    block_match_init(&kernels.match, 0);
    g_strategy = search_predictive_diamond;
    s.ctx.seq.anchor_distance = 1;
    s.ctx.motion.enhanced = 1;
    s.ctx.motion.half_sample_search = 1;
    ASSERT_EQ(search_open(&s.ctx.motion, s.ctx.seq.mb_count, W, H), 0);
    // A blurred noise texture larger than the picture; each picture is a window of it.
    constexpr int BW = W + 2 * MARGIN, BH = H + 2 * MARGIN;
    // One row more than the texture, because the blur also reads the row below. On the right the
    // column index is clamped instead.
    const std::vector<uint8_t> noise = textured(BW, BH + 1, 3);
    std::vector<uint8_t> big(size_t(BW) * BH);
    for (int y = 0; y < BH; ++y)
        for (int x = 0; x < BW; ++x) {
            const int r = std::min(x + 1, BW - 1);
            const size_t at = size_t(y) * BW;
            big[at + x] = uint8_t(
                (noise[at + x] + noise[at + r] + noise[at + BW + x] + noise[at + BW + r] + 2) / 4);
        }
    // Cuts out the W x H picture whose corner is at (x0, y0) in the texture. Both must lie between
    // 0 and 2 * MARGIN.
    auto window = [&](int x0, int y0) {
        std::vector<uint8_t> out(size_t(W) * H);
        for (int y = 0; y < H; ++y)
            std::copy_n(&big[size_t(y0 + y) * BW + x0], W, &out[size_t(y) * W]);
        return out;
    };
    struct Step {
        int type, dx, dy;  // dx, dy: what the reference shows displaced from the current picture
    } steps[] = {{PICTURE_I, 0, 0}, {PICTURE_P, 40, 8}, {PICTURE_P, 46, 12},
                 {PICTURE_I, 0, 0}, {PICTURE_P, 12, 4}, {PICTURE_P, -28, 20}};
    s.cur = window(MARGIN, MARGIN);
    // All steps share one Scene, so each P picture starts from the global vector the step before
    // left behind; their order is part of the test.
    for (const Step& st : steps) {
        s.ctx.pic.picture_coding_type = st.type;
        // Moving the window by -dx puts the content of current sample x at x + dx in the
        // reference, so the global vector expected is +dx, in whole samples.
        s.set_reference(0, window(MARGIN - st.dx, MARGIN - st.dy));
        s.estimate(RANGE, RANGE);
        const GlobalVector& g = s.ctx.motion.anchor_global;
        if (st.type == PICTURE_I) {
            EXPECT_EQ(g.valid, 0);
            continue;
        }
        EXPECT_EQ(g.valid, 1);
        EXPECT_EQ(g.dx, st.dx) << st.dx << "," << st.dy;
        EXPECT_EQ(g.dy, st.dy) << st.dx << "," << st.dy;
    }
    kernels.match = kept;
}

// Type 4 is turned away before any record is touched: the mode keeps its start value and no search
// runs.
TEST(MotionEstimation, UnknownPictureTypeIsRejected) {
    Scene s(32, 16, 4);
    use_script(s);
    EXPECT_EQ(s.estimate(), -1);
    EXPECT_EQ(s.ctx.mb_info[0].mode, 0x55u);
    EXPECT_EQ(script.forward_calls + script.backward_calls, 0);
}

}  // namespace
