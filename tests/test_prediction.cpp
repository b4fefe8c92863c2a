// Tests of motion-compensated prediction: vector to phase and offset, chroma vectors, slot
// lookup, bidirectional averaging and the P-picture rule; plus the plain block kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

#include "engine/core/encoder_state.h"
#include "engine/dsp/kernels.h"
#include "engine/dsp/mc_kernels.h"
#include "engine/frames/frame_store.h"
#include "engine/frames/prediction.h"

using namespace qv;

namespace {

constexpr int W = 48, H = 48;  // 3 x 3 macroblocks; the middle one has room for any small vector
// The chroma planes are half the luma size both ways, so the middle macroblock's 8 x 8 chroma
// block starts at (8, 8), and a luma position is halved to reach it.
constexpr int CW = W / 2, CH = H / 2;
constexpr int MB_X = 16, MB_Y = 16;
constexpr int CENTRE = 4;  // record index of the middle macroblock
// Fill value of the prediction planes before a run. A sample that still holds it afterwards counts
// as not written, which is how the tests see that prediction stayed inside its own block.
constexpr uint8_t UNTOUCHED = 0xC3;

// Sample of a reference plane at a half-sample position (hx, hy) in half-sample units, from
// the definition: the rounded mean of the whole samples around it.
int sample_at(const uint8_t* plane, int stride, int hx, int hy) {
    // Rounding down, not towards zero, keeps x0 the left neighbour for negative positions too: hx
    // = -1 gives x0 = -1 and x1 = 0, and hx = 5 gives 2 and 3. For an even hx the two are equal.
    const int x0 = static_cast<int>(std::floor(hx / 2.0));
    const int y0 = static_cast<int>(std::floor(hy / 2.0));
    const int x1 = x0 + (hx - 2 * x0);
    const int y1 = y0 + (hy - 2 * y0);
    // Coordinates are not clamped to the plane, so the caller must choose vectors whose
    // surrounding samples lie inside it.
    auto s = [&](int x, int y) { return int(plane[y * stride + x]); };
    const bool fx = x1 != x0, fy = y1 != y0;
    // The sum of four is rounded once. Averaging two rounded pairs can differ: samples 0, 1, 0, 0
    // give 3 / 4 = 0 here, while pair means of 1 and 0 would give 1.
    if (fx && fy) return (s(x0, y0) + s(x1, y0) + s(x0, y1) + s(x1, y1) + 2) / 4;
    if (fx) return (s(x0, y0) + s(x1, y0) + 1) / 2;
    if (fy) return (s(x0, y0) + s(x0, y1) + 1) / 2;
    return s(x0, y0);
}

using SampleFn = std::function<int(int, int)>;

// Expected prediction of a block at (ox, oy) of a plane: one direction, or the rounded mean of
// two, each with a vector in half-sample units of that plane.
SampleFn one_direction(const uint8_t* plane, int stride, int ox, int oy, int vx, int vy) {
    // Capturing by value lets the function outlive this call, but of the plane it copies just the
    // pointer. Samples are read when the function is called, so the plane must still hold the
    // intended content then.
    return [=](int x, int y) {
        // Block positions are whole samples and are doubled before the vector is added. Column 3
        // of the middle macroblock with vx = 1 gives 2 * 19 + 1 = 39, halfway between samples 19
        // and 20.
        return sample_at(plane, stride, 2 * (ox + x) + vx, 2 * (oy + y) + vy);
    };
}
SampleFn two_directions(const uint8_t* pf, const uint8_t* pb, int stride, int ox, int oy, int fx,
                        int fy, int bx, int by) {
    const SampleFn f = one_direction(pf, stride, ox, oy, fx, fy);
    const SampleFn b = one_direction(pb, stride, ox, oy, bx, by);
    // Each direction has been rounded on its own before this second rounding, and that order has
    // to be kept for an exact match. Values 10 and 13 give 24 >> 1 = 12.
    return [=](int x, int y) { return (f(x, y) + b(x, y) + 1) >> 1; };
}

// Fixture that fills an Encoder by hand instead of opening the engine: random reference planes,
// half-sample planes derived from them, nine intra records and a prediction filled with UNTOUCHED.
// A test turns chosen records into predicted ones, runs predict_picture and compares the
// prediction planes.
class PredictionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = std::make_unique<Encoder>();
        // Has to run before build_half_sample_planes below, which is given its kernel from this
        // table.
        kernel_table_init(&ctx->kernels, 0, 0);
        // These sizes are set by hand and must agree with W and H: 48 / 16 = 3 macroblocks each
        // way, hence a count of 9 and nine records.
        ctx->seq.coded_width = W;
        ctx->seq.coded_height = H;
        ctx->seq.chroma_width = CW;
        ctx->seq.chroma_height = CH;
        ctx->seq.mb_width = W / 16;
        ctx->seq.mb_height = H / 16;
        ctx->seq.mb_count = 9;
        ctx->seq.anchor_distance = 3;
        ctx->motion.half_sample_search = 1;
        // A failure here ends SetUp. GoogleTest then skips the test body but still runs TearDown,
        // so frame_store_free can meet a partly allocated store.
        ASSERT_EQ(frame_store_alloc_planes(&ctx->frames, ctx->seq), 0);
        ASSERT_EQ(frame_store_alloc_reference_planes(&ctx->frames, ctx->seq), 0);
        FrameStore& fs = ctx->frames;
        // The fixed seed gives the same planes on each run, so a failing position can be
        // reproduced.
        std::mt19937 rng(42);
        // The list copies the PlaneSet structs, but their pointers still lead into the frame
        // store, so the writes reach the real reference planes.
        for (const PlaneSet& ref : {fs.older_reference, fs.newer_reference}) {
            for (int i = 0; i < W * H; ++i) ref.y[i] = uint8_t(rng());
            for (int i = 0; i < CW * CH; ++i) ref.cb[i] = uint8_t(rng());
            for (int i = 0; i < CW * CH; ++i) ref.cr[i] = uint8_t(rng());
        }
        // The half-sample planes are computed from the reference samples, so the random fill must
        // be finished first. Slot 0 is built from the older reference and slot 1 from the newer
        // one.
        build_half_sample_planes(&ctx->frames, ctx->seq, ctx->kernels.half_sample,
                                 ctx->motion.half_sample_search, 0, fs.older_reference);
        build_half_sample_planes(&ctx->frames, ctx->seq, ctx->kernels.half_sample,
                                 ctx->motion.half_sample_search, 1, fs.newer_reference);
        reset_prediction();
        records.assign(9, MacroblockInfo{});
        // Intra records are left out of prediction, so a test sees output just for the macroblocks
        // whose mode it changes.
        for (auto& r : records) r.mode = MB_INTRA;
        // The context borrows the vector's storage. Resizing or reassigning records after this
        // point could leave mb_info dangling, so the tests edit entries in place.
        ctx->mb_info = records.data();
    }
    void TearDown() override { frame_store_free(&ctx->frames); }

    void reset_prediction() {
        const PlaneSet& p = ctx->frames.prediction;
        // One memset per plane relies on rows lying back to back with a stride equal to the plane
        // width, as do the index sums in the checks below.
        std::memset(p.y, UNTOUCHED, W * H);
        std::memset(p.cb, UNTOUCHED, CW * CH);
        std::memset(p.cr, UNTOUCHED, CW * CH);
    }

    // The prediction of the middle macroblock against a per-sample expectation.
    void expect_centre(const SampleFn& expected_luma, const SampleFn& expected_cb,
                       const SampleFn& expected_cr) {
        const PlaneSet& p = ctx->frames.prediction;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(p.y[(MB_Y + y) * W + MB_X + x], expected_luma(x, y)) << x << "," << y;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                // Chroma uses the halved origin and its own stride: block sample (0, 0) is at 8 *
                // 24 + 8 = 200.
                const int i = (MB_Y / 2 + y) * CW + MB_X / 2 + x;
                ASSERT_EQ(p.cb[i], expected_cb(x, y)) << "cb " << x << "," << y;
                ASSERT_EQ(p.cr[i], expected_cr(x, y)) << "cr " << x << "," << y;
            }
        }
    }

    // Every sample outside the middle macroblock keeps its old value.
    void expect_rest_untouched() {
        const PlaneSet& p = ctx->frames.prediction;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool inside = x >= MB_X && x < MB_X + 16 && y >= MB_Y && y < MB_Y + 16;
                if (inside) continue;
                ASSERT_EQ(p.y[y * W + x], UNTOUCHED) << x << "," << y;
            }
        for (int y = 0; y < CH; ++y)
            for (int x = 0; x < CW; ++x) {
                const bool inside =
                    x >= MB_X / 2 && x < MB_X / 2 + 8 && y >= MB_Y / 2 && y < MB_Y / 2 + 8;
                if (inside) continue;
                ASSERT_EQ(p.cb[y * CW + x], UNTOUCHED) << x << "," << y;
                ASSERT_EQ(p.cr[y * CW + x], UNTOUCHED) << x << "," << y;
            }
    }

    std::unique_ptr<Encoder> ctx;
    std::vector<MacroblockInfo> records;
};

