// Rate control: opening figures, targets, quantisers, VBV delay, stuffing and 64-bit shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/bitstream/bit_writer.h"
#include "engine/dsp/block_variance.h"
#include "engine/ratecontrol/rate_control.h"

using namespace qv;

namespace {

// What rate control reads and writes: the sequence values, the picture values, its state, the
// macroblock records, a picture of mid-grey luminance and an output buffer of its own.
struct RateControlRecords {
    SequenceParameters seq;
    PictureParameters pic;
    RateControlState rc;
    BitWriter bit_writer;
    MacroblockInfo* mb_info = nullptr;
};

struct Rig {
    std::unique_ptr<RateControlRecords> records = std::make_unique<RateControlRecords>();
    std::vector<uint8_t> out;
    std::vector<MacroblockInfo> mbs;
    std::vector<uint8_t> luma;

    Rig(double bit_rate, double frame_rate, int mb_columns, int mb_rows,
        size_t out_bytes = 1 << 20) {
        RateControlRecords& c = *records;
        c.seq.bit_rate = bit_rate;
        c.seq.frame_rate = frame_rate;
        c.seq.vbv_buffer_size = 112;
        c.seq.mb_width = mb_columns;
        c.seq.mb_height = mb_rows;
        c.seq.coded_width = 16 * mb_columns;
        c.seq.coded_height = 16 * mb_rows;
        c.seq.mb_count = mb_columns * mb_rows;
        mbs.assign(c.seq.mb_count, MacroblockInfo{});
        c.mb_info = mbs.data();
        luma.assign(static_cast<size_t>(c.seq.coded_width) * c.seq.coded_height, 128);
        out.assign(out_bytes, 0xAA);
        bit_writer_init(&c.bit_writer, out.data(), static_cast<int32_t>(out.size()));
        rc_open(&c.rc, c.seq);
    }
    RateControlRecords* operator->() { return records.get(); }

    // Appends n data bits (a pattern with ones, so stuffing is told apart from them).
    void write_bits(int64_t n) {
        for (; n >= 32; n -= 32) put_bits(&records->bit_writer, 0x5A5A5A5Au, 32);
        if (n > 0) put_bits(&records->bit_writer, (1u << n) - 1, static_cast<int>(n));
    }
    uint64_t position() const { return bit_position(&records->bit_writer); }

    void start_gop(int p_count, int b_count) {
        rc_start_gop(&records->rc, records->seq, p_count, b_count, 2 * (p_count + b_count + 1));
    }
    void start_picture(int type) {
        records->pic.picture_coding_type = type;
        rc_start_picture(&records->rc, records->seq, records->pic, position(), luma.data(),
                         records->mb_info, min_variance_16x16_c);
    }
    int picture_header() { return rc_picture_header(&records->rc, records->seq, position(), 0); }
    int quantiser(int n) {
        return rc_macroblock_quantiser(&records->rc, records->seq, position(),
                                       records->mb_info[n].activity, n);
    }
    void done(int q) { rc_macroblock_done(&records->rc, q); }
    // The stuffing rate control asks for, written as the picture coder writes it, then the end.
    void end_picture() {
        BitWriter* w = &records->bit_writer;
        const Stuffing stuffing = rc_stuffing(&records->rc, position());
        if (stuffing.owed) {
            byte_align(w);
            for (int64_t i = 0; i < stuffing.words; ++i) put_bits(w, 0, 32);
            byte_align(w);
        }
        rc_end_picture(&records->rc, records->seq, records->pic, position());
    }
    // Every macroblock quantised and done at its quantiser, as the picture coder would.
    void code_macroblocks() {
        for (int n = 0; n < records->seq.mb_count; ++n) done(quantiser(n));
    }
    // Fills the luminance of macroblock n with vertical stripes 0/255 (all four blocks).
    void stripe_macroblock(int n) {
        const int width = records->seq.coded_width;
        const int columns = width / 16;
        uint8_t* p = luma.data() + (n / columns) * 16 * width + (n % columns) * 16;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) p[y * width + x] = (x & 1) ? 255 : 0;
    }
};

// 64 * sum p^2 - (sum p)^2 of a block of alternate 0/255 columns.
constexpr double STRIPED_VARIANCE = 64.0 * 32 * 255 * 255 - (32.0 * 255) * (32.0 * 255);

