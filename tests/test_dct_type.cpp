// The frame or field DCT of interlaced macroblocks, on fixtures where each must win, with every
// kernel set the machine has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "engine/coder/dct_type.h"
#include "engine/dsp/kernels.h"
#include "support/machine_features.h"

using namespace qv;

namespace {

constexpr int STRIDE = 32;  // wider than the macroblock
constexpr int SIZE = 16;

using Picture = std::vector<uint8_t>;
using Sample = std::function<int(int x, int y)>;

Picture picture_of(const Sample& f) {
    Picture p(static_cast<size_t>(STRIDE) * SIZE, 0);
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x)
            p[static_cast<size_t>(y) * STRIDE + x] = static_cast<uint8_t>(f(x, y));
    return p;
}

// A textured object whose edge stands at `edge`: bright right of it, with a diagonal texture.
int object(int x, int y, int edge) {
    return (x >= edge ? 180 : 60) + ((x + y) % 4) * 6;
}

// A still picture: an edge and a slope, the same in both fields.
int still(int x, int y) {
    return (x >= 7 ? 150 : 70) + 5 * y + x;
}

// The object moved between the fields: the bottom field's rows see it 6 samples on.
int fields_apart(int x, int y) {
    return object(x, y, y % 2 ? 11 : 5);
}

// A smooth vertical ramp: the frame's rows are the closer neighbours.
int ramp(int, int y) {
    return 40 + 9 * y;
}

int flat(int, int) {
    return 128;
}

struct Case {
    const char* name;
    Sample current;
    Sample prediction;  // empty: intra
    int expected;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case CASES[] = {
    {"StillIntra", still, nullptr, DCT_TYPE_FRAME},
    {"RampIntra", ramp, nullptr, DCT_TYPE_FRAME},
    {"FieldsApartIntra", fields_apart, nullptr, DCT_TYPE_FIELD},
    {"StillResidual", still, flat, DCT_TYPE_FRAME},
    {"FieldsApartResidual", fields_apart, flat, DCT_TYPE_FIELD},
    // The prediction holds the object where the top field sees it: the residual is the bottom
    // field's displacement alone, every other row.
    {"BottomFieldMovedAgainstThePrediction", fields_apart,
     [](int x, int y) { return object(x, y, 5); }, DCT_TYPE_FIELD},
    {"PredictedExactly", fields_apart, fields_apart, DCT_TYPE_FRAME},
};

class DctType : public ::testing::TestWithParam<Case> {};

TEST_P(DctType, TheCheaperTransformWinsWithEveryKernelSet) {
    const Case& c = GetParam();
    const Picture cur = picture_of(c.current);
    const Picture pred = c.prediction ? picture_of(c.prediction) : Picture{};
    for (const CpuFeatures f : {CpuFeatures{0}, machine_features()}) {
        KernelTable k;
        kernel_table_init(&k, f, 0);
        alignas(32) int16_t coef[4 * 64];
        const uint8_t* p = c.prediction ? pred.data() : nullptr;
        const int type = choose_dct_type(k, cur.data(), p, STRIDE, coef);
        EXPECT_EQ(type, c.expected) << "features " << f;
        // Y2 as the chosen layout has it: eight rows down, or the bottom field's first row.
        const ptrdiff_t y2 = type == DCT_TYPE_FIELD ? STRIDE : 8 * STRIDE;
        const int stride = type == DCT_TYPE_FIELD ? 2 * STRIDE : STRIDE;
        alignas(32) int16_t want[64];
        if (p)
            k.diff.sub_pred_8x8(p + y2, cur.data() + y2, stride, want);
        else
            k.diff.sub_intra_8x8(nullptr, cur.data() + y2, stride, want);
        k.dct.fdct_8x8(want);
        EXPECT_TRUE(std::equal(want, want + 64, coef + 2 * 64)) << "features " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DctType, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
