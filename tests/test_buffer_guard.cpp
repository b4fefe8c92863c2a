// Decoder buffer on content no rate control can follow: noise and grain at every quality and
// preset, at the preset's rate and far below it; too low rates refused at open.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/common/quantiser_scale.h"
#include "engine/common/sequence.h"
#include "support/decoders.h"
#include "support/engine_fixture.h"
#include "support/stream_checker.h"
#include "support/write_file.h"
#include "support/y4m.h"

namespace {

using namespace qvtest;

enum class Content { NOISE, GRAIN };

// A small deterministic generator, so every run codes the same pictures.
struct Lcg {
    uint32_t state;
    int next(int span) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(span));
    }
};

uint8_t clamp_sample(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Grey noise of +-100 on every plane, fresh in every frame; or moving texture with +-30 grain.
std::vector<uint8_t> content_frame(Content c, int width, int height, int t) {
    Lcg g{static_cast<uint32_t>(t * 7919 + 17)};
    const int luma = width * height;
    if (c == Content::NOISE) {
        std::vector<uint8_t> f(static_cast<size_t>(luma) * 3 / 2);
        for (uint8_t& v : f) v = clamp_sample(128 + g.next(201) - 100);
        return f;
    }
    std::vector<uint8_t> f = synthetic_frame(width, height, t);
    for (int i = 0; i < luma; ++i) f[i] = clamp_sample(f[i] + g.next(61) - 30);
    for (size_t i = luma; i < f.size(); ++i) f[i] = clamp_sample(f[i] + g.next(21) - 10);
    return f;
}

struct ObservedPictures {
    int pictures = 0;
    int emergency = 0;
    int64_t least_fullness = INT64_MAX;
    int64_t most_fullness = 0;
    double least_quantiser = 99, most_quantiser = 0;
    std::vector<std::vector<uint8_t>> luma;  // the encoder's reconstruction, by display index
};

void observe(void* user, const CodedPicture& p) {
    auto* o = static_cast<ObservedPictures*>(user);
    ++o->pictures;
    o->emergency += p.emergency;
    o->least_fullness = std::min(o->least_fullness, p.vbv_fullness);
    o->most_fullness = std::max(o->most_fullness, p.vbv_fullness);
    o->least_quantiser = std::min(o->least_quantiser, p.average_quantiser);
    o->most_quantiser = std::max(o->most_quantiser, p.average_quantiser);
    if (p.display_index >= static_cast<int>(o->luma.size())) o->luma.resize(p.display_index + 1);
    o->luma[p.display_index].assign(p.reconstruction.y,
                                    p.reconstruction.y + static_cast<size_t>(p.width) * p.height);
}

// Encodes `frames` pictures of the content; empty when the open fails.
std::vector<uint8_t> encode_content(StreamSetup* s, Content c, int frames, ObservedPictures* o) {
    encoder_set_picture_observer(observe, o);
    std::vector<uint8_t> out;
    const int r = open_engine(s);
    encoder_set_picture_observer(nullptr, nullptr);
    if (r != 0) return out;
    auto drain = [&] {
        const uint8_t* d;
        size_t n;
        encoder_fetch_output(&d, &n);
        out.insert(out.end(), d, d + n);
    };
    for (int t = 0; t < frames; ++t) {
        const std::vector<uint8_t> f = content_frame(c, s->input_width, s->input_height, t);
        encoder_encode_frame(&s->settings, f.data());
        drain();
    }
    encoder_finish(&s->settings);
    drain();
    encoder_close();
    return out;
}

struct GuardCase {
    const char* name;
    int preset, tv, width, height;
    int bit_rate;  // 0: the preset's own or the host's default
    bool expect_emergency;
};

// Presets that fix their rate (VCD, SVCD) have only that one. Free sizes stay small where the
// property does not depend on the size.
const GuardCase GUARD_CASES[] = {
    {"Mpeg1Default", PRESET_INDEX_MPEG1, TV_PAL, 352, 288, 0, false},
    {"Mpeg1Low", PRESET_INDEX_MPEG1, TV_NTSC, 176, 144, 150000, true},
    {"VcdPal", PRESET_INDEX_VCD, TV_PAL, 352, 288, 0, true},
    {"VcdNtsc", PRESET_INDEX_VCD, TV_NTSC, 352, 240, 0, false},
    {"Mpeg2Default", PRESET_INDEX_MPEG2, TV_NTSC, 352, 240, 0, false},
    {"Mpeg2Low", PRESET_INDEX_MPEG2, TV_PAL, 176, 144, 150000, true},
    {"SvcdPal", PRESET_INDEX_SVCD, TV_PAL, 480, 576, 0, true},
    {"DvdDefault", PRESET_INDEX_DVD, TV_PAL, 720, 576, 4000000, true},
    {"DvdLow", PRESET_INDEX_DVD, TV_PAL, 720, 576, 500000, true},
    {"QdvdLow", PRESET_INDEX_QDVD, TV_NTSC, 352, 240, 200000, true},
};

class BufferGuard : public ::testing::TestWithParam<GuardCase> {};

// The reconstruction and a decoder differ only by inverse-transform rounding.
constexpr double FIDELITY_FLOOR = 45.0;

// Past the first GOP of every preset, with its I, P and B pictures and the next I picture.
constexpr int FRAMES = 16;

TEST_P(BufferGuard, NoiseAndGrainHoldTheBufferAtEveryQuality) {
    const GuardCase& g = GetParam();
    const bool decoders = !find_program("ffmpeg").empty() && !find_program("mpeg2dec").empty();
    if (!decoders) std::fprintf(stderr, "ffmpeg or mpeg2dec not installed: buffer checks only\n");
    TempDir dir;
    int emergency_pictures = 0;
    int coarse_dc_pictures = 0;    // enhanced MPEG-2 pictures with 8-bit intra DC
    int beyond_linear_slices = 0;  // slices of non-linear quantisers above the linear 62
    for (int mode : {CODING_COMPATIBLE, CODING_ENHANCED})
        for (int quality = 0; quality <= 9; ++quality) {
            for (Content content : {Content::NOISE, Content::GRAIN}) {
                const std::string what = std::string(g.name) + " quality " +
                                         std::to_string(quality) +
                                         (content == Content::NOISE ? " noise" : " grain") +
                                         (mode == CODING_ENHANCED ? " enhanced" : " compatible");
                encoder_set_coding_mode(mode);
                StreamSetup s = make_setup(g.preset, g.tv, g.width, g.height, quality);
                if (g.bit_rate) s.settings.bit_rate = g.bit_rate;
                ObservedPictures o;
                const std::vector<uint8_t> stream = encode_content(&s, content, FRAMES, &o);
                ASSERT_FALSE(stream.empty()) << what;
                ParsedStream parsed;
                ASSERT_EQ(parse_stream(stream, parsed), "") << what;
                ASSERT_EQ(static_cast<int>(parsed.pictures.size()), FRAMES) << what;
                EXPECT_EQ(check_vbv(parsed), "") << what;
                EXPECT_EQ(check_vbv_exact_underflow(parsed), "") << what;
                EXPECT_EQ(o.pictures, FRAMES) << what;
                const double buffer = 16384.0 * parsed.sequence.vbv_buffer_units;
                EXPECT_GT(o.least_fullness, 0) << what;
                EXPECT_LE(o.most_fullness, buffer + 1) << what;
                EXPECT_GE(o.least_quantiser, 1.0) << what;
                EXPECT_LE(o.most_quantiser, 31.0) << what;
                emergency_pictures += o.emergency;
                for (const PictureInfo& p : parsed.pictures) {
                    if (mode == CODING_ENHANCED && p.has_coding_extension &&
                        p.intra_dc_precision == 0)
                        ++coarse_dc_pictures;
                    if (p.q_scale_type)
                        for (int code : p.slice_quantisers)
                            if (NON_LINEAR_QUANTISER[static_cast<size_t>(code)] > MAX_QUANTISER)
                                ++beyond_linear_slices;
                }
                if (!decoders) continue;
                const std::string path = dir.file("guard.m2v");
                ASSERT_TRUE(write_file(path, stream));
                const DecodeResult f = decode_with_ffmpeg(path, dir);
                ASSERT_TRUE(f.ok()) << what << f.log << f.error;
                ASSERT_EQ(static_cast<int>(f.frames.size()), FRAMES) << what;
                // What the decoder shows is what the encoder predicted from, cheap macroblocks too.
                ASSERT_EQ(static_cast<int>(o.luma.size()), FRAMES) << what;
                for (int t = 0; t < FRAMES; ++t)
                    EXPECT_GE(plane_psnr(f.frames[t].y, o.luma[t]), FIDELITY_FLOOR)
                        << what << " " << t;
                const DecodeResult m = decode_with_mpeg2dec(path, dir, g.width, g.height);
                ASSERT_TRUE(m.ok()) << what << m.log << m.error;
                EXPECT_EQ(static_cast<int>(m.frames.size()), FRAMES) << what;
            }
        }
    encoder_set_coding_mode(CODING_COMPATIBLE);
    // The cases meant to overrun the rate do reach the emergency path.
    if (g.expect_emergency) {
        EXPECT_GT(emergency_pictures, 0);
    }
    // Noise codes at coarse quantisers, where enhanced MPEG-2 coding takes 8-bit intra DC and
    // quantisers of the non-linear scale above 62; the decoders above checked both.
    if (g.preset != PRESET_INDEX_MPEG1 && g.preset != PRESET_INDEX_VCD) {
        EXPECT_GT(coarse_dc_pictures, 0);
        EXPECT_GT(beyond_linear_slices, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Presets, BufferGuard, ::testing::ValuesIn(GUARD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The refusal names a least rate; that rate opens and holds, a rate well below it is refused.
TEST(BufferGuardOpen, TooLowRatesAreRefusedWithTheLeastRateThatHolds) {
    struct Low {
        int preset, tv, width, height, bit_rate;
    } cases[] = {
        {PRESET_INDEX_DVD, TV_PAL, 720, 576, 100000},
        {PRESET_INDEX_MPEG2, TV_NTSC, 352, 240, 20000},
        {PRESET_INDEX_MPEG1, TV_PAL, 352, 288, 20000},
        {PRESET_INDEX_QDVD, TV_NTSC, 720, 480, 60000},
    };
    for (const Low& c : cases) {
        StreamSetup s = make_setup(c.preset, c.tv, c.width, c.height, 0);
        s.settings.bit_rate = c.bit_rate;
        std::string text;
        ASSERT_NE(open_engine(&s, &text), 0) << c.bit_rate;
        EXPECT_NE(text.find("too low"), std::string::npos) << text;
        const size_t at = text.find("about ");
        ASSERT_NE(at, std::string::npos) << text;
        const int least = std::atoi(text.c_str() + at + 6);
        EXPECT_GT(least, c.bit_rate) << text;

        StreamSetup enough = make_setup(c.preset, c.tv, c.width, c.height, 0);
        enough.settings.bit_rate = least;
        ObservedPictures o;
        const std::vector<uint8_t> stream = encode_content(&enough, Content::NOISE, 14, &o);
        ASSERT_FALSE(stream.empty()) << least;
        ParsedStream parsed;
        ASSERT_EQ(parse_stream(stream, parsed), "");
        EXPECT_EQ(check_vbv(parsed), "") << least;
        EXPECT_GT(o.emergency, 0) << least;

        StreamSetup below = make_setup(c.preset, c.tv, c.width, c.height, 0);
        below.settings.bit_rate = least * 9 / 10;
        EXPECT_NE(open_engine(&below), 0) << least;
    }
}

// A stream far from the buffer's limits never takes the emergency path.
TEST(BufferGuardOpen, EasyContentNeverTakesTheEmergencyPath) {
    StreamSetup s = make_setup(PRESET_INDEX_DVD, TV_NTSC, 352, 240, 4);
    s.settings.bit_rate = 6000000;
    ObservedPictures o;
    encoder_set_picture_observer(observe, &o);
    const std::vector<uint8_t> stream = encode_stream(&s, 20);
    encoder_set_picture_observer(nullptr, nullptr);
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(o.pictures, 20);
    EXPECT_EQ(o.emergency, 0);
}

}  // namespace