// The halves are cut towards zero, not rounded down: -3 gives -1 and -1 gives 0. Chroma can
// therefore sit on a whole sample while luma is at a half position, and the other way round for
// (2, -4).
struct VectorCase {
    int vx, vy;  // luminance vector, half-sample units
    int cx, cy;  // the chroma vector it must give (truncated halves)
};

TEST_F(PredictionTest, ForwardVectorsSelectPhaseAndOffset) {
    const VectorCase cases[] = {
        {0, 0, 0, 0},     {1, 0, 0, 0}, {-1, 0, 0, 0},  {3, -3, 1, -1}, {-2, 2, -1, 1},
        {-3, -3, -1, -1}, {5, 1, 2, 0}, {-7, 6, -3, 3}, {0, -1, 0, 0},  {2, -4, 1, -2},
    };
    const PlaneSet r = ctx->frames.older_reference;
    ctx->pic.picture_coding_type = PICTURE_P;
    records[CENTRE].mode = MB_FORWARD;
    for (const VectorCase& k : cases) {
        SCOPED_TRACE(testing::Message() << "vector (" << k.vx << "," << k.vy << ")");
        // Restoring the fill value keeps samples written for the previous vector from passing as
        // the result of this one.
        reset_prediction();
        records[CENTRE].forward_mv = {k.vx, k.vy};
        predict_picture(ctx->frames, ctx->seq, ctx->pic, ctx->kernels.mc, ctx->mb_info);
        expect_centre(one_direction(r.y, W, MB_X, MB_Y, k.vx, k.vy),
                      one_direction(r.cb, CW, MB_X / 2, MB_Y / 2, k.cx, k.cy),
                      one_direction(r.cr, CW, MB_X / 2, MB_Y / 2, k.cx, k.cy));
        expect_rest_untouched();
    }
}

