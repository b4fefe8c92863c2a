// Choosing the stream's settings: preset, rate, aspect, GOP, and the warnings about them.
#include "stream_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include "exit_codes.h"
#include "y4m.h"

using namespace qv;

namespace {

// Turns the parsed options and the input's header into engine settings, gathering notes and
// warnings on the way. plan_stream drives the choose_ and note_ helpers: size, aspect and rate are
// collected in a UserChoices, the engine maps that to settings, and the GOP fields are then
// written over the result. The helpers that can fail return -1 to go on or an exit code to stop.
// add_coded_warnings belongs after the engine is open, since it needs the coded size.
const std::map<std::string, int> PRESETS = {
    {"mpeg1", PRESET_INDEX_MPEG1}, {"vcd", PRESET_INDEX_VCD}, {"mpeg2", PRESET_INDEX_MPEG2},
    {"svcd", PRESET_INDEX_SVCD},   {"dvd", PRESET_INDEX_DVD}, {"qdvd", PRESET_INDEX_QDVD},
};

constexpr int64_t DVD_DEFAULT_BIT_RATE = 6000000;
constexpr int64_t OTHER_DEFAULT_BIT_RATE = 4000000;
constexpr int64_t DVD_PLAYER_MAX_BIT_RATE = 9800000;
constexpr int HIGHEST_MAIN_LEVEL_RATE_CODE = 5;             // 30 pictures/s
constexpr int FILM_NTSC_RATE_CODE = 1, FILM_RATE_CODE = 2;  // 23.976, 24
constexpr int PAL_RATE_CODE = 3, NTSC_RATE_CODE = 4;
// Film frames per displayed frame with 3:2 pulldown: four fill five.
constexpr double PULLDOWN_FILM_SHARE = 0.8;
constexpr double ASPECT_TOLERANCE = 0.03;
constexpr int ASPECT_SQUARE = 0, ASPECT_4_3 = 1, ASPECT_16_9 = 2;
// Each input frame becomes the pictures its duration holds at the stream's rate; a longer frame
// is refused, so that an absurd rate in a header cannot turn one frame into hours of stream.
constexpr double MAX_INPUT_FRAME_SECONDS = 60.0;

bool is_dvd(int preset) {
    return preset == PRESET_INDEX_DVD || preset == PRESET_INDEX_QDVD;
}
bool takes_user_gop(int preset) {
    return preset == PRESET_INDEX_MPEG1 || preset == PRESET_INDEX_MPEG2;
}
bool fixes_rate_and_bit_rate(int preset) {
    return preset == PRESET_INDEX_VCD || preset == PRESET_INDEX_SVCD;
}

// The frame_rate_code for an input rate: the exact code, else the nearest (MPEG-2 presets at
// Main level stop at 30 pictures/s, so faster inputs get half their rate or 30).
int rate_code_for_input(int num, int den, bool mpeg2) {
    // A result of 0 or less means that no code matches the rate exactly.
    const int exact = frame_rate_code_for(num, den);
    const int highest = mpeg2 ? HIGHEST_MAIN_LEVEL_RATE_CODE : 8;
    if (exact > 0 && exact <= highest) return exact;
    const double rate = static_cast<double>(num) / den;
    // For MPEG-2, 50 pictures/s becomes 25 and 60 becomes 30, so pictures are dropped evenly. An
    // input at 120 halves to 60 and still ends at 30, the highest code searched. The 0.01 keeps
    // rounding from halving a rate of 30.
    const double want = mpeg2 && rate > rate_of_code(highest) + 0.01 ? rate / 2 : rate;
    int best = 1;
    // The strict comparison gives a tie to the lower code.
    for (int c = 1; c <= highest; ++c)
        if (std::fabs(rate_of_code(c) - want) < std::fabs(rate_of_code(best) - want)) best = c;
    return best;
}

// The display aspect of the input: its size and sample aspect (square samples when unknown).
double source_aspect(const FrameSource& s) {
    const bool known = s.sar_num > 0 && s.sar_den > 0;
    return static_cast<double>(s.header.width) * (known ? s.sar_num : 1) /
           (static_cast<double>(s.header.height) * (known ? s.sar_den : 1));
}

// The nearest of 4:3 and 16:9 to the input's display aspect, -1 when it is neither within a few
// per cent. The usual ITU-R BT.601 sample aspects of 720-wide pictures (10:11, 12:11, 40:33,
// 16:11) give their 704 active samples the display aspect, so the full width is 2.3% wider.
int aspect_from_source(const FrameSource& s) {
    const double dar = source_aspect(s);
    const double to_4_3 = std::fabs(dar / (4.0 / 3.0) - 1);
    const double to_16_9 = std::fabs(dar / (16.0 / 9.0) - 1);
    if (std::min(to_4_3, to_16_9) > ASPECT_TOLERANCE) return -1;
    return to_4_3 <= to_16_9 ? ASPECT_4_3 : ASPECT_16_9;
}

std::string aspect_text(double dar) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", dar);
    return text;
}

