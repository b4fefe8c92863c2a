// Coding modes of an Encoder: compatible unless chosen otherwise, the choice kept for later
// streams, unknown modes refused; enhanced coding follows a pan the original search loses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/encoder.h"
#include "engine/user_choices.h"
#include "support/engine_fixture.h"

using namespace qv;

namespace {

using Bytes = std::vector<uint8_t>;
using Frame = Bytes (*)(int width, int height, int t);

constexpr int W = 352, H = 240;

// Luminance PSNR of the reconstructions against the frames they came from.
struct Quality {
    const Frame frame;
    double squared_error = 0;
    double samples = 0;
    double psnr() const { return 10 * std::log10(255.0 * 255.0 * samples / squared_error); }
};

void observe(void* user, const CodedPicture& p) {
    auto* q = static_cast<Quality*>(user);
    const Bytes source = q->frame(W, H, p.display_index);
    // The two bottom rows are blanked by the engine: left out.
    for (int y = 0; y < H - 2; ++y)
        for (int x = 0; x < W; ++x) {
            const int d =
                source[static_cast<size_t>(y) * W + x] - p.reconstruction.y[y * p.width + x];
            q->squared_error += d * d;
            q->samples += 1;
        }
}

Bytes encode(Encoder* e, qvtest::StreamSetup* s, Frame frame, int frames, Quality* quality) {
    encoder_set_picture_observer(e, quality ? observe : nullptr, quality);
    Bytes out;
    auto drain = [&] {
        const uint8_t* d = nullptr;
        size_t n = 0;
        encoder_fetch_output(e, &d, &n);
        out.insert(out.end(), d, d + n);
    };
    if (encoder_open(e, &s->settings, &s->options) != 0) return out;
    for (int t = 0; t < frames; ++t) {
        const Bytes f = frame(W, H, t);
        EXPECT_EQ(encoder_encode_frame(e, &s->settings, f.data()), 0);
        drain();
    }
    EXPECT_EQ(encoder_finish(e, &s->settings), 0);
    drain();
    encoder_close(e);
    encoder_set_picture_observer(e, nullptr, nullptr);
    return out;
}

// A random texture, smooth over 3 samples, with a little grain, panned 9 samples right and 4 down
// per picture: 27 and 12 between the anchors of M = 3, beyond what a search from the neighbours'
// vectors finds.
Bytes panned_texture(int width, int height, int t) {
    constexpr int PAN_X = 9, PAN_Y = 4, CELL = 3, ORIGIN = 4096;
    auto hash = [](uint32_t x, uint32_t y) {
        uint32_t h = x * 73856093u ^ y * 19349663u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        return static_cast<int>((h >> 24) & 0xFF);
    };
    // Bilinear between random values on a grid of 3 samples.
    auto texture = [&](int x, int y) {
        const int gx = x / CELL, gy = y / CELL, fx = x % CELL, fy = y % CELL;
        const int top = hash(gx, gy) * (CELL - fx) + hash(gx + 1, gy) * fx;
        const int bottom = hash(gx, gy + 1) * (CELL - fx) + hash(gx + 1, gy + 1) * fx;
        return (top * (CELL - fy) + bottom * fy) / (CELL * CELL);
    };
    Bytes f(static_cast<size_t>(width) * height * 3 / 2, 128);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int grain = hash(x + 7 * t, y + 13 * t) % 9 - 4;
            const int v = texture(x - PAN_X * t + ORIGIN, y - PAN_Y * t + ORIGIN) + grain;
            f[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v < 0     ? 0
                                                                         : v > 255 ? 255
                                                                                   : v);
        }
    return f;
}

TEST(CodingMode, CompatibleByDefaultAndKeptForLaterStreams) {
    qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_MPEG2, TV_NTSC, W, H, 6);
    Encoder* e = encoder_create();
    ASSERT_NE(e, nullptr);
    const int frames = 10;
    const Bytes by_default = encode(e, &s, qvtest::synthetic_frame, frames, nullptr);
    ASSERT_FALSE(by_default.empty());
    ASSERT_EQ(encoder_set_coding_mode(e, CODING_COMPATIBLE), 0);
    EXPECT_EQ(encode(e, &s, qvtest::synthetic_frame, frames, nullptr), by_default);

    ASSERT_EQ(encoder_set_coding_mode(e, CODING_ENHANCED), 0);
    const Bytes enhanced = encode(e, &s, qvtest::synthetic_frame, frames, nullptr);
    ASSERT_FALSE(enhanced.empty());
    EXPECT_NE(enhanced, by_default);
    // The mode stays for the next stream, and unknown modes change nothing.
    EXPECT_EQ(encode(e, &s, qvtest::synthetic_frame, frames, nullptr), enhanced);
    for (int32_t bad : {-1, 2, 99}) EXPECT_EQ(encoder_set_coding_mode(e, bad), -1) << bad;
    EXPECT_EQ(encode(e, &s, qvtest::synthetic_frame, frames, nullptr), enhanced);
    EXPECT_EQ(encoder_set_coding_mode(nullptr, CODING_ENHANCED), -1);
    encoder_destroy(e);

    // A fresh Encoder codes compatibly again: the choice belongs to the Encoder.
    Encoder* fresh = encoder_create();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(encode(fresh, &s, qvtest::synthetic_frame, frames, nullptr), by_default);
    encoder_destroy(fresh);
}

// At every quality level that searches, the enhanced search follows the pan (its ranges cover
// it even where the original ones do not): the pictures come out far better at the same rate.
TEST(CodingMode, EnhancedCodingFollowsALargePan) {
    for (int quality : {1, 2, 3, 5, 6, 9}) {
        qvtest::StreamSetup s = qvtest::make_setup(PRESET_INDEX_MPEG2, TV_NTSC, W, H, quality);
        s.settings.bit_rate = 2000000;
        double psnr[2] = {};
        uint64_t bytes[2] = {};
        for (int mode : {CODING_COMPATIBLE, CODING_ENHANCED}) {
            Encoder* e = encoder_create();
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(encoder_set_coding_mode(e, mode), 0);
            Quality q{panned_texture};
            bytes[mode] = encode(e, &s, panned_texture, 40, &q).size();
            psnr[mode] = q.psnr();
            encoder_destroy(e);
        }
        ASSERT_GT(bytes[CODING_COMPATIBLE], 0u);
        // The same rate within a few percent ...
        EXPECT_LT(bytes[CODING_ENHANCED], bytes[CODING_COMPATIBLE] * 1.05) << quality;
        // ... and pictures several dB better.
        EXPECT_GT(psnr[CODING_ENHANCED], psnr[CODING_COMPATIBLE] + 4.0)
            << "quality " << quality << ": " << psnr[CODING_ENHANCED] << " against "
            << psnr[CODING_COMPATIBLE];
    }
}

}  // namespace