// Compares against formulas written out in place rather than through sample_at, so a mistake in
// that helper cannot hide the same mistake in the prediction.
TEST_F(PredictionTest, StatedSampleFormulas) {
    // (1, 0): mean of the sample and its right neighbour; (-1, 0): of its left neighbour and
    // itself; (3, -3): chroma (1, -1), mean of the four around (x + 0.5, y - 0.5).
    const PlaneSet r = ctx->frames.older_reference;
    ctx->pic.picture_coding_type = PICTURE_P;
    records[CENTRE].mode = MB_FORWARD;
    // Coordinates are relative to the middle macroblock and may be negative: s(-1, 0) reads column
    // 15, which belongs to the left neighbour.
    auto s = [&](int x, int y) { return int(r.y[(MB_Y + y) * W + MB_X + x]); };
    auto cb = [&](int x, int y) { return int(r.cb[(MB_Y / 2 + y) * CW + MB_X / 2 + x]); };
    const PlaneSet& p = ctx->frames.prediction;

    records[CENTRE].forward_mv = {1, 0};
    predict_picture(ctx->frames, ctx->seq, ctx->pic, ctx->kernels.mc, ctx->mb_info);
    EXPECT_EQ(p.y[MB_Y * W + MB_X + 3], (s(3, 0) + s(4, 0) + 1) >> 1);
    EXPECT_EQ(p.cb[(MB_Y / 2) * CW + MB_X / 2], cb(0, 0));

    records[CENTRE].forward_mv = {-1, 0};
    predict_picture(ctx->frames, ctx->seq, ctx->pic, ctx->kernels.mc, ctx->mb_info);
    EXPECT_EQ(p.y[MB_Y * W + MB_X], (s(-1, 0) + s(0, 0) + 1) >> 1);
    // Half of -1 is cut to 0, so chroma is a plain copy. Rounding down would give -1 and blend in
    // the left neighbour.
    EXPECT_EQ(p.cb[(MB_Y / 2) * CW + MB_X / 2], cb(0, 0));

    records[CENTRE].forward_mv = {3, -3};
    predict_picture(ctx->frames, ctx->seq, ctx->pic, ctx->kernels.mc, ctx->mb_info);
    // Checks block sample (1, 2): in half samples 2 * 1 + 1 = 3 and 2 * 2 - 1 = 3, so columns 1
    // and 2 of rows 1 and 2 are averaged.
    EXPECT_EQ(p.cb[(MB_Y / 2 + 2) * CW + MB_X / 2 + 1],
              (cb(1, 1) + cb(2, 1) + cb(1, 2) + cb(2, 2) + 2) >> 2);

    records[CENTRE].forward_mv = {-2, 2};
    predict_picture(ctx->frames, ctx->seq, ctx->pic, ctx->kernels.mc, ctx->mb_info);
    EXPECT_EQ(p.cb[(MB_Y / 2) * CW + MB_X / 2],
              (cb(-1, 0) + cb(0, 0) + cb(-1, 1) + cb(0, 1) + 2) >> 2);
}

