// Runs the independent decoders (ffmpeg, mpeg2dec) and ffmpeg's clip maker for the tests.
#pragma once

#include <string>
#include <vector>

#include "support/y4m.h"

namespace qvtest {

// A fresh directory under the system temporary directory, removed with everything in it when
// the object goes away.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Full path of a program found on PATH, or "" when there is none.
std::string find_program(const std::string& name);

struct RunResult {
    bool started = false;
    int exit_status = -1;  // the program's exit code; 128 + signal when it was killed
    std::string stderr_text;
};

// Runs argv[0] (looked up on PATH) with the arguments as given, no shell involved. Standard
// input is /dev/null; standard output goes to stdout_path ("" = discarded).
RunResult run_program(const std::vector<std::string>& argv, const std::string& stdout_path = "");

struct DecodeResult {
    bool ran = false;                // the decoder could be started
    int exit_status = -1;            // its exit status
    std::string log;                 // its error output
    std::string error;               // what went wrong reading its output; "" if nothing
    std::vector<Picture420> frames;  // in display order
    bool ok() const { return ran && exit_status == 0 && error.empty(); }
};

// Decodes an elementary stream with ffmpeg, every error fatal, into 4:2:0 pictures of the
// stream's picture size.
DecodeResult decode_with_ffmpeg(const std::string& stream_path, const TempDir& dir);

// Decodes an elementary stream with libmpeg2's mpeg2dec (PGM pipe output). libmpeg2 shows the
// last pictures only when a sequence end code follows them, so a stream without one is decoded
// from a copy that has it appended. The pictures come in the decoder's coded size (multiples
// of 16) and are cropped to width × height when those are given.
DecodeResult decode_with_mpeg2dec(const std::string& stream_path, const TempDir& dir, int width = 0,
                                  int height = 0);

// Writes `frames` pictures of an ffmpeg lavfi source (e.g. "testsrc2", "mandelbrot") at the
// given size and rate to a 4:2:0 YUV4MPEG2 file. "" or what failed.
std::string make_lavfi_clip(const std::string& source, int width, int height, int rate_num,
                            int rate_den, int frames, const std::string& out_path);

}  // namespace qvtest

// Skips the current test when a program is not installed.
#define QV_REQUIRE_PROGRAM(name)                    \
    do {                                            \
        if (::qvtest::find_program(name).empty()) { \
            GTEST_SKIP() << name " not installed";  \
        }                                           \
    } while (0)