int choose_aspect(const ToolOptions& o, const FrameSource& s, StreamPlan* plan) {
    if (o.aspect == "1:1") return ASPECT_SQUARE;
    if (o.aspect == "4:3") return ASPECT_4_3;
    if (o.aspect == "16:9") return ASPECT_16_9;
    const bool known = s.sar_num > 0 && s.sar_den > 0;
    const int from_source = aspect_from_source(s);
    if (from_source < 0) {
        if (known)
            plan->warnings.push_back(
                "the input's display aspect (" + std::to_string(s.header.width) + "x" +
                std::to_string(s.header.height) + ", sample aspect " + std::to_string(s.sar_num) +
                ":" + std::to_string(s.sar_den) + ") is " + aspect_text(source_aspect(s)) +
                ", neither 4:3 nor 16:9: the stream is 4:3 (--aspect chooses)");
        return ASPECT_4_3;
    }
    if (known || from_source == ASPECT_16_9)
        plan->notes.push_back(std::string("display aspect ") +
                              (from_source == ASPECT_16_9 ? "16:9" : "4:3") + " from the input" +
                              (known ? "'s sample aspect" : " (square samples)") +
                              " (--aspect overrides)");
    return from_source;
}

int choose_rate_code(const ToolOptions& o, const FrameSource& s, int preset, int tv,
                     StreamPlan* plan) {
    const bool mpeg2 = preset != PRESET_INDEX_MPEG1 && preset != PRESET_INDEX_VCD;
    const bool user_rate = preset == PRESET_INDEX_MPEG1 || preset == PRESET_INDEX_MPEG2;
    // Code 3 is 25 pictures/s and code 4 is 30000/1001.
    const int tv_code = tv == TV_PAL ? 3 : 4;
    // Presets tied to a TV system return here, so the input's rate is never consulted for them;
    // note_rate reports any difference afterwards.
    if (!user_rate) {
        if (o.frame_rate_code > 0)
            plan->warnings.push_back("--frame-rate-code is ignored: the " + o.preset +
                                     " preset fixes the rate by --tv");
        return tv_code;
    }
    // The user's code comes before the input's rate, and the TV rate is the last resort for an
    // input without one.
    if (o.frame_rate_code > 0) return o.frame_rate_code;
    if (s.rate_num > 0) return rate_code_for_input(s.rate_num, s.rate_den, mpeg2);
    return tv_code;
}

constexpr double PAL_RATE = 25.0;
constexpr double NTSC_RATE = 30000.0 / 1001;

// How far a source rate is from a TV rate, taking every second picture of a source at twice it
// as a match: the other TV system is named only when strictly nearer, so the hints of the two
// systems never send the user back and forth.
double rate_distance(double source, double tv) {
    return std::min(std::fabs(source - tv), std::fabs(source / 2 - tv));
}