// The levels 10 and 13 have an odd sum, so a mean rounded up gives 12 and a truncated one 11. The
// half-sample planes from SetUp are not rebuilt after the memsets, so this test depends on the
// vectors keeping their initial MacroblockInfo{} values.
TEST_F(PredictionTest, InterpolatedMacroblockAveragesBothDirections) {
    FrameStore& fs = ctx->frames;
    std::memset(fs.older_reference.y, 10, W * H);
    std::memset(fs.older_reference.cb, 10, CW * CH);
    std::memset(fs.older_reference.cr, 10, CW * CH);
    std::memset(fs.newer_reference.y, 13, W * H);
    std::memset(fs.newer_reference.cb, 13, CW * CH);
    std::memset(fs.newer_reference.cr, 13, CW * CH);
    ctx->pic.picture_coding_type = PICTURE_B;
    records[CENTRE].mode = MB_FORWARD | MB_BACKWARD;
    predict_picture(ctx->frames, ctx->seq, ctx->pic, ctx->kernels.mc, ctx->mb_info);
    auto twelve = [](int, int) { return 12; };
    expect_centre(twelve, twelve, twelve);
    expect_rest_untouched();
}

TEST_F(PredictionTest, InterpolatedRandomSamplesRoundTheMeanUp) {
    const PlaneSet f = ctx->frames.older_reference, b = ctx->frames.newer_reference;
    ctx->pic.picture_coding_type = PICTURE_B;
    // MB_PATTERN is added to show that this flag does not disturb the choice of directions.
    records[CENTRE].mode = MB_FORWARD | MB_BACKWARD | MB_PATTERN;
    records[CENTRE].forward_mv = {1, 1};
    records[CENTRE].backward_mv = {-3, 2};
    predict_picture(ctx->frames, ctx->seq, ctx->pic, ctx->kernels.mc, ctx->mb_info);
    expect_centre(two_directions(f.y, b.y, W, MB_X, MB_Y, 1, 1, -3, 2),
                  two_directions(f.cb, b.cb, CW, MB_X / 2, MB_Y / 2, 0, 0, -1, 1),
                  two_directions(f.cr, b.cr, CW, MB_X / 2, MB_Y / 2, 0, 0, -1, 1));
}

