// dshow-encode: builds the graph source -> QV MPEG Video Encoder -> file writer and runs it,
// printing the encoded time as it grows.
#include <windows.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "tools/dshow-encode/encode_graph.h"
#include "tools/dshow-encode/encode_options.h"
#include "tools/dshow-encode/exit_codes.h"

// Fills one Options object from the command line, checks what the parser cannot, and returns the
// result of encode as the exit code. Options that are not given keep the defaults of the struct.
// COM is set up around encode alone, so wrong usage ends the program before COM is touched.
int main(int argc, char** argv) {
    CLI::App app{
        "Encode video to MPEG through a DirectShow graph with the QV MPEG Video Encoder.\n"
        "INPUT: 'testpattern', a YUV4MPEG2 4:2:0 file (.y4m) or an AVI file. OUTPUT: the\n"
        "elementary stream."};
    // Paths may begin with '/' (Wine maps them): no options in the /x form.
    app.allow_windows_style_options(false);
    Options o;
    app.add_option("INPUT", o.input, "'testpattern', FILE.y4m or FILE.avi")->required();
    app.add_option("OUTPUT", o.output, "output elementary stream")->required();
    app.add_option("--module", o.module, "use this QVMPEGVE.ax instead of the registered one");
    // The check uses the same list that to_settings searches, so an accepted name always has an
    // index. The aspect names work the same way.
    app.add_option("--preset", o.preset, "mpeg1|vcd|mpeg2|svcd|dvd|qvcd|qdvd")
        ->check(CLI::IsMember(PRESET_NAMES));
    app.add_option("--tv", o.tv, "ntsc|pal")->check(CLI::IsMember({"ntsc", "pal"}));
    // The size, like the mask, is kept as text here; to_settings parses it and returns false if it
    // is malformed.
    app.add_option("--size", o.size, "picture size WxH for the presets that take it");
    app.add_option("--bitrate", o.bitrate, "bits per second");
    app.add_option("--frame-rate-code", o.frame_rate_code,
                   "1 23.976, 2 24, 3 25, 4 29.97, 5 30 (1..8)")
        ->check(CLI::Range(1, 8));
    app.add_option("--aspect", o.aspect, "1:1|4:3|16:9")->check(CLI::IsMember(ASPECT_NAMES));
    app.add_option("--quality", o.quality, "0 (fast) .. 9 (best)")->check(CLI::Range(0, 9));
    app.add_option("--mode", o.mode, "compatible|enhanced coding (default compatible)")
        ->check(CLI::IsMember({"compatible", "enhanced"}));
    app.add_flag("--invert", o.invert, "flip pictures upside down");
    app.add_flag("--deinterlace", o.deinterlace, "vertical blend of luminance");
    app.add_flag("--offline", o.offline, "the offline flag (stored only)");
    app.add_option("--mask", o.mask, "blank the input outside L,T,R,B");
    app.add_flag("--end-code", o.end_code, "end the stream with a sequence end code");
    // At least one frame is required, and the upper bound is the largest value a 32-bit int holds.
    app.add_option("--frames", o.frames,
                   "frames of the test pattern (default 150) or at most of a Y4M file")
        ->check(CLI::Range(1, 2147483647));
    app.add_option("--pattern-size", o.pattern_size,
                   "size of the test pattern WxH (default 352x240)");
    app.add_option("--format", o.format,
                   "pixel format the source pushes: yuy2|uyvy|yv12|i420|iyuv|rgb24")
        ->check(CLI::IsMember({"yuy2", "uyvy", "yv12", "i420", "iyuv", "rgb24"}));
    // This macro returns from main by itself on a parse error or after printing the help, so later
    // lines see only accepted options.
    CLI11_PARSE(app, argc, argv);
    int w = 0, h = 0;
    // The numbers are discarded: frame_source_config parses the text again and relies on this
    // test. It applies to every input, even one that uses no pattern.
    if (!parse_size(o.pattern_size, &w, &h)) {
        std::fprintf(stderr, "dshow-encode: bad --pattern-size '%s'\n", o.pattern_size.c_str());
        return EXIT_USAGE;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int result = encode(o);
    // COM pointers must be released before this call, so encode has to let go of its graph before
    // it returns.
    CoUninitialize();
    return result;
}
