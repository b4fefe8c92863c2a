// Test fixture: a resizer opened on its own context for one input and output size.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/context.h"
#include "engine/input/resize.h"

namespace qvtest {

struct Resizer {
    std::unique_ptr<EncoderContext> ctx = std::make_unique<EncoderContext>();
    int w_out, h_out;
    Resizer(int w_in, int h_in, int w, int h, CpuFeatures features) : w_out(w), h_out(h) {
        ctx->input_width = w_in;
        ctx->input_height = h_in;
        ctx->input_format = INPUT_I420;
        ctx->cpu_features = features;
        const int cw = (w + 15) / 16 * 16, chh = (h + 15) / 16 * 16;
        ctx->luma_size = cw * chh;
        ctx->chroma_size = cw / 2 * (chh / 2);
        EncoderSettings s;
        s.width = w;
        s.height = h;
        EXPECT_EQ(resize_open(&s, ctx.get()), 0);
    }
    // The cubic filter is chosen on processors with SSE, the bilinear one below.
    Resizer(int w_in, int h_in, int w, int h, bool cubic)
        : Resizer(w_in, h_in, w, h, cubic ? (CPU_MMX | CPU_SSE) : CPU_MMX) {}
    ~Resizer() { resize_close(ctx.get()); }
    template <typename Source>
    PlaneSet run(Source& src) {
        PlaneSet in = src.planes(), out{};
        EXPECT_EQ(resize_picture(ctx.get(), &in, &out), 0);
        return out;
    }
};

}  // namespace qvtest
