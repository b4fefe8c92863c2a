// Command-line options of engine-encode (the README's option table lists the same ones).
#include "tool_options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/common/settings.h"
#include "engine/common/stream_options.h"
#include "engine/version.h"
#include "exit_codes.h"

namespace {

// 2^31-1, a value a double holds exactly, so the range test in parse_bit_rate compares without
// rounding. It also serves as the upper bound of --frames.
constexpr int64_t MAX_BIT_RATE = 2147483647;
constexpr int MAX_SIDE = qv::INPUT_MAX_DIMENSION;
constexpr int MAX_GOP = 1000;

// Shown by --help above the option list. The exit codes are written out as plain text here, so a
// change to the constants in exit_codes.h has to be repeated by hand.
const char* const DESCRIPTION =
    "Encode video to an MPEG-1 or MPEG-2 video elementary stream.\n"
    "INPUT: a YUV4MPEG2 4:2:0 file, '-' for standard input, 'testpattern', or raw frames\n"
    "with --input-format and --input-size. OUTPUT: the stream file ('-' = standard output).\n"
    "Exit codes: 0 done, 2 usage error, 3 settings refused, 4 bad input, 5 output failed,\n"
    "130 interrupted (the frames coded so far are kept as a complete stream).";

// CLI11 takes an empty string from a validator as success and anything else as the error message.
// The parsed value is dropped here: the check runs before the option's callback, which parses the
// same text again to store it. That is why the callbacks can ignore the result of parse_bit_rate.
struct BitRateValidator : CLI::Validator {
    BitRateValidator() {
        name_ = "RATE";
        func_ = [](std::string& s) {
            int64_t v = 0;
            return parse_bit_rate(s, &v) ? std::string()
                                         : "bit rate '" + s + "' is not like 6000000, 6M or 1150k";
        };
    }
};

// Binds the options that shape the coded stream to the fields of *o. A field whose option is
// absent keeps its default from ToolOptions, and where that default means "not given" (0 or -1)
// the range check keeps the user from typing it: --gop starts at 1 because 0 stands for the
// preset's value. Each check sees one option alone; conditions across options, such as
// "(enhanced)" in a help text, are not tested here.
void add_stream_options(CLI::App& app, ToolOptions* o) {
    app.add_option("--preset", o->preset, "mpeg1|vcd|mpeg2|svcd|dvd|qdvd (default dvd)")
        ->check(CLI::IsMember({"mpeg1", "vcd", "mpeg2", "svcd", "dvd", "qdvd"}));
    app.add_option("--tv", o->tv, "ntsc|pal: TV system of the preset (default ntsc)")
        ->check(CLI::IsMember({"ntsc", "pal"}));
    // Kept as text with no check at this point, so a malformed size does not stop the command line
    // parse; parse_size reads this form.
    app.add_option("--size", o->size, "coded picture size WxH (default: the input's)");
    app.add_option_function<std::string>(
           "--bitrate", [o](const std::string& s) { parse_bit_rate(s, &o->bit_rate); },
           "bits per second, e.g. 6000000, 6M, 1150k (default 6M for dvd/qdvd, else 4M)")
        ->check(BitRateValidator());
    // A callback instead of a plain binding, because the default is already "cbr": the extra flag
    // tells a typed --rate-control cbr from no option at all.
    app.add_option_function<std::string>(
           "--rate-control",
           [o](const std::string& v) {
               o->rate_control = v;
               o->rate_control_given = true;
           },
           "cbr|vbr: constant rate, or variable with --bitrate the average (enhanced MPEG-2)")
        ->check(CLI::IsMember({"cbr", "vbr"}));
    app.add_option_function<std::string>(
           "--max-bitrate", [o](const std::string& s) { parse_bit_rate(s, &o->max_bit_rate); },
           "VBR peak in bits per second (default 9.8M for dvd, 2.6M for svcd, else twice the "
           "average)")
        ->check(BitRateValidator());
    app.add_option("--pass", o->pass,
                   "1|2: the first pass writes --passlog, the second reads it (variable rate)")
        ->check(CLI::Range(1, 2));
    app.add_flag("--two-pass", o->two_pass,
                 "both passes in one command (a file or the test pattern as input)");
    app.add_option("--passlog", o->passlog, "FILE: the first pass's log");
    // Same scheme as the bit rates: the validator has accepted the text before the callback stores
    // the number, so target_size stays 0 only when the option is absent.
    app.add_option_function<std::string>(
           "--target-size",
           [o](const std::string& s) { parse_byte_size(s, &o->target_size); },
           "bytes of a two-pass stream, e.g. 700M, 4.3G (default: --bitrate over the title)")
        ->check(CLI::Validator(
            [](std::string& s) {
                int64_t v = 0;
                return parse_byte_size(s, &v) ? std::string()
                                              : "size '" + s + "' is not like 700000000, 700M or 4.3G";
            },
            "SIZE"));
    app.add_option("--frame-rate-code", o->frame_rate_code,
                   "1..8: 23.976 24 25 29.97 30 50 59.94 60 (default: the input's rate)")
        ->check(CLI::Range(1, 8));
    app.add_option("--aspect", o->aspect, "1:1|4:3|16:9 (default: from the input, else 4:3)")
        ->check(CLI::IsMember({"1:1", "4:3", "16:9"}));
    app.add_option("--quality", o->quality, "0 (fast) .. 9 (best) motion search (default 6)")
        ->check(CLI::Range(0, 9));
    app.add_option("--mode", o->mode,
                   "compatible|enhanced: the original coding, or the better one (default enhanced)")
        ->check(CLI::IsMember({"compatible", "enhanced"}));
    app.add_option("--pulldown", o->pulldown,
                   "auto|3:2|none: film (23.976/24 frames/s) into an NTSC MPEG-2 stream in "
                   "enhanced coding: one picture per frame with repeated fields (auto, 3:2), or "
                   "pictures repeated by time (none)")
        ->check(CLI::IsMember({"auto", "3:2", "none"}));
    app.add_option("--gop", o->gop, "pictures per GOP (mpeg1/mpeg2 presets; default 18)")
        ->check(CLI::Range(1, MAX_GOP));
    // One less than the longest GOP, since a GOP needs at least one picture that is not a B
    // picture.
    app.add_option("--bframes", o->bframes, "B pictures between anchors (mpeg1/mpeg2; default 2)")
        ->check(CLI::Range(0, MAX_GOP - 1));
    app.add_flag("--closed-gops", o->closed_gops, "close every GOP (mpeg1/mpeg2 presets)");
    // Stays unparsed because a time becomes a frame number only at the stream's rate, which by
    // default comes from an input that is not open yet.
    app.add_option("--keyframes", o->keyframes,
                   "T1,T2,...: a closed GOP with a sequence header at each frame number or time "
                   "(enhanced)");
    app.add_option("--chapters", o->chapters,
                   "FILE: a closed GOP with a sequence header at each time, one a line (enhanced)");
    app.add_flag("--no-scene-cuts", o->no_scene_cuts,
                 "keep the GOP pattern at scene cuts instead of opening a GOP there");
    app.add_flag("--seq-header-every-gop", o->seq_header_every_gop,
                 "repeat the sequence header before every GOP (mpeg1/mpeg2 presets)");
    // 0 is a real choice here (blank nothing), so the "not given" default is -1 and lies outside
    // the range.
    app.add_option("--blank-bottom", o->blank_bottom,
                   "blank the last N luminance rows (head-switching noise of analogue captures; "
                   "default 0, compatible coding always 2)")
        ->check(CLI::Range(0, MAX_SIDE));
    app.add_flag("--invert", o->invert, "flip pictures upside down");
    app.add_flag("--deinterlace", o->deinterlace,
                 "blend the fields (luminance; enhanced coding also chrominance)");
    app.add_option("--field-order", o->field_order,
                   "tff|bff|progressive: the input's fields (default: the YUV4MPEG2 header's, "
                   "raw input progressive)")
        ->check(CLI::IsMember({"tff", "bff", "progressive"}));
    app.add_flag("--progressive", o->progressive, "code an interlaced input as progressive frames");
    app.add_flag("--no-end-code", o->no_end_code, "leave out the sequence end code");
    app.add_flag("--end-code", o->end_code,
                 "end the stream with a sequence end code (the default)");
}

void add_tool_options(CLI::App& app, ToolOptions* o) {
    // Both bounds are spelled as int64_t because Range deduces a single type from its two
    // arguments.
    app.add_option("--frames", o->frames, "read at most N input frames (test pattern default 150)")
        ->check(CLI::Range(int64_t{1}, int64_t{MAX_BIT_RATE}));
    app.add_option("--recon", o->recon, "write the reconstruction (YUV4MPEG2; '-' = stdout)");
    app.add_option("--stats", o->stats, "write one CSV line per picture to FILE");
    app.add_flag("--psnr", o->psnr, "PSNR of the coded pictures against the input, in the summary");
    app.add_option("--cpu", o->cpu, "auto|plain|mmx|sse|sse2|sse41|avx2: limit the kernels used")
        ->check(CLI::IsMember({"auto", "plain", "mmx", "sse", "sse2", "sse41", "avx2"}));
    app.add_option("--threads", o->threads,
                   "threads to share the work over (default 1); the stream is the same for "
                   "every count")
        ->check(CLI::Range(1, static_cast<int>(qv::MAX_STREAM_THREADS)));
    app.add_option("--input-format", o->raw_format,
                   "raw input: yuy2|uyvy|yv12|i420|iyuv|rgb24|rgb32")
        ->check(CLI::IsMember({"yuy2", "uyvy", "yv12", "i420", "iyuv", "rgb24", "rgb32"}));
    app.add_option("--input-size", o->raw_size, "raw input frame size WxH");
    app.add_flag("-q,--quiet", o->quiet,
                 "no progress line and no summary (warnings and errors stay)");
    // The two literals are joined at compile time, so QV_VERSION_STRING must expand to a string
    // literal. The flag ends the parse by an exception, which parse_command_line catches as a
    // Success.
    app.set_version_flag("--version", "engine-encode " QV_VERSION_STRING);
}

}  // namespace

