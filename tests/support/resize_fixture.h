// Test fixture: a resizer opened on its own context for one input and output size.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "engine/dsp/resize_rows.h"
#include "engine/input/resize.h"

using namespace qv;

namespace qvtest {

struct Resizer {
    std::unique_ptr<ResizeState> state = std::make_unique<ResizeState>();
    int w_out, h_out;
    Resizer(int w_in, int h_in, int w, int h, CpuFeatures features) : w_out(w), h_out(h) {
        const int cw = (w + 15) / 16 * 16, chh = (h + 15) / 16 * 16;
        ResizeRowDsp rows;
        resize_rows_init(&rows, features);
        EXPECT_EQ(resize_open(state.get(), w_in, h_in, w, h, int64_t{cw} * chh,
                              int64_t{cw / 2} * (chh / 2), features, rows),
                  0);
    }
    // The cubic filter is chosen on processors with SSE, the bilinear one below.
    Resizer(int w_in, int h_in, int w, int h, bool cubic)
        : Resizer(w_in, h_in, w, h, cubic ? (CPU_MMX | CPU_SSE) : CPU_MMX) {}
    ~Resizer() { resize_close(state.get()); }
    template <typename Source>
    PlaneSet run(Source& src) {
        PlaneSet in = src.planes(), out{};
        EXPECT_EQ(resize_picture(state.get(), &in, &out), 0);
        return out;
    }
};

}  // namespace qvtest