void note_rate(const FrameSource& s, int code, int preset, StreamPlan* plan) {
    if (s.rate_num <= 0) return;
    const double in = static_cast<double>(s.rate_num) / s.rate_den;
    const double out = rate_of_code(code);
    plan->convert_rate = frame_rate_code_for(s.rate_num, s.rate_den) != code;
    if (!plan->convert_rate) return;
    plan->notes.push_back("converting " + rate_name(in) + " to " + rate_name(out) +
                          " pictures/s by time: pictures are " +
                          (out > in ? "repeated" : "dropped") + " so the stream lasts as long");
    if (!takes_user_gop(preset)) {
        const double other = out > PAL_RATE + 1 ? PAL_RATE : NTSC_RATE;
        const bool other_matches = rate_distance(in, other) < rate_distance(in, out);
        plan->warnings.push_back(
            "the TV system's rate (" + rate_name(out) + "/s) differs from the source's (" +
            rate_name(in) + "/s); motion will judder" +
            (other_matches ? std::string(" (") + (other == PAL_RATE ? "--tv pal" : "--tv ntsc") +
                                 " may match the source)"
                           : std::string()));
    }
}

// Film sources: 23.976 and 24 frames/s.
bool is_film(const FrameSource& s) {
    if (s.rate_num <= 0) return false;
    const int code = frame_rate_code_for(s.rate_num, s.rate_den);
    return code == FILM_NTSC_RATE_CODE || code == FILM_RATE_CODE;
}

// Why a stream cannot take 3:2 pulldown, "" when it can: enhanced MPEG-2 coding at 29.97 or 30
// frames/s.
std::string pulldown_obstacle(const StreamPlan& plan, int preset, int code) {
    if (plan.coding_mode != CODING_ENHANCED) return "compatible coding repeats no fields";
    if (preset == PRESET_INDEX_MPEG1 || preset == PRESET_INDEX_VCD)
        return "MPEG-1 cannot repeat fields";
    if (code != NTSC_RATE_CODE && code != NTSC_RATE_CODE + 1)
        return "the stream's rate is " + rate_name(rate_of_code(code)) +
               " frames/s, not 29.97 or 30";
    return "";
}

// What 3:2 pulldown does; for an input with a rate (film), also whether its speed changes.
void note_pulldown(const FrameSource& s, int code, StreamPlan* plan) {
    const bool has_rate = s.rate_num > 0;
    std::string note = std::string("3:2 pulldown: each ") + (has_rate ? "film" : "input") +
                       " frame is coded once and shown for 3 and 2 fields in turn, " +
                       rate_name(rate_of_code(code)) + " frames/s on display";
    if (!has_rate) {
        plan->notes.push_back(note);
        return;
    }
    const double in = static_cast<double>(s.rate_num) / s.rate_den;
    const double film = rate_of_code(code) * PULLDOWN_FILM_SHARE;
    if (std::fabs(in - film) > 0.001)
        note += "; the film plays at " + rate_name(film) + " instead of " + rate_name(in) +
                " frames/s (" + (film < in ? "0.1 % slower" : "0.1 % faster") +
                "; its audio needs the same change)";
    plan->notes.push_back(note + " (--pulldown none repeats pictures by time instead)");
}

void note_pal_film(const FrameSource& s, int code, StreamPlan* plan) {
    if (code != PAL_RATE_CODE || !is_film(s)) return;
    plan->notes.push_back(
        "PAL film discs play the film 4 % faster at 25 frames/s instead of repeating pictures: "
        "retime the source beforehand (ffmpeg -i IN -vf setpts=N/(25*TB) -r 25 OUT.y4m) and "
        "speed its audio up alike");
}