TEST(RateControl, OpeningFiguresAtFourMegabitsAndTwentyFivePictures) {
    Rig rig(4000000, 25, 22, 18);
    const RateControlModel& m = rig->rc.model;
    EXPECT_EQ(m.reaction, 320000);
    EXPECT_EQ(m.fullness_i, 51613);  // round(103225.8) = 103226, halved
    EXPECT_EQ(m.fullness_p, 51613);
    EXPECT_EQ(m.fullness_b, 72258);  // round(51613 * 1.399999976)
    EXPECT_EQ(m.complexity_i, 5565217);
    EXPECT_EQ(m.complexity_p, 2086957);
    EXPECT_EQ(m.complexity_b, 1460870);
    EXPECT_DOUBLE_EQ(m.average_activity, 400);
    const RateControlState& rc = rig->rc;
    EXPECT_EQ(rc.weight_i, 0.699999988079071044921875);
    EXPECT_EQ(rc.weight_p, 1.0);
    EXPECT_EQ(rc.weight_b, 1.39999997615814208984375);
    EXPECT_EQ(rc.picture_floor, 20000);
    EXPECT_DOUBLE_EQ(rc.vbv_ticks, 41287.68);
    EXPECT_EQ(rc.max_picture_bits, 999999999);
    EXPECT_EQ(rc.min_picture_bits, 0);
}

TEST(RateControl, FirstPictureTargetAndInitialQuantiser) {
    Rig rig(4000000, 25, 22, 18);
    rig.start_gop(4, 10);
    EXPECT_EQ(rig->rc.gop_remaining, 2400000);
    EXPECT_EQ(rig->rc.count_i, 1);
    EXPECT_EQ(rig->rc.count_p, 4);
    EXPECT_EQ(rig->rc.count_b, 10);
    rig.start_picture(PICTURE_I);
    // 2400000 / (0.7*4*X_P/X_I + 0.5*10*X_B/X_I + 1) = 2400000 / 3.3625008
    EXPECT_EQ(rig->rc.target, 713754);
    EXPECT_EQ(rig->rc.fullness, 51613);
    EXPECT_EQ(rc_initial_quantiser(&rig->rc), 10);  // 2 * round(51613 * 31 / 320000)
    EXPECT_EQ(rig->rc.last_quantiser, 10);
}

TEST(RateControl, FirstPictureVbvDelayAndBounds) {
    Rig rig(4000000, 25, 22, 18);
    rig.start_gop(4, 10);
    rig.start_picture(PICTURE_I);
    rig.write_bits(168);  // headers before the picture start code
    put_start_code(&rig->bit_writer, 0x00000100);
    ASSERT_EQ(rig.position(), 200u);
    // 7/8 of 112 * 16384 bits take 36126.72 ticks; the 200 bits before it take 4.5.
    EXPECT_EQ(rig.picture_header(), 36122);
    EXPECT_DOUBLE_EQ(rig->rc.decode_time, 36126.72);
    // 8 * floor((320000 + 7 + 4e6 * (36122 - 41287.68) / 90000) / 8)
    EXPECT_EQ(rig->rc.min_picture_bits, 90416);
    // 8 * floor((1605632 - 200) / 8) - 100
    EXPECT_EQ(rig->rc.max_picture_bits, 1605332);
}

TEST(RateControl, LaterPicturesAdvanceTheDecodingTimeByOnePeriod) {
    Rig rig(4000000, 25, 22, 18);
    rig.start_gop(4, 10);
    rig.start_picture(PICTURE_I);
    rig.picture_header();  // position 0: D = 36126.72
    rig.write_bits(500000);
    rig.start_picture(PICTURE_B);
    EXPECT_EQ(rig.picture_header(), 28476);  // 36126.72 + 3600 - 11250
    rig.write_bits(4000000);
    rig.start_picture(PICTURE_B);
    EXPECT_EQ(rig.picture_header(), 0);  // behind the schedule: limited to 0
}

// With repeated fields the budget, the targets and the decoding times count fields: a GOP of
// four film frames (3, 2, 3 and 2 fields) has five frame periods of bits, a three-field picture
// gets half as much again as a two-field one in the same state, and the next decoding comes
// three fields later.
TEST(RateControl, RepeatedFieldsCountInBudgetTargetsAndDecodingTimes) {
    Rig rig(4000000, 30000.0 / 1001, 22, 18);
    rig->seq.pulldown = 1;
    rc_open(&rig->rc, rig->seq);
    rc_start_gop(&rig->rc, rig->seq, 1, 2, 10);
    EXPECT_EQ(rig->rc.gop_remaining, 667333);  // 5 periods: round(5 * 4e6 * 1001 / 30000)
    const RateControlState before = rig->rc;
    rig->pic.display_fields = 2;
    rig.start_picture(PICTURE_I);
    const double two = rig->rc.target;
    rig->rc = before;
    rig->pic.display_fields = 3;
    rig->pic.decode_interval_fields = 3;
    rig.start_picture(PICTURE_I);
    EXPECT_NEAR(rig->rc.target, 1.5 * two, 1.0);
    rig.picture_header();
    const double first = rig->rc.decode_time;
    rig->pic.display_fields = 2;
    rig.start_picture(PICTURE_P);
    rig.picture_header();
    EXPECT_NEAR(rig->rc.decode_time - first, 1.5 * 90000 * 1001 / 30000, 1e-6);
}