TEST_F(PredictionTest, BackwardOnlyCopiesFromTheNewerReference) {
    const PlaneSet b = ctx->frames.newer_reference;
    ctx->pic.picture_coding_type = PICTURE_B;
    records[CENTRE].mode = MB_BACKWARD;
    // Nonzero on purpose, so that any use of the forward vector would shift the result.
    records[CENTRE].forward_mv = {7, -5};  // ignored
    records[CENTRE].backward_mv = {0, 0};
    predict_picture(ctx->frames, ctx->seq, ctx->pic, ctx->kernels.mc, ctx->mb_info);
    expect_centre([&](int x, int y) { return int(b.y[(MB_Y + y) * W + MB_X + x]); },
                  [&](int x, int y) { return int(b.cb[(MB_Y / 2 + y) * CW + MB_X / 2 + x]); },
                  [&](int x, int y) { return int(b.cr[(MB_Y / 2 + y) * CW + MB_X / 2 + x]); });
    expect_rest_untouched();
}

TEST_F(PredictionTest, SlotsAreFoundByTheirReferencePlane) {
    // With the slots exchanged, forward still reads the older and backward the newer reference.
    swap_reference_slots(&ctx->frames);
    // Read after the exchange, so f and b are the planes the store now names older and newer.
    const PlaneSet f = ctx->frames.older_reference, b = ctx->frames.newer_reference;
    ctx->pic.picture_coding_type = PICTURE_B;
    records[CENTRE].mode = MB_FORWARD | MB_BACKWARD;
    // Both luma vectors are whole samples while their chroma halves are not, so one case covers
    // copying and interpolation.
    records[CENTRE].forward_mv = {2, 0};
    records[CENTRE].backward_mv = {0, -2};
    predict_picture(ctx->frames, ctx->seq, ctx->pic, ctx->kernels.mc, ctx->mb_info);
    // Chroma vectors (1, 0) and (0, -1).
    expect_centre(two_directions(f.y, b.y, W, MB_X, MB_Y, 2, 0, 0, -2),
                  two_directions(f.cb, b.cb, CW, MB_X / 2, MB_Y / 2, 1, 0, 0, -1),
                  two_directions(f.cr, b.cr, CW, MB_X / 2, MB_Y / 2, 1, 0, 0, -1));
}

// In a P picture a macroblock that is not intra is predicted from the older reference with its
// forward_mv, even when its mode lacks MB_FORWARD.
TEST_F(PredictionTest, PPictureMacroblockWithoutForwardFlagIsStillPredicted) {
    const PlaneSet f = ctx->frames.older_reference;
    ctx->pic.picture_coding_type = PICTURE_P;
    records[CENTRE].mode = MB_PATTERN;
    // Two half samples down is one whole luma row, hence the y + 1 in the luma expectation.
    records[CENTRE].forward_mv = {0, 2};
    predict_picture(ctx->frames, ctx->seq, ctx->pic, ctx->kernels.mc, ctx->mb_info);
    // Chroma vector (0, 1): a vertical half-sample position.
    expect_centre([&](int x, int y) { return int(f.y[(MB_Y + y + 1) * W + MB_X + x]); },
                  one_direction(f.cb, CW, MB_X / 2, MB_Y / 2, 0, 1),
                  one_direction(f.cr, CW, MB_X / 2, MB_Y / 2, 0, 1));
    expect_rest_untouched();
}