// 3:2 pulldown by default for film into an NTSC MPEG-2 preset in enhanced coding; -1 when
// settled, else the exit code (the message in *error).
int choose_pulldown(const ToolOptions& o, const FrameSource& s, int preset, int code,
                    StreamPlan* plan, std::string* error) {
    const std::string obstacle = pulldown_obstacle(*plan, preset, code);
    if (o.pulldown == "3:2") {
        if (!obstacle.empty()) {
            *error =
                "--pulldown 3:2 needs enhanced MPEG-2 coding at 29.97 or 30 frames/s: " + obstacle;
            return EXIT_USAGE;
        }
        if (s.rate_num > 0 && !is_film(s)) {
            *error = "--pulldown 3:2 codes film (23.976 or 24 frames/s); the input runs at " +
                     rate_name(static_cast<double>(s.rate_num) / s.rate_den) + " frames/s";
            return EXIT_USAGE;
        }
    } else if (o.pulldown == "none" || !obstacle.empty() || !is_film(s) ||
               preset == PRESET_INDEX_QDVD) {
        // Compatible coding of film for an NTSC MPEG-2 disc: say what the other mode would do.
        if (o.pulldown == "auto" && is_film(s) && plan->coding_mode != CODING_ENHANCED &&
            pulldown_obstacle(StreamPlan{}, preset, code).empty())
            plan->notes.push_back(
                "enhanced coding (--mode enhanced) would code the film with 3:2 pulldown, one "
                "picture per frame");
        return -1;
    }
    plan->stream_options.pulldown = PULLDOWN_3_2;
    note_pulldown(s, code, plan);
    return -1;
}

int check_frame_duration(const FrameSource& s, std::string* error) {
    if (s.rate_num <= 0 || s.rate_den <= 0) return -1;
    const double seconds = static_cast<double>(s.rate_den) / s.rate_num;
    if (seconds <= MAX_INPUT_FRAME_SECONDS) return -1;
    *error = s.name + ": the frame rate F" + std::to_string(s.rate_num) + ":" +
             std::to_string(s.rate_den) + " makes every frame last " + rate_name(seconds) +
             " s; frames longer than " + rate_name(MAX_INPUT_FRAME_SECONDS) +
             " s are refused (give the header the input's real rate)";
    return EXIT_BAD_INPUT;
}

int choose_gop(const ToolOptions& o, int preset, StreamPlan* plan, std::string* error) {
    EncoderSettings& s = plan->settings;
    plan->fixed_gop = !takes_user_gop(preset);
    if (plan->fixed_gop && plan->coding_mode == CODING_ENHANCED) {
        // Enhanced coding takes N and M on the disc presets; the engine holds them to the
        // disc's limits.
        plan->stream_options.gop_size = o.gop;
        plan->stream_options.b_pictures = o.bframes;
        if (o.closed_gops || o.seq_header_every_gop)
            plan->warnings.push_back("--closed-gops and --seq-header-every-gop are ignored: the " +
                                     o.preset + " preset fixes both");
        return -1;
    }
    if (plan->fixed_gop) {
        if (o.gop > 0 || o.bframes >= 0 || o.closed_gops || o.seq_header_every_gop)
            plan->warnings.push_back(
                "--gop, --bframes, --closed-gops and --seq-header-every-gop "
                "are ignored: the " +
                o.preset + " preset fixes its GOPs");
        return -1;
    }
    const int m = o.bframes >= 0 ? o.bframes + 1 : DEFAULT_USER_ANCHOR_DISTANCE;
    const int n = o.gop > 0 ? o.gop : (DEFAULT_USER_GOP_SIZE + m - 1) / m * m;
    if (n % m != 0) {
        const int below = n / m * m, above = below + m;
        *error = "--gop " + std::to_string(n) + " is not a multiple of the anchor distance " +
                 std::to_string(m) + " (--bframes " + std::to_string(m - 1) + "); use --gop " +
                 (below > 0 ? std::to_string(below) + " or " : std::string()) +
                 std::to_string(above) + ", or other --bframes";
        return EXIT_USAGE;
    }
    s.user_gop_size = n;
    s.user_anchor_distance = m;
    s.closed_gops = o.closed_gops ? 1 : 0;
    s.sequence_header_every_gop = o.seq_header_every_gop ? 1 : 0;
    return -1;
}

// DVD picture sizes of a TV system: 720, 704 or 352 wide at its full height, or 352 at half.
bool dvd_size_of(int tv, int w, int h) {
    const int full = tv == TV_PAL ? 576 : 480;
    return ((w == 720 || w == 704 || w == 352) && h == full) || (w == 352 && h == full / 2);
}

