// Engine fixtures: host-side settings, opening with the check report captured, whole streams.
#include "support/engine_fixture.h"

#include <cmath>

#include "engine/coder/picture_coder.h"
#include "engine/core/encoder_state.h"

using namespace qv;

namespace qvtest {

namespace {
// Written by capture_check during an open and read by open_engine. Each message replaces the one
// before, so only the last text survives.
std::string g_last_check;
void capture_check(void*, const char* text, const char*) {
    g_last_check = text;
}
}  // namespace

StreamSetup make_setup(int preset, int tv, int input_width, int input_height, int quality) {
    StreamSetup s;
    s.choices.preset = preset;
    s.choices.tv_system = tv;
    s.choices.width = input_width;
    s.choices.height = input_height;
    s.choices.quality = quality;
    // MPEG-2 frame rate codes: 3 is 25 pictures per second, 4 is 30000/1001.
    s.choices.frame_rate_code = tv == TV_PAL ? 3 : 4;
    s.input_width = input_width;
    s.input_height = input_height;
    settings_from_user_choices(s.choices, input_width, input_height, &s.settings);
    search_options_for_quality(quality, &s.options);
    InputPictureHeader h{input_width, input_height, FOURCC_I420, 12};
    encoder_set_input_format(&h, &s.settings);
    return s;
}

int open_engine(StreamSetup* s, std::string* check_text) {
    // Cleared first, so an open that reports nothing yields an empty text and not that of an
    // earlier refusal.
    g_last_check.clear();
    encoder_set_message_callback(encoder_default(), capture_check, nullptr);
    const int r = encoder_open(&s->settings, &s->options);
    // Detached once the open is over, so messages from later coding cannot replace the captured
    // text.
    encoder_set_message_callback(encoder_default(), nullptr, nullptr);
    if (check_text) *check_text = g_last_check;
    return r;
}

std::vector<uint8_t> synthetic_frame(int width, int height, int t) {
    // Chroma sizes round up for odd pictures: 5x3 gives two 3x2 planes, 15 + 12 = 27 bytes in all.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::vector<uint8_t> f(static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Waves of up to 60 plus a checkerboard of 16x16 squares at +30 or -30 keep luma
            // within 38..218. Raising t by one moves the pattern two samples left and one up.
            const double v = 128 + 60 * std::sin((x + 2 * t) * 0.15) * std::cos((y + t) * 0.1) +
                             ((((x + 2 * t) >> 4) ^ ((y + t) >> 4)) & 1 ? 30 : -30);
            f[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
        }
    uint8_t* cb = f.data() + static_cast<size_t>(width) * height;
    for (int i = 0; i < cw * ch; ++i) {
        // Cb is a ramp over 108..147 in raster order; Cr is constant along a row and stays within
        // 114..143.
        cb[i] = static_cast<uint8_t>(128 + (i + t) % 40 - 20);
        cb[cw * ch + i] = static_cast<uint8_t>(128 - (i / cw + t) % 30 + 15);
    }
    return f;
}

std::vector<uint8_t> encode_stream(StreamSetup* s, int frames) {
    std::vector<uint8_t> out;
    if (open_engine(s) != 0) return out;
    auto drain = [&] {
        const uint8_t* d;
        size_t n;
        encoder_fetch_output(&d, &n);
        out.insert(out.end(), d, d + n);
    };
    for (int t = 0; t < frames; ++t) {
        const std::vector<uint8_t> f = synthetic_frame(s->input_width, s->input_height, t);
        encoder_encode_frame(&s->settings, f.data());
        drain();
    }
    encoder_finish(&s->settings);
    // Collects what encoder_finish added, before the engine is closed.
    drain();
    encoder_close();
    return out;
}

void code_context_picture(PlaneSet reconstruction) {
    Encoder* c = encoder_default();
    const FrameStore& fs = c->frames;
    // The initialiser is positional, so its order must match the members of PictureCoding.
    // Everything except the reconstruction planes comes from the default encoder, which must
    // already be open.
    code_picture(PictureCoding{c->seq, c->pic, c->kernels, &c->quant, &c->bit_writer, &c->rc,
                               c->mb_info, c->pictures_coded, fs.current, fs.prediction,
                               fs.older_reference, fs.newer_reference, reconstruction,
                               c->block_buffer, c->block_buffer2});
}

}  // namespace qvtest