TEST(RateControl, SmallPictureIsStuffedUpToTheBoundInWholeWords) {
    Rig rig(4000000, 25, 22, 18);
    rig.start_gop(4, 10);
    rig.start_picture(PICTURE_I);
    rig.write_bits(168);
    put_start_code(&rig->bit_writer, 0x00000100);
    rig.picture_header();
    ASSERT_EQ(rig->rc.min_picture_bits, 90416);
    rig.write_bits(1003);  // 1203 bits in all
    rig.code_macroblocks();
    rig.end_picture();
    // Aligned to 1208, then ceil((90416 - 1203) / 32) = 2788 zero words.
    EXPECT_EQ(rig->rc.picture_bits, 1208 + 2788 * 32);
    EXPECT_GE(rig->rc.picture_bits, rig->rc.min_picture_bits);
    EXPECT_LT(rig->rc.picture_bits, rig->rc.min_picture_bits + 32 + 8);
    EXPECT_EQ(rig.position() % 8, 0u);
    const uint8_t* data = nullptr;
    size_t length = 0;
    take_output(&rig->bit_writer, &data, &length);
    ASSERT_EQ(length, (1208 + 2788 * 32) / 8u);
    EXPECT_EQ(data[150] & 0x1F, 0);  // the 5 alignment bits
    for (size_t i = 151; i < length; ++i) ASSERT_EQ(data[i], 0) << i;
}

TEST(RateControl, PictureAboveTheBoundGetsNoStuffing) {
    Rig rig(4000000, 25, 22, 18);
    rig.start_gop(4, 10);
    rig.start_picture(PICTURE_I);
    rig.picture_header();
    const int64_t size = static_cast<int64_t>(rig->rc.min_picture_bits) + 5;
    rig.write_bits(size);
    rig.code_macroblocks();
    rig.end_picture();
    EXPECT_EQ(rig->rc.picture_bits, size);
    EXPECT_EQ(rig.position(), static_cast<uint64_t>(size));  // not even aligned
}

TEST(RateControl, EndOfPictureUpdatesTheModelOfItsType) {
    Rig rig(4000000, 25, 22, 18);
    rig.start_gop(4, 10);
    rig.start_picture(PICTURE_P);
    const int32_t target = rig->rc.target;
    const int32_t fullness = rig->rc.fullness;
    rig.write_bits(300000);
    for (int n = 0; n < rig->seq.mb_count; ++n) {
        rig->mb_info[n].activity = 1.0 + n % 3;  // mean 2
        rig.quantiser(n);
        rig.done(20);
    }
    rig.end_picture();
    const RateControlModel& m = rig->rc.model;
    EXPECT_EQ(rig->rc.gop_remaining, 2400000 - 300000);
    EXPECT_EQ(m.complexity_p, 300000 * 10);  // bits times the average quantiser_scale_code
    EXPECT_EQ(m.fullness_p, fullness + 300000 - target);
    EXPECT_EQ(rig->rc.count_p, 3);
    EXPECT_DOUBLE_EQ(m.average_activity, 2.0);
    EXPECT_EQ(m.complexity_i, 5565217);  // other types untouched
    EXPECT_EQ(rig->rc.count_i, 1);
}

TEST(RateControl, TargetFallsBackToTheFloorWhenTheBudgetIsSpent) {
    Rig rig(4000000, 25, 22, 18);
    rig.start_gop(4, 10);
    rig->rc.gop_remaining = -1000;
    rig.start_picture(PICTURE_B);
    EXPECT_EQ(rig->rc.target, 20000);
    // A lone I picture takes the whole budget: T = R.
    rig.start_gop(0, 0);
    rig->rc.gop_remaining = 160000;
    rig.start_picture(PICTURE_I);
    EXPECT_EQ(rig->rc.target, 160000);
    rig->rc.gop_remaining = 5000;  // ... unless that is less than the floor
    rig.start_picture(PICTURE_I);
    EXPECT_EQ(rig->rc.target, 20000);
    rig->rc.gop_remaining = 5000;  // a target below R is kept, however small
    rig.start_picture(PICTURE_B);
    EXPECT_GT(rig->rc.target, 0);
    EXPECT_LT(rig->rc.target, 5000);
}

TEST(RateControl, SceneChangeBoostsThePTarget) {
    struct Case {
        int intra_percent;
        int factor;
    } cases[] = {{0, 1}, {5, 2}, {29, 2}, {30, 3}, {49, 3}, {50, 4}, {100, 4}};
    int32_t base = 0;
    for (const Case& c : cases) {
        Rig rig(4000000, 25, 22, 18);
        rig.start_gop(4, 10);
        rig->pic.intra_mb_percent = c.intra_percent;
        rig.start_picture(PICTURE_P);
        if (c.factor == 1) base = rig->rc.target;
        ASSERT_GT(base, 0);
        EXPECT_EQ(rig->rc.target, c.factor * base) << c.intra_percent;
    }
    Rig rig(4000000, 25, 22, 18);
    rig.start_gop(4, 10);
    rig->pic.intra_mb_percent = 60;
    rig.start_picture(PICTURE_B);  // B pictures are never boosted
    const int32_t b_target = rig->rc.target;
    rig->pic.intra_mb_percent = 0;
    rig.start_picture(PICTURE_B);
    EXPECT_EQ(rig->rc.target, b_target);
}