int choose_size(const ToolOptions& o, const FrameSource& s, int preset, int tv, UserChoices* c,
                StreamPlan* plan, std::string* error) {
    c->width = s.header.width;
    c->height = s.header.height;
    if (o.size.empty()) {
        // A disc preset makes a disc picture: other sizes are scaled to the TV system's.
        if (is_dvd(preset) && !dvd_size_of(tv, c->width, c->height)) {
            c->width = 720;
            c->height = tv == TV_PAL ? 576 : 480;
        }
        return -1;
    }
    if (!parse_size(o.size, &c->width, &c->height)) {
        *error = "bad --size '" + o.size + "' (expected WxH, e.g. " +
                 (tv == TV_PAL ? "720x576" : "720x480") + ")";
        return EXIT_USAGE;
    }
    if (fixes_rate_and_bit_rate(preset))
        plan->warnings.push_back("--size is ignored: the " + o.preset + " preset fixes the size");
    return -1;
}

// The source's field order: --field-order, else the YUV4MPEG2 header's (raw input and the test
// pattern are progressive). Mixed inputs ('m') keep one order for the stream.
int source_field_order(const ToolOptions& o, const FrameSource& s) {
    if (o.field_order == "tff") return FIELD_ORDER_TOP_FIRST;
    if (o.field_order == "bff") return FIELD_ORDER_BOTTOM_FIRST;
    if (o.field_order == "progressive") return FIELD_ORDER_PROGRESSIVE;
    if (s.interlace == 't' || s.interlace == 'm') return FIELD_ORDER_TOP_FIRST;
    if (s.interlace == 'b') return FIELD_ORDER_BOTTOM_FIRST;
    return FIELD_ORDER_PROGRESSIVE;
}

// How an interlaced source is coded: as interlaced frame pictures in its field order where the
// syntax and the mode have them, else as progressive frames, with a note saying which.
int choose_field_order(const ToolOptions& o, const FrameSource& s, StreamPlan* plan,
                       std::string* error) {
    if (o.progressive && (o.field_order == "tff" || o.field_order == "bff")) {
        *error = "--progressive and --field-order " + o.field_order + " contradict each other";
        return EXIT_USAGE;
    }
    const int order = source_field_order(o, s);
    if (order == FIELD_ORDER_PROGRESSIVE) return -1;
    std::string note = std::string("the input is interlaced (") +
                       (order == FIELD_ORDER_TOP_FIRST ? "top field first" : "bottom field first") +
                       (s.interlace == 'm' && o.field_order.empty()
                            ? ", its frames mixed; each frame is coded as its I parameter says"
                            : "") +
                       "); ";
    if (o.deinterlace) {
        note += "--deinterlace blends the fields and codes progressive frames";
    } else if (o.progressive) {
        note += "--progressive codes it as progressive frames";
    } else if (plan->settings.mpeg1_syntax) {
        note += "MPEG-1 has no interlaced coding: it is coded as progressive frames";
    } else if (plan->coding_mode != CODING_ENHANCED) {
        note += "compatible coding codes it as progressive frames";
    } else {
        plan->stream_options.field_order = order;
        plan->frame_field_orders = s.interlace == 'm' && o.field_order.empty();
        note += "coded as interlaced frame pictures (--progressive codes progressive frames)";
    }
    plan->notes.push_back(note);
    return -1;
}

// The frames of --keyframes and --chapters at the stream's rate.
int choose_forced_frames(const ToolOptions& o, double rate, StreamPlan* plan, std::string* error) {
    if (o.keyframes.empty() && o.chapters.empty()) return -1;
    if (plan->coding_mode != CODING_ENHANCED) {
        *error = "--keyframes and --chapters need enhanced coding (--mode enhanced)";
        return EXIT_USAGE;
    }
    std::vector<int64_t>& frames = plan->forced_frames;
    size_t at = 0;
    while (!o.keyframes.empty() && at <= o.keyframes.size()) {
        const size_t comma = o.keyframes.find(',', at);
        const std::string item =
            o.keyframes.substr(at, comma == std::string::npos ? comma : comma - at);
        int64_t f = 0;
        if (!parse_time_point(item, false, rate, &f)) {
            *error = "bad --keyframes entry '" + item +
                     "' (frame numbers, or times such as 90.5 or 1:02:03.5, comma-separated)";
            return EXIT_USAGE;
        }
        frames.push_back(f);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (!o.chapters.empty()) {
        std::ifstream file(o.chapters);
        if (!file) {
            *error = "cannot read the chapters file '" + o.chapters + "'";
            return EXIT_BAD_INPUT;
        }
        std::string line;
        for (int number = 1; std::getline(file, line); ++number) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (line.empty()) continue;
            int64_t f = 0;
            if (!parse_time_point(line, true, rate, &f)) {
                *error = "chapters file '" + o.chapters + "' line " + std::to_string(number) +
                         ": '" + line + "' is not a time (seconds, or [h:]m:s)";
                return EXIT_BAD_INPUT;
            }
            frames.push_back(f);
        }
    }
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return -1;
}