// The fallback of P pictures does not apply to B pictures: without a direction flag nothing is
// written.
TEST_F(PredictionTest, BPictureMacroblockWithoutDirectionIsLeftAlone) {
    ctx->pic.picture_coding_type = PICTURE_B;
    records[CENTRE].mode = MB_PATTERN;
    predict_picture(ctx->frames, ctx->seq, ctx->pic, ctx->kernels.mc, ctx->mb_info);
    const PlaneSet& p = ctx->frames.prediction;
    EXPECT_EQ(p.y[MB_Y * W + MB_X], UNTOUCHED);
    EXPECT_EQ(p.cb[(MB_Y / 2) * CW + MB_X / 2], UNTOUCHED);
}

TEST_F(PredictionTest, EveryMacroblockInRasterOrder) {
    // Each macroblock's record carries its own vector; the whole picture must come out right.
    const PlaneSet f = ctx->frames.older_reference;
    ctx->pic.picture_coding_type = PICTURE_P;
    for (int i = 0; i < 9; ++i) {
        records[i].mode = MB_FORWARD;
        const int col = i % 3, row = i / 3;
        // Vectors that stay inside the picture: towards the centre by up to 3 half samples.
        records[i].forward_mv = {(1 - col) * (i % 4), (1 - row) * ((i + 1) % 4)};
    }
    predict_picture(ctx->frames, ctx->seq, ctx->pic, ctx->kernels.mc, ctx->mb_info);
    const PlaneSet& p = ctx->frames.prediction;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Finds the record that covers a sample: (40, 20) gives 1 * 3 + 2 = 5.
            const MotionVector mv = records[(y / 16) * 3 + x / 16].forward_mv;
            ASSERT_EQ(p.y[y * W + x], sample_at(f.y, W, 2 * x + mv.x, 2 * y + mv.y))
                << x << "," << y;
        }
}

// ---------------------------------------------------------------------------------------------
// Block kernels

TEST(BlockKernels, CopyAndAverageTouchOnlyTheirBlock) {
    struct Case {
        BlockCopyFn fn;
        int size;
        bool average;
    };
    const Case cases[] = {{copy_8x8_c, 8, false},
                          {avg_8x8_c, 8, true},
                          {copy_16x16_c, 16, false},
                          {avg_16x16_c, 16, true}};
    constexpr int STRIDE = 40;
    for (const Case& k : cases) {
        // The seed differs per kernel (8, 9, 16, 17), so the four cases run on different samples.
        std::mt19937 rng(k.size + k.average);
        std::vector<uint8_t> src(STRIDE * 20), dst(STRIDE * 20);
        for (auto& v : src) v = uint8_t(rng());
        for (auto& v : dst) v = uint8_t(rng());
        const std::vector<uint8_t> old = dst;
        // Starting one row down and three columns in leaves a margin on all four sides, even for
        // 16 x 16: rows 1 to 16 of 20 and columns 3 to 18 of 40.
        k.fn(src.data() + STRIDE + 3, dst.data() + STRIDE + 3, STRIDE);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < STRIDE; ++x) {
                const int i = y * STRIDE + x;
                const bool inside = y >= 1 && y < 1 + k.size && x >= 3 && x < 3 + k.size;
                // The averaging kernels use the destination as their second operand, so the
                // expectation needs the copy taken before the call.
                const int expected =
                    !inside ? old[i] : (k.average ? (src[i] + old[i] + 1) / 2 : src[i]);
                ASSERT_EQ(dst[i], expected) << k.size << " " << k.average << " " << x << "," << y;
            }
    }
}

}  // namespace