TEST(RateControl, QuantiserHysteresis) {
    // With activity equal to the average, q = 2 * round(d * 31 / 320000).
    struct Case {
        int32_t fullness;
        int previous;
        int expected;
    } cases[] = {
        {30968, 8, 6},      // computed 6: below 8, never pulled
        {30968, 4, 6},      //
        {103226, 24, 24},   // computed 20, within 4 of 24
        {103226, 16, 16},   //
        {103226, 14, 20},   // 6 away: kept
        {103226, 26, 20},   //
        {41291, 12, 12},    // computed 8 is pulled
        {0, 10, 4},         // computed below the limit: 4
        {2000000, 58, 58},  // limited to 62, then pulled to 58
        {2000000, 56, 62},  //
    };
    for (const Case& c : cases) {
        Rig rig(4000000, 25, 22, 18);
        rig.start_gop(4, 10);
        rig.start_picture(PICTURE_I);
        rig->rc.fullness = c.fullness;
        rig->rc.target = 0;
        rig->mb_info[0].activity = rig->rc.model.average_activity;
        rig.done(c.previous);
        EXPECT_EQ(rig.quantiser(0), c.expected)
            << "fullness " << c.fullness << " after " << c.previous;
    }
}

TEST(RateControl, ActivityModulatesTheQuantiser) {
    Rig rig(4000000, 25, 22, 18);
    rig.start_gop(4, 10);
    rig.start_picture(PICTURE_I);
    rig->rc.fullness = 103226;  // Q = 10.00002
    rig->rc.target = 0;
    rig.done(62);
    const double a = rig->rc.model.average_activity;
    rig->mb_info[0].activity = 4 * a;  // (8 + 1) / (4 + 2) = 1.5 -> 30
    EXPECT_EQ(rig.quantiser(0), 30);
    rig->mb_info[1].activity = a / 4;  // (0.5 + 1) / (0.25 + 2) = 2/3 -> 2 * round(6.67) = 14
    EXPECT_EQ(rig.quantiser(1), 14);
    EXPECT_DOUBLE_EQ(rig->rc.activity_sum, 4.25 * a);
}

TEST(RateControl, GopBudgetCarriesADeficitButNotASurplus) {
    Rig rig(4000000, 25, 22, 18);
    rig->rc.gop_remaining = -50000;
    rig.start_gop(4, 10);
    EXPECT_EQ(rig->rc.gop_remaining, 2350000);
    rig->rc.gop_remaining = 70000;
    rig.start_gop(4, 10);
    EXPECT_EQ(rig->rc.gop_remaining, 2400000);

    // Through coded pictures: one-picture GOPs of 160000 bits.
    rig.start_gop(0, 0);
    EXPECT_EQ(rig->rc.gop_remaining, 160000);
    rig.start_picture(PICTURE_I);
    rig.write_bits(200000);
    rig.code_macroblocks();
    rig.end_picture();
    EXPECT_EQ(rig->rc.gop_remaining, -40000);
    rig.start_gop(0, 0);
    EXPECT_EQ(rig->rc.gop_remaining, 120000);
    rig.start_picture(PICTURE_I);
    rig.write_bits(100000);
    rig.code_macroblocks();
    rig.end_picture();
    EXPECT_EQ(rig->rc.gop_remaining, 20000);
    rig.start_gop(0, 0);
    EXPECT_EQ(rig->rc.gop_remaining, 160000);
}

TEST(RateControl, GopStartClearsNegativeFullness) {
    Rig rig(4000000, 25, 22, 18);
    rig->rc.model.fullness_i = -7;
    rig->rc.model.fullness_p = -1;
    rig->rc.model.fullness_b = 12;
    rig.start_gop(4, 10);
    EXPECT_EQ(rig->rc.model.fullness_i, 0);
    EXPECT_EQ(rig->rc.model.fullness_p, 0);
    EXPECT_EQ(rig->rc.model.fullness_b, 12);
}

TEST(RateControl, BlockVarianceIsSixtyFourSumOfSquaresMinusSquaredSum) {
    std::vector<uint8_t> block(16 * 8, 77);
    EXPECT_EQ(block_variance_8x8_c(block.data(), 16), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) block[y * 16 + x] = (x & 1) ? 255 : 0;
    block[8] = 200;  // outside the block: ignored
    EXPECT_EQ(block_variance_8x8_c(block.data(), 16), static_cast<int64_t>(STRIPED_VARIANCE));
    std::vector<uint8_t> single(64, 0);
    single[27] = 255;
    EXPECT_EQ(block_variance_8x8_c(single.data(), 8), 63 * 255 * 255);
}