// Variable rate for enhanced MPEG-2 streams; VCD and MPEG-1 stay constant-rate and say so.
int choose_rate_control(const ToolOptions& o, int preset, StreamPlan* plan, std::string* error) {
    StreamOptions& so = plan->stream_options;
    const bool passes = o.pass > 0 || o.two_pass;
    if (passes) {
        if (o.rate_control_given && o.rate_control == "cbr") {
            *error = "two passes code at a variable rate: leave out --rate-control cbr";
            return EXIT_USAGE;
        }
        if (o.pass > 0 && o.two_pass) {
            *error = "--pass and --two-pass exclude each other";
            return EXIT_USAGE;
        }
        if (o.pass > 0 && o.passlog.empty()) {
            *error = "--pass " + std::to_string(o.pass) + " needs --passlog FILE";
            return EXIT_USAGE;
        }
        if (plan->coding_mode != CODING_ENHANCED || preset == PRESET_INDEX_MPEG1 ||
            preset == PRESET_INDEX_VCD) {
            *error = "two passes need variable rate: enhanced coding and an MPEG-2 preset";
            return EXIT_USAGE;
        }
    } else if (o.target_size > 0) {
        *error = "--target-size needs two passes (--pass 2 or --two-pass)";
        return EXIT_USAGE;
    }
    const bool vbr = o.rate_control == "vbr" || passes;
    if (!vbr) {
        if (o.max_bit_rate > 0)
            plan->warnings.push_back("--max-bitrate is ignored: a constant-rate stream has none");
        return -1;
    }
    if (plan->coding_mode != CODING_ENHANCED) {
        *error = "--rate-control vbr needs enhanced coding (--mode enhanced)";
        return EXIT_USAGE;
    }
    if (preset == PRESET_INDEX_MPEG1 || preset == PRESET_INDEX_VCD) {
        plan->warnings.push_back("--rate-control vbr is ignored: " + o.preset +
                                 " streams (MPEG-1) are coded at a constant rate");
        return -1;
    }
    so.rate_control = RATE_CONTROL_VBR;
    so.max_bit_rate = static_cast<int32_t>(o.max_bit_rate);
    return -1;
}

// What enhanced coding reads besides the settings: the blanking and the source's sample aspect.
void choose_stream_options(const ToolOptions& o, const FrameSource& s, StreamPlan* plan) {
    StreamOptions& so = plan->stream_options;
    so.blank_bottom_rows = o.blank_bottom;
    // One thread unless asked: what the workers share today (the motion search's wavefront, the
    // phase planes, the input conversion) is too fine for this engine's speed, and costs more in
    // moving data between cores than it saves (docs/threads.md has the figures).
    so.threads = o.threads > 0 ? o.threads : 1;
    if (s.sar_num > 0 && s.sar_den > 0) {
        so.source_sample_aspect_num = s.sar_num;
        so.source_sample_aspect_den = s.sar_den;
    }
    if (plan->coding_mode == CODING_COMPATIBLE && o.blank_bottom >= 0 &&
        o.blank_bottom != COMPATIBLE_BLANK_ROWS)
        plan->warnings.push_back("--blank-bottom is ignored: compatible coding blanks " +
                                 std::to_string(COMPATIBLE_BLANK_ROWS) + " rows");
}

}  // namespace

