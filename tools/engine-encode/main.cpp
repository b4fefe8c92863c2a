// engine-encode: encodes a YUV4MPEG2 file, raw frames or the built-in test pattern to an MPEG-1
// or MPEG-2 video elementary stream with the engine.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/encoder.h"
#include "platform/platform_services.h"
#include "test_pattern.h"
#include "y4m.h"

using namespace qv;

namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INPUT = 3;
constexpr int EXIT_ENCODER = 4;
constexpr int EXIT_OUTPUT = 5;
constexpr int DEFAULT_TEST_PATTERN_FRAMES = 150;

struct RawFormat {
    const char* name;
    InputPictureHeader header;
};

const RawFormat RAW_FORMATS[] = {
    {"yuy2", {0, 0, FOURCC_YUY2, 16}}, {"uyvy", {0, 0, FOURCC_UYVY, 16}},
    {"yv12", {0, 0, FOURCC_YV12, 12}}, {"i420", {0, 0, FOURCC_I420, 12}},
    {"iyuv", {0, 0, FOURCC_IYUV, 12}}, {"rgb24", {0, 0, 0, 24}},
    {"rgb32", {0, 0, 0, 32}},
};

const std::map<std::string, int> PRESETS = {
    {"mpeg1", PRESET_INDEX_MPEG1}, {"vcd", PRESET_INDEX_VCD}, {"mpeg2", PRESET_INDEX_MPEG2},
    {"svcd", PRESET_INDEX_SVCD},   {"dvd", PRESET_INDEX_DVD}, {"qdvd", PRESET_INDEX_QDVD},
};

// The size a preset codes when the user gives none and the input has none (test pattern).
void natural_size(int preset, int tv, int* w, int* h) {
    const bool pal = tv == TV_PAL;
    switch (preset) {
        case PRESET_INDEX_VCD: *w = 352; *h = pal ? 288 : 240; break;
        case PRESET_INDEX_SVCD: *w = 480; *h = pal ? 576 : 480; break;
        default: *w = 720; *h = pal ? 576 : 480; break;
    }
}

bool parse_size(const std::string& s, int* w, int* h) {
    int a = 0, b = 0;
    char x = 0, tail = 0;
    if (std::sscanf(s.c_str(), "%d%c%d%c", &a, &x, &b, &tail) != 3 || (x != 'x' && x != 'X'))
        return false;
    if (a <= 0 || b <= 0 || a > 16384 || b > 16384) return false;
    *w = a;
    *h = b;
    return true;
}

// Collects reconstructed pictures and writes them in display order, cropped to the picture size.
struct ReconWriter {
    std::FILE* file = nullptr;
    int width = 0, height = 0;
    int next = 0;
    bool failed = false;
    std::map<int, std::vector<uint8_t>> pending;

    void write(const std::vector<uint8_t>& f) {
        const int cw = (width + 1) / 2, ch = (height + 1) / 2;
        const uint8_t* y = f.data();
        const uint8_t* cb = y + static_cast<size_t>(width) * height;
        const uint8_t* cr = cb + static_cast<size_t>(cw) * ch;
        if (!y4m_write_frame(file, y, cb, cr, width, height, width, cw)) failed = true;
    }
    void flush(bool all) {
        while (!pending.empty() && (all || pending.begin()->first <= next)) {
            write(pending.begin()->second);
            next = pending.begin()->first + 1;
            pending.erase(pending.begin());
        }
    }
};

void on_picture(void* user, const CodedPicture& p) {
    auto* r = static_cast<ReconWriter*>(user);
    const int cw = (r->width + 1) / 2, ch = (r->height + 1) / 2;
    std::vector<uint8_t> f(static_cast<size_t>(r->width) * r->height + 2 * static_cast<size_t>(cw) * ch);
    uint8_t* dst = f.data();
    for (int row = 0; row < r->height; ++row, dst += r->width)
        std::memcpy(dst, p.reconstruction.y + static_cast<size_t>(row) * p.width, r->width);
    for (const uint8_t* plane : {p.reconstruction.cb, p.reconstruction.cr})
        for (int row = 0; row < ch; ++row, dst += cw)
            std::memcpy(dst, plane + static_cast<size_t>(row) * (p.width / 2), cw);
    r->pending[p.display_index] = std::move(f);
    r->flush(false);
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f && f != stdin && f != stdout) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