TEST(RateControl, ActivityTakesTheFlattestOfTheFourBlocks) {
    Rig rig(4000000, 25, 2, 2);
    rig.stripe_macroblock(1);
    rig.stripe_macroblock(3);
    // Macroblock 3 with one flat block (its bottom-right).
    for (int y = 24; y < 32; ++y)
        for (int x = 24; x < 32; ++x) rig.luma[y * 32 + x] = 90;
    rig.start_picture(PICTURE_I);
    EXPECT_DOUBLE_EQ(rig->mb_info[0].activity, 1.0);
    EXPECT_DOUBLE_EQ(rig->mb_info[1].activity, STRIPED_VARIANCE / 4096 + 1);
    EXPECT_DOUBLE_EQ(rig->mb_info[3].activity, 1.0);
    EXPECT_DOUBLE_EQ(rig->rc.model.average_activity, 400);  // kept: not a skip-mode successor
}

TEST(RateControl, AverageActivityIsRecomputedAfterASkipModePicture) {
    Rig rig(4000000, 25, 4, 2);
    rig.start_gop(4, 10);
    // A skip-mode B picture: no macroblock goes through the quantiser.
    rig.start_picture(PICTURE_B);
    for (int n = 0; n < rig->seq.mb_count; ++n) rig.done(10);
    rig.end_picture();
    EXPECT_EQ(rig->rc.model.average_activity, 0);

    for (int n = 0; n < rig->seq.mb_count; n += 2) rig.stripe_macroblock(n);
    rig.start_picture(PICTURE_B);
    EXPECT_DOUBLE_EQ(rig->rc.model.average_activity, (1.0 + STRIPED_VARIANCE / 4096 + 1) / 2);

    // An ordinary picture leaves its own average, which the next picture keeps.
    rig.code_macroblocks();
    rig.end_picture();
    const double left = rig->rc.model.average_activity;
    EXPECT_DOUBLE_EQ(left, (1.0 + STRIPED_VARIANCE / 4096 + 1) / 2);
    std::fill(rig.luma.begin(), rig.luma.end(), 128);
    rig.start_picture(PICTURE_P);
    EXPECT_DOUBLE_EQ(rig->rc.model.average_activity, left);
    // A scene change recomputes it.
    rig->pic.intra_mb_percent = 40;
    rig.start_picture(PICTURE_P);
    EXPECT_DOUBLE_EQ(rig->rc.model.average_activity, 1.0);
}

// Large pictures at the highest rates validation allows: the linear share T * n of the target
// exceeds 32 bits, and the quantiser must still follow the true share.
TEST(RateControl, MacroblockShareOfTheTargetIsFormedWithoutOverflow) {
    struct Case {
        const char* name;
        double bit_rate;
        double frame_rate;
        int mb_columns, mb_rows;
        int p_count, b_count;
    } cases[] = {
        {"MPEG-1 4095x4095 at 104857200 bit/s", 104857200, 25, 256, 256, 5, 12},
        {"MPEG-2 High 1920x1088 at 80 Mbit/s", 80000000, 25, 120, 68, 4, 10},
        {"MPEG-2 Main 720x576 at 15 Mbit/s", 15000000, 25, 45, 36, 4, 10},
    };
    for (const Case& c : cases) {
        Rig rig(c.bit_rate, c.frame_rate, c.mb_columns, c.mb_rows, 4 << 20);
        rig.start_gop(c.p_count, c.b_count);
        rig.start_picture(PICTURE_I);
        const int64_t target = rig->rc.target;
        const int n = rig->seq.mb_count - 1;
        ASSERT_GT(target * n, INT32_MAX) << c.name;
        // Bits spent so that the virtual buffer stands at 15 r / 31 at macroblock n: q = 30.
        const int64_t reaction = rig->rc.model.reaction;
        const int64_t share = target * n / rig->seq.mb_count;
        const int64_t wanted = 15 * reaction / 31 + 1;
        const int64_t spent = wanted - rig->rc.fullness + share;
        ASSERT_GT(spent, 0) << c.name;
        rig.write_bits(spent);
        rig->mb_info[n].activity = rig->rc.model.average_activity;
        rig.done(4);
        EXPECT_EQ(rig.quantiser(n), 30) << c.name;

        // The share in 32-bit arithmetic would be a different number altogether.
        const int32_t wrapped = static_cast<int32_t>(static_cast<uint32_t>(target * n));
        EXPECT_GT(std::abs(static_cast<int64_t>(wrapped / rig->seq.mb_count) - share),
                  reaction / 31)
            << c.name;
    }
}