// Reads a decimal number with strtod and then at most one suffix letter: "1150k" gives 1150 * 1000
// = 1150000. The output is written only on success, so a caller's default survives a refused text.
bool parse_bit_rate(const std::string& text, int64_t* bits_per_second) {
    if (text.empty() || text.size() > 32) return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod also takes signs, "inf" and "nan"; these tests turn them away, along with text that
    // has no number at its start.
    if (end == text.c_str() || text[0] == '-' || text[0] == '+' || !std::isfinite(value))
        return false;
    double scale = 1;
    if (*end == 'k' || *end == 'K')
        scale = 1e3, ++end;
    else if (*end == 'M' || *end == 'm')
        scale = 1e6, ++end;
    // Anything after the suffix refuses the whole text, so "6Mb" fails instead of being read as
    // 6M.
    if (*end != '\0') return false;
    // Rounding matters because a decimal fraction times the scale can land just beside the whole
    // number meant.
    const double bits = std::round(value * scale);
    // Tested while still a double: a huge finite value can become infinite when scaled, and
    // converting an out-of-range double to int64_t is undefined.
    if (!(bits >= 1 && bits <= static_cast<double>(MAX_BIT_RATE))) return false;
    *bits_per_second = static_cast<int64_t>(bits);
    return true;
}