double rate_of_code(int code) {
    int num = 0, den = 1;
    frame_rate_of_code(code, &num, &den);
    return static_cast<double>(num) / den;
}

// Three decimals lose their trailing zeros: 29.970 becomes 29.97 and 25.000 becomes 25. The
// decimal point stops the stripping, so 30.000 keeps the zero of 30.
std::string rate_name(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", rate);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

int plan_stream(const ToolOptions& o, const FrameSource& source, StreamPlan* plan,
                std::string* error) {
    *plan = StreamPlan{};
    UserChoices c;
    c.preset = plan->preset_index = PRESETS.at(o.preset);
    c.tv_system = o.tv == "pal" ? TV_PAL : TV_NTSC;
    if (const int rc = choose_size(o, source, c.preset, c.tv_system, &c, plan, error); rc >= 0)
        return rc;
    c.aspect = choose_aspect(o, source, plan);
    c.quality = o.quality;
    plan->coding_mode = o.mode == "compatible" ? CODING_COMPATIBLE : CODING_ENHANCED;
    c.invert = o.invert;
    c.deinterlace = o.deinterlace;
    c.write_end_code = o.no_end_code ? 0 : 1;
    c.bit_rate = static_cast<int32_t>(o.bit_rate > 0     ? o.bit_rate
                                      : is_dvd(c.preset) ? DVD_DEFAULT_BIT_RATE
                                                         : OTHER_DEFAULT_BIT_RATE);
    if (o.bit_rate > 0 && fixes_rate_and_bit_rate(c.preset))
        plan->warnings.push_back("--bitrate is ignored: the " + o.preset +
                                 " preset fixes the bit rate");
    if (o.bit_rate > 0 && !fixes_rate_and_bit_rate(c.preset) && c.bit_rate % BIT_RATE_UNIT != 0)
        plan->notes.push_back("the bit rate is coded as " +
                              std::to_string((c.bit_rate / BIT_RATE_UNIT + 1) * BIT_RATE_UNIT) +
                              " bit/s, the next multiple of 400 the sequence header can carry");
    if (is_dvd(c.preset) && c.bit_rate > DVD_PLAYER_MAX_BIT_RATE && o.rate_control != "vbr")
        plan->warnings.push_back("DVD players take video up to 9.8 Mbit/s; this stream asks for " +
                                 rate_name(c.bit_rate / 1e6) + " Mbit/s");
    if (const int rc = check_frame_duration(source, error); rc >= 0) return rc;
    c.frame_rate_code = choose_rate_code(o, source, c.preset, c.tv_system, plan);
    if (const int rc = choose_pulldown(o, source, c.preset, c.frame_rate_code, plan, error);
        rc >= 0)
        return rc;
    if (plan->stream_options.pulldown == PULLDOWN_NONE) {
        note_rate(source, c.frame_rate_code, c.preset, plan);
        note_pal_film(source, c.frame_rate_code, plan);
    }
    if (settings_from_user_choices(c, source.header.width, source.header.height, &plan->settings) !=
            0 ||
        search_options_for_quality(c.quality, &plan->search) != 0) {
        *error = "bad preset or quality";
        return EXIT_USAGE;
    }
    // The host mapping forces the blend for inputs taller than 288 lines (a capture source's
    // fields); files are taken as the header says, and blended only on --deinterlace.
    plan->settings.deinterlace = o.deinterlace ? 1 : 0;
    if (const int rc = choose_field_order(o, source, plan, error); rc >= 0) return rc;
    if (const int rc = choose_gop(o, c.preset, plan, error); rc >= 0) return rc;
    choose_stream_options(o, source, plan);
    plan->stream_options.scene_cuts = o.no_scene_cuts ? 0 : 1;
    if (const int rc = choose_rate_control(o, c.preset, plan, error); rc >= 0) return rc;
    if (const int rc = choose_forced_frames(o, rate_of_code(c.frame_rate_code), plan, error);
        rc >= 0)
        return rc;
    if (encoder_set_input_format(&source.header, &plan->settings) != 0) {
        *error = "unsupported input format or size";
        return EXIT_BAD_INPUT;
    }
    return -1;
}

namespace {

const char* aspect_name(int code, bool mpeg1) {
    if (mpeg1) return "";
    switch (code) {
        case 1:
            return " 1:1";
        case 2:
            return " 4:3";
        case 3:
            return " 16:9";
        default:
            return "";
    }
}

// What was done to the source's picture: scaled, and where bands were added.
void note_geometry(const FrameSource& src, const StreamInfo& stream, StreamPlan* plan) {
    const int w_in = src.header.width, h_in = src.header.height;
    if (w_in == stream.width && h_in == stream.height) return;
    const int code = plan->settings.aspect_ratio_code;
    const int from = aspect_from_source(src);
    const std::string source_shape = from == ASPECT_16_9 ? " (16:9)"
                                     : from == ASPECT_4_3
                                         ? " (4:3)"
                                         : " (" + aspect_text(source_aspect(src)) + ")";
    std::string bands = "no bands";
    if (stream.active_height < stream.height)
        bands = "letterboxed: " + std::to_string(stream.active_height) + " active rows";
    else if (stream.active_width < stream.width)
        bands = "pillarboxed: " + std::to_string(stream.active_width) + " active columns";
    plan->notes.push_back("scaled " + std::to_string(w_in) + "x" + std::to_string(h_in) +
                          source_shape + " to " + std::to_string(stream.width) + "x" +
                          std::to_string(stream.height) +
                          aspect_name(code, plan->settings.mpeg1_syntax != 0) + ", " + bands);
}

}  // namespace

std::string plan_fingerprint(const StreamPlan& plan) {
    const EncoderSettings& s = plan.settings;
    const StreamOptions& so = plan.stream_options;
    std::string text;
    const auto add = [&text](const char* name, int64_t v) {
        text += std::string(text.empty() ? "" : ",") + name + "=" + std::to_string(v);
    };
    add("preset", s.preset_type);
    add("mode", plan.coding_mode);
    add("width", s.width);
    add("height", s.height);
    add("input", static_cast<int64_t>(s.input_width) * 100000 + s.input_height);
    add("rate", s.frame_rate_code);
    add("gop", s.user_gop_size);
    add("anchors", s.user_anchor_distance);
    add("disc_gop", so.gop_size);
    add("disc_b", so.b_pictures);
    add("cuts", so.scene_cuts);
    add("pulldown", so.pulldown);
    add("fields", so.field_order);
    add("deinterlace", s.deinterlace);
    add("invert", s.invert);
    add("search", static_cast<int64_t>(plan.search.p_range_h) * 1000 + plan.search.b_range_h);
    uint64_t forced = 0;
    for (int64_t f : plan.forced_frames) forced = forced * 31 + static_cast<uint64_t>(f) + 1;
    add("forced", static_cast<int64_t>(forced >> 1));
    return text;
}

void add_coded_warnings(const ToolOptions& o, const FrameSource& src, const StreamInfo& stream,
                        StreamPlan* plan) {
    note_geometry(src, stream, plan);
    if (!is_dvd(plan->preset_index)) return;
    const int w = stream.width, h = stream.height;
    const int tv = o.tv == "pal" ? TV_PAL : TV_NTSC;
    const char* own = tv == TV_PAL ? "720x576" : "720x480";
    if (dvd_size_of(tv, w, h)) return;
    if (dvd_size_of(tv == TV_PAL ? TV_NTSC : TV_PAL, w, h)) {
        plan->warnings.push_back(std::to_string(w) + "x" + std::to_string(h) +
                                 (tv == TV_PAL ? " is an NTSC" : " is a PAL") +
                                 " DVD size; DVD players do not take it at " +
                                 rate_name(stream.frame_rate) + " pictures/s (--tv " +
                                 (tv == TV_PAL ? "ntsc" : "pal") + ", or --size " + own + ")");
        return;
    }
    plan->warnings.push_back("DVD players take 720, 704 or 352 x " +
                             std::string(tv == TV_PAL ? "576, or 352 x 288" : "480, or 352 x 240") +
                             "; this stream is " + std::to_string(w) + "x" + std::to_string(h) +
                             " (--size " + own + " scales)");
}