TEST(RateControl, SharesThatFitIn32BitsAreUnchanged) {
    // 352x288 at 1150000 bit/s: T * n stays far below 2^31; share = trunc(T * n / M_n).
    Rig rig(1150000, 25, 22, 18);
    rig.start_gop(3, 8);
    rig.start_picture(PICTURE_I);
    const int64_t target = rig->rc.target;
    ASSERT_LT(target * rig->seq.mb_count, INT32_MAX);
    for (int n : {1, 7, 200, 395}) {
        rig->mb_info[n].activity = rig->rc.model.average_activity;
        const int32_t share32 = static_cast<int32_t>(target) * n / rig->seq.mb_count;
        const double q =
            2 * std::floor((rig->rc.fullness - share32) * 31.0 / rig->rc.model.reaction + 0.5);
        rig.done(62);  // far away: no hysteresis
        EXPECT_EQ(rig.quantiser(n), std::max(4.0, q)) << n;
    }
}

TEST(RateControl, IntegerStateSaturatesInsteadOfOverflowing) {
    // A GOP of 600 pictures at the MPEG-1 maximum exceeds 2^31 bits.
    Rig rig(104857200, 24000.0 / 1001, 22, 18, 12 << 20);
    rig.start_gop(199, 400);
    EXPECT_EQ(rig->rc.gop_remaining, INT32_MAX);
    // A large picture coded at quantiser_scale_code 31: S * 31 exceeds 2^31.
    rig.start_picture(PICTURE_I);
    rig.write_bits(80000000);
    for (int n = 0; n < rig->seq.mb_count; ++n) rig.done(62);
    rig->rc.fullness = INT32_MAX - 10;
    rig.end_picture();
    EXPECT_EQ(rig->rc.model.complexity_i, INT32_MAX);
    EXPECT_EQ(rig->rc.model.fullness_i, INT32_MAX);
    EXPECT_EQ(rig->rc.gop_remaining, INT32_MAX - 80000000);
}

}  // namespace

// Enhanced coding's rate control: a rig opened with the sequence's enhanced flag and its bit
// profiles.
struct EnhancedRig : Rig {
    EnhancedRig(double bit_rate, double frame_rate, int mb_columns, int mb_rows)
        : Rig(bit_rate, frame_rate, mb_columns, mb_rows) {
        records->seq.enhanced = 1;
        rc_open(&records->rc, records->seq);
        EXPECT_EQ(rc_open_profiles(&records->rc, records->seq.mb_count), 0);
    }
    ~EnhancedRig() { rc_close(&records->rc); }
    void end_picture_with_stuffing(uint64_t stuffing) {
        rc_end_picture(&records->rc, records->seq, records->pic, position(), stuffing);
    }
};

TEST(EnhancedRateControl, ActivityLeavesTheQuantiserAlone) {
    EnhancedRig rig(4000000, 25, 22, 18);
    rig.start_gop(4, 10);
    rig.start_picture(PICTURE_I);
    rig->rc.fullness = 103226;  // Q = 10.00002, as in the compatible case above (30 and 14)
    rig->rc.target = 0;
    rig.done(62);
    const double a = rig->rc.model.average_activity;
    rig->mb_info[0].activity = 4 * a;
    EXPECT_EQ(rig.quantiser(0), 20);
    rig->mb_info[1].activity = a / 4;
    EXPECT_EQ(rig.quantiser(1), 20);
}

TEST(EnhancedRateControl, SceneChangeGetsNoBoost) {
    int32_t targets[2] = {};
    for (int intra : {0, 1}) {
        EnhancedRig rig(4000000, 25, 22, 18);
        rig.start_gop(4, 10);
        rig->pic.intra_mb_percent = intra ? 60 : 0;
        rig.start_picture(PICTURE_P);
        targets[intra] = rig->rc.target;
    }
    EXPECT_GT(targets[0], 0);
    EXPECT_EQ(targets[1], targets[0]);
}

// A P picture whose bits all went into its second half: the next P picture is given no share of
// its target over the first half, so its quantiser there follows the fullness alone, while the
// linear share of compatible coding would have lowered it.
TEST(EnhancedRateControl, ShareFollowsThePreviousPictureOfTheSameType) {
    EnhancedRig rig(4000000, 25, 4, 4);
    rig.start_gop(4, 10);
    rig.start_picture(PICTURE_P);
    const int half = rig->seq.mb_count / 2;
    for (int n = 0; n < rig->seq.mb_count; ++n) {
        const int q = rig.quantiser(n);  // before the macroblock's bits, as the coder asks
        if (n >= half) rig.write_bits(1000);
        rig.done(q);
    }
    rig.end_picture();
    ASSERT_EQ(rig->rc.profile_valid[PICTURE_P], 1);
    EXPECT_DOUBLE_EQ(rig->rc.profiles[PICTURE_P][half], 0.0);

    rig.start_picture(PICTURE_P);
    const int32_t fullness = rig->rc.fullness;
    ASSERT_GT(rig->rc.target, 0);
    const uint64_t start = rig.position();
    for (int n = 0; n < half; ++n) rig.done(rig.quantiser(n));
    // At the middle nothing of the target is due yet: the virtual buffer is the fullness plus
    // what was spent, the quantiser 2 * round(d * 31 / r) with the reaction r.
    const double spent = static_cast<double>(rig.position() - start);
    const int expected =
        2 * static_cast<int>(std::floor((fullness + spent) * 31.0 / rig->rc.model.reaction + 0.5));
    rig.done(4);  // no hysteresis below 8
    EXPECT_EQ(rig.quantiser(half), std::clamp(expected, 4, 62));
    // An I picture has no profile yet: its share is linear.
    EXPECT_EQ(rig->rc.profile_valid[PICTURE_I], 0);
}