// Works like parse_bit_rate with G added; the suffixes are powers of 1000, so "4.3G" is 4300000000
// bytes.
bool parse_byte_size(const std::string& text, int64_t* bytes) {
    if (text.empty() || text.size() > 32 || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(value)) return false;
    double scale = 1;
    if (*end == 'k' || *end == 'K')
        scale = 1e3, ++end;
    else if (*end == 'M' || *end == 'm')
        scale = 1e6, ++end;
    else if (*end == 'G' || *end == 'g')
        scale = 1e9, ++end;
    if (*end != '\0') return false;
    const double b = std::round(value * scale);
    // The upper limit lies below the largest int64_t, about 9.22e18, so the conversion that
    // follows cannot overflow.
    if (!(b >= 1 && b <= 4.6e18)) return false;
    *bytes = static_cast<int64_t>(b);
    return true;
}

// Splits the text at colons and folds the fields into one number, which is then a frame number or
// seconds. "120" is frame 120, but with plain_is_time it is 120 seconds, or frame 3000 at 25
// frames/s. *frame is written only on success.
bool parse_time_point(const std::string& text, bool plain_is_time, double frame_rate,
                      int64_t* frame) {
    if (text.empty() || text.size() > 40 || !(frame_rate > 0)) return false;
    const bool is_time = plain_is_time || text.find_first_of(":.") != std::string::npos;
    double seconds = 0;
    size_t at = 0;
    int fields = 0;
    // The <= lets the loop run once more after a trailing colon, so "1:" meets an empty last field
    // and is refused; with < it would pass as 1.
    while (at <= text.size()) {
        const size_t colon = text.find(':', at);
        const std::string part = text.substr(at, colon == std::string::npos ? colon : colon - at);
        char* end = nullptr;
        const double v = std::strtod(part.c_str(), &end);
        // The empty test is needed because strtod on "" stops at the terminator, which would
        // otherwise look like a complete 0. Writing !(v >= 0) catches NaN as well as negatives.
        if (part.empty() || *end != '\0' || !(v >= 0) || !std::isfinite(v) || part[0] == '+')
            return false;
        // Hours and minutes are whole; only the last field may have a fraction.
        if (colon != std::string::npos && v != std::floor(v)) return false;
        // Each further field makes the earlier ones worth 60 times more: "1:02:03" goes 1, 62,
        // 3723 seconds. A field may exceed 59, so "90:00" is 5400 seconds.
        seconds = seconds * 60 + v;
        if (++fields > 3 || (!is_time && colon != std::string::npos)) return false;
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    if (!is_time) {
        // A '.' has already made the text a time, but an exponent can still give a fraction:
        // "5e-1" arrives here as 0.5 and is refused.
        if (seconds != std::floor(seconds)) return false;
        *frame = static_cast<int64_t>(seconds);
        return true;
    }
    // Nearest picture, not the one before: "1:30" at 29.97 frames/s is 2697.3 and gives frame
    // 2697.
    const double f = std::round(seconds * frame_rate);
    // Just under 2^53, up to which a double holds every whole number; an infinite product is
    // refused here too.
    if (f > 9e15) return false;
    *frame = static_cast<int64_t>(f);
    return true;
}

bool parse_size(const std::string& s, int* w, int* h) {
    int a = 0, b = 0;
    char x = 0, tail = 0;
    // Exactly three conversions must succeed. The fourth, tail, only detects leftovers: "720x576"
    // yields 3, "720x576p" yields 4 and "720x" yields 2.
    if (std::sscanf(s.c_str(), "%d%c%d%c", &a, &x, &b, &tail) != 3 || (x != 'x' && x != 'X'))
        return false;
    if (a <= 0 || b <= 0 || a > MAX_SIDE || b > MAX_SIDE) return false;
    *w = a;
    *h = b;
    return true;
}

// The option callbacks write through o while app.parse runs. After any result other than -1, *o
// may be partly filled and should not be used.
int parse_command_line(int argc, char** argv, ToolOptions* o) {
    CLI::App app{DESCRIPTION, "engine-encode"};
    // Paths begin with "/" under Wine: no option may be written in the Windows style.
    app.allow_windows_style_options(false);
    app.add_option("INPUT", o->input, "input file, '-' or 'testpattern'")->required();
    app.add_option("OUTPUT", o->output, "output elementary stream, '-' for standard output")
        ->required();
    add_stream_options(app, o);
    add_tool_options(app, o);
    // --help and --version arrive as CLI::Success, which derives from CLI::ParseError, so its
    // handler has to come first or they would end as usage errors.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Called for the message it prints; its return value is CLI11's own error number, which is
        // replaced by the tool's single usage code.
        app.exit(e);
        return EXIT_USAGE;
    }
    return -1;
}