int main(int argc, char** argv) {
    install_platform_services();
    CLI::App app{"Encode video to an MPEG-1 or MPEG-2 elementary stream.\n"
                 "INPUT: a YUV4MPEG2 4:2:0 file, '-' for standard input, 'testpattern', or raw\n"
                 "frames with --input-format and --input-size. OUTPUT: the stream ('-' = stdout)."};
    std::string input, output, preset_name = "dvd", tv_name = "ntsc", size_text, aspect_name = "4:3";
    std::string recon_path, cpu_name = "auto", raw_format_name, raw_size_text;
    int bitrate = 0, frame_rate_code = 0, quality = 6, frames = -1;
    bool invert = false, deinterlace = false, end_code = false;
    app.add_option("INPUT", input, "input file, '-' or 'testpattern'")->required();
    app.add_option("OUTPUT", output, "output elementary stream, '-' for standard output")->required();
    app.add_option("--preset", preset_name, "mpeg1|vcd|mpeg2|svcd|dvd|qdvd")
        ->check(CLI::IsMember({"mpeg1", "vcd", "mpeg2", "svcd", "dvd", "qdvd"}));
    app.add_option("--tv", tv_name, "ntsc|pal")->check(CLI::IsMember({"ntsc", "pal"}));
    app.add_option("--size", size_text, "coded picture size WxH (default: the input's)");
    app.add_option("--bitrate", bitrate, "bits per second (default 6000000 for dvd/qdvd, else 4000000)")
        ->check(CLI::Range(1, 2147483647));
    app.add_option("--frame-rate-code", frame_rate_code, "1..8 (default: the input's rate)")
        ->check(CLI::Range(1, 8));
    app.add_option("--aspect", aspect_name, "1:1|4:3|16:9")->check(CLI::IsMember({"1:1", "4:3", "16:9"}));
    app.add_option("--quality", quality, "0 (fast) .. 9 (best)")->check(CLI::Range(0, 9));
    app.add_flag("--invert", invert, "flip pictures upside down");
    app.add_flag("--deinterlace", deinterlace, "vertical blend of luminance");
    app.add_flag("--end-code", end_code, "end the stream with a sequence end code");
    app.add_option("--frames", frames, "encode at most N frames")->check(CLI::Range(0, 2147483647));
    app.add_option("--recon", recon_path, "write the encoder's reconstruction (YUV4MPEG2)");
    app.add_option("--cpu", cpu_name, "auto|plain|mmx|sse|sse2: limit the kernels used")
        ->check(CLI::IsMember({"auto", "plain", "mmx", "sse", "sse2", "sse41", "avx2"}));
    app.add_option("--input-format", raw_format_name, "raw input: yuy2|uyvy|yv12|i420|iyuv|rgb24|rgb32")
        ->check(CLI::IsMember({"yuy2", "uyvy", "yv12", "i420", "iyuv", "rgb24", "rgb32"}));
    app.add_option("--input-size", raw_size_text, "raw input frame size WxH");
    CLI11_PARSE(app, argc, argv);

    CpuFeatures limit = ~0u;
    if (!cpu_limit_from_name(cpu_name.c_str(), &limit)) {
        std::fprintf(stderr, "engine-encode: unknown --cpu %s\n", cpu_name.c_str());
        return EXIT_USAGE;
    }
    set_cpu_feature_limit(limit);

    UserChoices choices;
    choices.preset = PRESETS.at(preset_name);
    choices.tv_system = tv_name == "pal" ? TV_PAL : TV_NTSC;
    choices.aspect = aspect_name == "1:1" ? 0 : aspect_name == "4:3" ? 1 : 2;
    choices.quality = quality;
    choices.invert = invert;
    choices.deinterlace = deinterlace;
    choices.write_end_code = end_code;
    const bool dvd_like = choices.preset == PRESET_INDEX_DVD || choices.preset == PRESET_INDEX_QDVD;
    choices.bit_rate = bitrate > 0 ? bitrate : dvd_like ? 6000000 : 4000000;

    // Input: its size, format and frame rate.
    const bool pattern = input == "testpattern";
    const bool raw = !raw_format_name.empty();
    InputPictureHeader header{0, 0, FOURCC_I420, 12};
    int in_w = 0, in_h = 0, rate_code = 0;
    File in_file;
    if (raw != !raw_size_text.empty()) {
        std::fprintf(stderr, "engine-encode: --input-format and --input-size go together\n");
        return EXIT_USAGE;
    }
    if (pattern) {
        if (raw) {
            std::fprintf(stderr, "engine-encode: the test pattern takes no --input-format\n");
            return EXIT_USAGE;
        }
        natural_size(choices.preset, choices.tv_system, &in_w, &in_h);
        if (!size_text.empty() && !parse_size(size_text, &in_w, &in_h)) {
            std::fprintf(stderr, "engine-encode: bad --size '%s' (expected WxH)\n", size_text.c_str());
            return EXIT_USAGE;
        }
        rate_code = choices.tv_system == TV_PAL ? 3 : 4;
        if (frames < 0) frames = DEFAULT_TEST_PATTERN_FRAMES;
    } else {
        in_file.reset(input == "-" ? stdin : std::fopen(input.c_str(), "rb"));
        if (!in_file) {
            std::fprintf(stderr, "engine-encode: cannot open input '%s': %s\n", input.c_str(),
                         std::strerror(errno));
            return EXIT_INPUT;
        }
        if (raw) {
            for (const RawFormat& f : RAW_FORMATS)
                if (raw_format_name == f.name) header = f.header;
            if (!parse_size(raw_size_text, &in_w, &in_h)) {
                std::fprintf(stderr, "engine-encode: bad --input-size '%s'\n", raw_size_text.c_str());
                return EXIT_USAGE;
            }
        } else {
            Y4mInfo info;
            std::string error;
            if (!y4m_read_header(in_file.get(), &info, &error)) {
                std::fprintf(stderr, "engine-encode: %s: %s\n", input.c_str(), error.c_str());
                return EXIT_INPUT;
            }
            in_w = info.width;
            in_h = info.height;
            rate_code = frame_rate_code_for(info.rate_num, info.rate_den);
        }
    }
    header.width = in_w;
    header.height = in_h;
    choices.width = in_w;
    choices.height = in_h;
    if (!size_text.empty() && !parse_size(size_text, &choices.width, &choices.height)) {
        std::fprintf(stderr, "engine-encode: bad --size '%s' (expected WxH)\n", size_text.c_str());
        return EXIT_USAGE;
    }
    choices.frame_rate_code = frame_rate_code > 0 ? frame_rate_code
                              : rate_code > 0      ? rate_code
                              : choices.tv_system == TV_PAL ? 3 : 4;

    EncoderSettings settings;
    SearchOptions options;
    if (settings_from_user_choices(choices, header.width, header.height, &settings) != 0 ||
        search_options_for_quality(choices.quality, &options) != 0) {
        std::fprintf(stderr, "engine-encode: bad preset or quality\n");
        return EXIT_USAGE;
    }
    // The host mapping forces the deinterlacing blend for inputs taller than 288 lines (a
    // capture source's fields); files here are taken as progressive unless --deinterlace.
    settings.deinterlace = deinterlace ? 1 : 0;
    if (encoder_set_input_format(&header, &settings) != 0) {
        std::fprintf(stderr, "engine-encode: unsupported input format or size\n");
        return EXIT_INPUT;
    }
    const int64_t frame_bytes = input_frame_bytes(settings.input_format, in_w, in_h);
    if (frame_bytes <= 0) {
        std::fprintf(stderr, "engine-encode: bad input frame size\n");
        return EXIT_INPUT;
    }

    File out_file(output == "-" ? stdout : std::fopen(output.c_str(), "wb"));
    if (!out_file) {
        std::fprintf(stderr, "engine-encode: cannot create '%s': %s\n", output.c_str(),
                     std::strerror(errno));
        return EXIT_OUTPUT;
    }
    ReconWriter recon;
    File recon_file;
    if (!recon_path.empty()) {
        recon_file.reset(std::fopen(recon_path.c_str(), "wb"));
        if (!recon_file) {
            std::fprintf(stderr, "engine-encode: cannot create '%s'\n", recon_path.c_str());
            return EXIT_OUTPUT;
        }
        recon.file = recon_file.get();
        encoder_set_picture_observer(on_picture, &recon);
    }
    if (encoder_open(&settings, &options) != 0) {
        std::fprintf(stderr, "engine-encode: the encoder refused these settings\n");
        out_file.reset();
        if (output != "-") std::remove(output.c_str());
        return EXIT_ENCODER;
    }
    StreamInfo stream;
    encoder_stream_info(encoder_default(), &stream);
    if (recon.file) {
        int num, den;
        frame_rate_of_code(stream.frame_rate_code, &num, &den);
        recon.width = stream.width;
        recon.height = stream.height;
        y4m_write_header(recon.file, recon.width, recon.height, num, den);
    }

    bool write_failed = false;
    uint64_t bytes_out = 0;
    auto drain = [&]() {
        const uint8_t* data = nullptr;
        size_t length = 0;
        encoder_fetch_output(&data, &length);
        if (length && std::fwrite(data, 1, length, out_file.get()) != length) write_failed = true;
        bytes_out += length;
    };
    const bool progress = isatty(STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> frame;
    std::string error;
    int count = 0;
    const int cut = frames > 0 ? frames / 2 : 75;
    while ((frames < 0 || count < frames) && !write_failed) {
        if (pattern) {
            test_pattern_frame(in_w, in_h, count, cut, &frame);
        } else if (raw) {
            frame.resize(static_cast<size_t>(frame_bytes));
            const size_t got = std::fread(frame.data(), 1, frame.size(), in_file.get());
            if (got == 0) break;
            if (got != frame.size()) {
                error = "truncated raw frame";
                break;
            }
        } else if (!y4m_read_frame(in_file.get(), &frame, static_cast<size_t>(frame_bytes), &error)) {
            break;
        }
        if (encoder_encode_frame(&settings, frame.data()) != 0) {
            error = "the encoder rejected a frame";
            break;
        }
        drain();
        ++count;
        if (progress && count % 10 == 0) {
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "\rframes %d  %.1f fps  %.0f kbit/s ", count, count / secs,
                         bytes_out * 8.0 / (count / stream.frame_rate) / 1000);
        }
    }
    encoder_finish(&settings);
    drain();
    encoder_close();
    if (progress) std::fputc('\n', stderr);
    recon.flush(true);
    // A failed run leaves no output file that could pass for a complete stream.
    auto fail = [&](int code) {
        out_file.reset();
        recon_file.reset();
        if (output != "-") std::remove(output.c_str());
        if (!recon_path.empty()) std::remove(recon_path.c_str());
        return code;
    };
    if (!error.empty()) {
        std::fprintf(stderr, "engine-encode: %s: %s\n", input.c_str(), error.c_str());
        return fail(EXIT_INPUT);
    }
    if (write_failed || recon.failed || std::fflush(out_file.get()) != 0 ||
        (recon.file && std::fflush(recon.file) != 0)) {
        std::fprintf(stderr, "engine-encode: writing the output failed\n");
        return fail(EXIT_OUTPUT);
    }
    if (count == 0) {
        std::fprintf(stderr, "engine-encode: the input holds no frames\n");
        return fail(EXIT_INPUT);
    }
    return 0;
}
