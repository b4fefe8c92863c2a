// Frame-rate conversion by time stamps: pictures due per input frame.
#include <gtest/gtest.h>

#include <vector>

#include "engine/frame_timing.h"

using namespace qv;

namespace {

constexpr double NTSC = 30000.0 / 1001;

// Runs a source of constant rate through the conversion and returns the pictures per frame.
std::vector<int> due_per_frame(int frames, int32_t num, int32_t den, double out_rate) {
    std::vector<int> due;
    int64_t emitted = 0;
    for (int k = 0; k < frames; ++k) {
        const int c = frames_due(frame_start_time(k, num, den), 0, out_rate, emitted);
        emitted += c;
        due.push_back(c);
    }
    return due;
}

TEST(FrameTiming, FrameAtBaseTimeIsDueNothing) {
    EXPECT_EQ(frames_due(0, 0, NTSC, 0), 0);
    EXPECT_EQ(frames_due(-5000000, 0, NTSC, 0), 0);
}

TEST(FrameTiming, StampsOfAFrameRateGiveOnePictureEach) {
    // Rounded-up k x 333667 stamps and the truncated floor(k x 333666.67) ones of a splitter
    // both give one picture per frame from frame 1 on.
    for (bool truncated : {false, true}) {
        int64_t emitted = 0;
        for (int64_t k = 0; k < 20000; ++k) {
            const int64_t start = truncated ? frame_start_time(k, 30000, 1001) : k * 333667;
            const int c = frames_due(start, 0, NTSC, emitted);
            ASSERT_EQ(c, k == 0 ? 0 : 1) << "truncated " << truncated << " frame " << k;
            emitted += c;
        }
    }
}

TEST(FrameTiming, RateConversionsKeepDuration) {
    struct Case {
        int32_t num, den;
        double out_rate;
        int frames, twos, zeros;  // pictures due 2 and 0 times among frames 1..
    };
    const Case cases[] = {
        {25, 1, NTSC, 250, 49, 0},  // about every fifth frame repeated
        {30, 1, 25.0, 300, 0, 50},  // about every sixth frame dropped
        {24000, 1001, NTSC, 240, 59, 0},
    };
    for (const Case& c : cases) {
        const std::vector<int> due = due_per_frame(c.frames, c.num, c.den, c.out_rate);
        int twos = 0, zeros = 0, total = 0;
        for (size_t k = 1; k < due.size(); ++k) {
            twos += due[k] == 2;
            zeros += due[k] == 0;
            EXPECT_LE(due[k], 2);
            total += due[k];
        }
        EXPECT_EQ(twos, c.twos) << c.num << "/" << c.den;
        EXPECT_EQ(zeros, c.zeros) << c.num << "/" << c.den;
        // The stream lasts as long as the input, to within one picture.
        const double input_seconds = (c.frames - 1) * double(c.den) / c.num;
        EXPECT_NEAR(total, input_seconds * c.out_rate, 1.0);
    }
}

TEST(FrameTiming, StampFarInTheFutureIsClamped) {
    EXPECT_EQ(frames_due(INT64_MAX / 2, 0, NTSC, 0), 1000000000);
}

}  // namespace