TEST(EnhancedRateControl, StuffingIsKeptOutOfTheFullness) {
    int32_t fullness[2] = {};
    for (int enhanced : {0, 1}) {
        Rig plain(4000000, 25, 4, 4);
        EnhancedRig rich(4000000, 25, 4, 4);
        Rig& rig = enhanced ? static_cast<Rig&>(rich) : plain;
        rig.start_gop(4, 10);
        rig.start_picture(PICTURE_P);
        rig->rc.target = 0;
        rig->rc.fullness = 0;
        rig.code_macroblocks();
        rig.write_bits(64000);  // stands for stuffing
        rc_end_picture(&rig->rc, rig->seq, rig->pic, rig.position(), 64000);
        fullness[enhanced] = rig->rc.model.fullness_p;
    }
    EXPECT_GE(fullness[0], 64000);
    EXPECT_LT(fullness[1], 1000);
}

// The intra DC precision follows the quantiser the last picture of the same type averaged:
// 10 bits below 8, 9 bits below 16, else 8 bits; never above the sequence's precision, and
// compatible or MPEG-1 coding keeps the sequence's.
TEST(EnhancedRateControl, IntraDcPrecisionFollowsTheQuantiser) {
    struct Case {
        int quantiser;  // every macroblock of the previous P picture
        int expected;
    };
    const Case cases[] = {{4, 2}, {6, 2}, {8, 1}, {14, 1}, {16, 0}, {40, 0}, {62, 0}};
    for (const Case& c : cases) {
        EnhancedRig rig(4000000, 25, 4, 4);
        rig->seq.intra_dc_precision = 2;
        rig.start_gop(4, 10);
        rig.start_picture(PICTURE_P);
        for (int n = 0; n < rig->seq.mb_count; ++n) rig.done(c.quantiser);
        rig.end_picture();
        EXPECT_EQ(rc_intra_dc_precision(&rig->rc, rig->seq, PICTURE_P), c.expected)
            << "q " << c.quantiser;
        // Another type without a picture of its own yet goes by the last picture of any type.
        EXPECT_EQ(rc_intra_dc_precision(&rig->rc, rig->seq, PICTURE_B), c.expected)
            << "q " << c.quantiser;
        rig->seq.intra_dc_precision = 1;
        EXPECT_EQ(rc_intra_dc_precision(&rig->rc, rig->seq, PICTURE_P), std::min(c.expected, 1));
        rig->seq.intra_dc_precision = 2;
        rig->seq.mpeg1_syntax = 1;
        EXPECT_EQ(rc_intra_dc_precision(&rig->rc, rig->seq, PICTURE_P), 2);
        rig->seq.mpeg1_syntax = 0;

        Rig plain(4000000, 25, 4, 4);
        plain->seq.intra_dc_precision = 2;
        plain.start_gop(4, 10);
        plain.start_picture(PICTURE_P);
        for (int n = 0; n < plain->seq.mb_count; ++n) plain.done(c.quantiser);
        plain.end_picture();
        EXPECT_EQ(rc_intra_dc_precision(&plain->rc, plain->seq, PICTURE_P), 2);
    }
}

// Before any picture the expectation is the initial quantiser of the type's fullness.
TEST(EnhancedRateControl, ExpectedQuantiserBeforeTheFirstPicture) {
    EnhancedRig rig(4000000, 25, 4, 4);
    rig.start_gop(4, 10);
    rig.start_picture(PICTURE_I);
    EXPECT_EQ(rc_expected_quantiser(&rig->rc, PICTURE_I), rc_initial_quantiser(&rig->rc));
    // B pictures start from a fuller virtual buffer (weight 1.4), so from a coarser quantiser.
    EXPECT_GT(rc_expected_quantiser(&rig->rc, PICTURE_B),
              rc_expected_quantiser(&rig->rc, PICTURE_I));
}

