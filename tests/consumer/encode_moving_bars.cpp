// Encodes a few pictures of moving bars to an MPEG-2 stream through the installed engine, the
// way a host does: its own Encoder and message callback, a refused open explained from the
// checks' table, the version of headers and library compared.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/encoder.h"
#include "engine/frame_timing.h"
#include "engine/parameter_checks.h"
#include "engine/user_choices.h"
#include "engine/version.h"

namespace {

constexpr int WIDTH = 352, HEIGHT = 288, FRAMES = 12;

struct Heard {
    std::string text;
};

void remember(void* user, const char* text, const char*) {
    static_cast<Heard*>(user)->text = text;
}

std::vector<uint8_t> bars(int t) {
    std::vector<uint8_t> f(WIDTH * HEIGHT * 3 / 2, 128);
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) f[y * WIDTH + x] = ((x + 4 * t) / 32) % 2 ? 200 : 40;
    return f;
}

int fail(const char* what) {
    std::fprintf(stderr, "encode_moving_bars: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: encode_moving_bars OUTPUT");
    if (std::strcmp(qv::encoder_version(), QV_VERSION_STRING) != 0)
        return fail("the library's version differs from its headers'");
    qv::UserChoices choices;
    choices.preset = qv::PRESET_INDEX_MPEG2;
    choices.tv_system = qv::TV_PAL;
    choices.width = WIDTH;
    choices.height = HEIGHT;
    choices.frame_rate_code = 3;
    choices.write_end_code = 1;
    qv::EncoderSettings settings;
    qv::SearchOptions search;
    if (qv::settings_from_user_choices(choices, WIDTH, HEIGHT, &settings) != 0 ||
        qv::search_options_for_quality(choices.quality, &search) != 0)
        return fail("no settings for these choices");
    const qv::InputPictureHeader header{WIDTH, HEIGHT, qv::make_fourcc('I', '4', '2', '0'), 12};
    if (qv::encoder_set_input_format(&header, &settings) != 0) return fail("input refused");

    qv::Encoder* encoder = qv::encoder_create();
    if (!encoder) return fail("no memory");
    Heard heard;
    qv::encoder_set_message_callback(encoder, remember, &heard);
    // A bit rate of 0 is refused by a numbered check, told to this host alone.
    qv::EncoderSettings refused = settings;
    refused.bit_rate = 0;
    qv::StreamInfo info;
    if (qv::encoder_open(encoder, &refused, &search) == 0) return fail("a zero rate was taken");
    qv::encoder_stream_info(encoder, &info);
    const qv::ParameterCheck* check = qv::parameter_check(info.refused_check);
    if (!check || heard.text != "check:" + std::to_string(check->number))
        return fail("the refusal names no check of the table");
    std::printf("refused as expected: %s (%s)\n", heard.text.c_str(), check->refused);

    if (qv::encoder_open(encoder, &settings, &search) != 0) return fail("the open was refused");
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) return fail("cannot create the output");
    size_t bytes = 0;
    auto drain = [&] {
        const uint8_t* data = nullptr;
        size_t length = 0;
        qv::encoder_fetch_output(encoder, &data, &length);
        bytes += std::fwrite(data, 1, length, out);
    };
    // Input frames at 25 per second into a 25 pictures/s stream: each is due one picture, by
    // its end time as the tool counts.
    qv::encoder_stream_info(encoder, &info);
    int64_t emitted = 0;
    for (int t = 0; t < FRAMES; ++t) {
        const std::vector<uint8_t> frame = bars(t);
        const int due =
            qv::frames_due(qv::frame_start_time(t + 1, 25, 1), 0, info.frame_rate, emitted);
        for (int i = 0; i < due; ++i) {
            if (qv::encoder_encode_frame(encoder, &settings, frame.data()) != 0)
                return fail("a frame was refused");
            drain();
        }
        emitted += due;
    }
    qv::encoder_finish(encoder, &settings);
    drain();
    qv::encoder_stream_info(encoder, &info);
    qv::encoder_destroy(encoder);
    if (std::fclose(out) != 0) return fail("writing the output failed");
    std::printf("engine %s: %lld pictures, %zu bytes\n", qv::encoder_version(),
                static_cast<long long>(info.pictures_coded), bytes);
    return info.pictures_coded == FRAMES ? 0 : fail("not every picture was coded");
}