// Enhanced MPEG-2 coding quantises on the non-linear scale: the entry nearest to twice the
// virtual buffer's x = d * 31 / r, from 4 up to 112. MPEG-1 and compatible coding keep the
// linear 2 * round(x), 4..62.
TEST(EnhancedRateControl, NonLinearScaleUpTo112) {
    struct Case {
        double x;
        int non_linear, linear;
    };
    const Case cases[] = {{2.6, 5, 6},    {3.4, 7, 6},     {12.9, 24, 26},
                          {45.2, 88, 62}, {80.0, 112, 62}, {1.0, 4, 4}};
    for (const Case& c : cases) {
        for (int variant = 0; variant < 3; ++variant) {  // enhanced MPEG-2, MPEG-1, compatible
            EnhancedRig enhanced(4000000, 25, 4, 4);
            Rig compatible(4000000, 25, 4, 4);
            Rig& rig = variant == 2 ? compatible : static_cast<Rig&>(enhanced);
            if (variant == 1) {
                rc_close(&rig->rc);
                rig->seq.mpeg1_syntax = 1;
                rc_open(&rig->rc, rig->seq);
            }
            EXPECT_EQ(rig->rc.non_linear, variant == 0 ? 1 : 0);
            rig.start_gop(4, 10);
            rig.start_picture(PICTURE_P);
            rig->rc.target = 0;
            rig->rc.fullness = static_cast<int32_t>(std::ceil(c.x * rig->rc.model.reaction / 31.0));
            rig.done(4);                                                // below 8: no hysteresis
            rig->rc.model.average_activity = rig->mb_info[0].activity;  // modulation 1
            EXPECT_EQ(rig.quantiser(0), variant == 0 ? c.non_linear : c.linear)
                << "x " << c.x << " variant " << variant;
            EXPECT_EQ(rc_initial_quantiser(&rig->rc), variant == 0 ? c.non_linear : c.linear)
                << "x " << c.x << " variant " << variant;
        }
    }
}

// A picture that spends fast against the room the decoder buffer leaves it is coarsened
// by the rate its first rows promise: half the picture took 8000 bits, so the rest is expected
// to take as much; with 0.9 of the room below that, the quantiser so far (8) is raised by their
// ratio, to the nearest non-linear entry. Compatible coding is left alone.
TEST(EnhancedRateControl, BufferRoomCoarsensAPictureThatWouldOverrunIt) {
    struct Case {
        int type;
        double room;
        bool enhanced;
        int quantiser;
    };
    const Case cases[] = {
        {PICTURE_P, 20000, true, 4}, {PICTURE_P, 6000, true, 12},  {PICTURE_P, 4000, true, 18},
        {PICTURE_B, 4000, true, 18}, {PICTURE_P, -500, true, 112}, {PICTURE_I, 4000, true, 18},
        {PICTURE_P, 4000, false, 4},
    };
    for (const Case& c : cases) {
        EnhancedRig enhanced(4000000, 25, 4, 4);
        Rig compatible(4000000, 25, 4, 4);
        Rig& rig = c.enhanced ? static_cast<Rig&>(enhanced) : compatible;
        rig.start_gop(4, 10);
        rig.start_picture(c.type);
        rig->rc.target = 0;
        rig->rc.fullness = 0;
        const int half = rig->seq.mb_count / 2;
        for (int n = 0; n < half; ++n) {
            rig.write_bits(1000);
            rig.done(8);
        }
        rig->rc.picture_limit = static_cast<double>(rig.position()) + c.room;
        rig->rc.last_quantiser = 4;                                    // no hysteresis
        rig->rc.model.average_activity = rig->mb_info[half].activity;  // modulation 1
        EXPECT_EQ(rig.quantiser(half), c.quantiser)
            << "type " << c.type << " room " << c.room << " enhanced " << c.enhanced;
    }
}

// The rest of a picture is projected halfway between the linear share and the last profile of
// its type: a P picture that had spent a quarter of its bits by the middle makes the middle of the
// next one count for 3/8, so 8000 bits spent project 13333 more; 0.9 of 12000 bits of room holds
// the 8000 of the linear share but not these, and the quantiser 8 rises to the entry nearest 9.9.
TEST(EnhancedRateControl, BufferRoomProjectionFollowsTheLastProfileHalfway) {
    for (bool profile : {false, true}) {
        EnhancedRig rig(4000000, 25, 4, 4);
        rig.start_gop(4, 10);
        const int half = rig->seq.mb_count / 2;
        if (profile) {
            rig.start_picture(PICTURE_P);
            for (int n = 0; n < rig->seq.mb_count; ++n) {
                const int q = rig.quantiser(n);
                rig.write_bits(n < half ? 250 : 750);
                rig.done(q);
            }
            rig.end_picture();
            ASSERT_EQ(rig->rc.profile_valid[PICTURE_P], 1);
        }
        rig.start_picture(PICTURE_P);
        rig->rc.target = 0;
        rig->rc.fullness = 0;
        for (int n = 0; n < half; ++n) {
            rig.quantiser(n);  // records the profile as the coder's calls do
            rig.write_bits(1000);
            rig.done(8);
        }
        rig->rc.picture_limit = static_cast<double>(rig.position()) + 12000;
        rig->rc.last_quantiser = 4;
        rig->rc.model.average_activity = rig->mb_info[half].activity;
        EXPECT_EQ(rig.quantiser(half), profile ? 10 : 4) << "profile " << profile;
    }
}
