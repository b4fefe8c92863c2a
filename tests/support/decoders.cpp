// Runs the independent decoders (ffmpeg, mpeg2dec) and ffmpeg's clip maker for the tests.
#include "support/decoders.h"

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/stream_checker.h"

#ifndef _WIN32
// Runs external programs as child processes and turns the files they write into pictures or error
// text. Both decode functions and the clip maker go through run_program, which locates the binary
// with find_program, waits for it to end and collects its stderr through a TempDir of its own.
// Decoded output goes into the caller's TempDir and is parsed only after a zero exit status.
// Failures travel as text, where an empty string means success, so callers check the text before
// they use the frames.
extern char** environ;
#endif

namespace qvtest {
namespace {

// A file that cannot be opened gives an empty string. The only caller here sits in the non-Windows
// block, so a Windows build would otherwise warn about an unused function.
[[maybe_unused]] std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Splits the concatenated binary PGM pictures of mpeg2dec's pgmpipe output. Each PGM holds a
// picture as libmpeg2 lays it out: W × H luminance rows, then H/2 rows that each hold a Cb row
// followed by a Cr row (W/2 samples each).
std::string split_pgm_stream(const std::vector<uint8_t>& data, int crop_w, int crop_h,
                             std::vector<Picture420>& out) {
    // At the top of the main loop pos stands at the first byte of a picture. Empty input therefore
    // succeeds with no pictures, and pictures already split stay in out when a later one fails.
    size_t pos = 0;
    auto skip_space = [&] {
        while (pos < data.size() &&
               (data[pos] == ' ' || data[pos] == '\n' || data[pos] == '\t' || data[pos] == '\r'))
            ++pos;
    };
    auto number = [&](int& v) {
        skip_space();
        v = 0;
        size_t digits = 0;
        // Six digits keep v at 999999 or less, so neither it nor the h * 2 below can overflow an
        // int.
        while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9' && digits < 6) {
            v = v * 10 + (data[pos++] - '0');
            ++digits;
        }
        return digits > 0;
    };
    while (pos < data.size()) {
        // White space is not skipped here: the next signature must follow the previous picture's
        // last sample directly, because any byte value can be a sample.
        if (data.size() - pos < 2 || data[pos] != 'P' || data[pos + 1] != '5')
            return "bad PGM signature in picture " + std::to_string(out.size());
        pos += 2;
        int w = 0, h = 0, maxval = 0;
        if (!number(w) || !number(h) || !number(maxval) || maxval != 255)
            return "bad PGM header in picture " + std::to_string(out.size());
        ++pos;  // the single white space after maxval
        // The PGM height counts luminance and chrominance rows together, 3/2 of the picture
        // height. A height of 720 gives 480 luminance rows and 240 chrominance rows. A height of
        // 100 gives 66, and 66 * 3 = 198 differs from 200, so it is refused.
        const int luma_h = h * 2 / 3;
        if (w <= 0 || w % 2 || luma_h <= 0 || luma_h * 3 != h * 2)
            return "PGM picture is not a 4:2:0 layout";
        const size_t bytes = static_cast<size_t>(w) * h;
        if (data.size() - pos < bytes) return "truncated PGM picture " + std::to_string(out.size());
        // A crop of zero or less keeps the full extent. Cropping keeps the top left corner.
        const int ow = crop_w > 0 ? crop_w : w;
        const int oh = crop_h > 0 ? crop_h : luma_h;
        if (ow > w || oh > luma_h) return "decoded picture smaller than the requested size";
        Picture420 p = make_picture(ow, oh);
        const uint8_t* src = data.data() + pos;
        for (int y = 0; y < oh; ++y)
            std::copy_n(src + static_cast<size_t>(y) * w, ow,
                        p.y.begin() + static_cast<size_t>(y) * ow);
        const uint8_t* chroma = src + static_cast<size_t>(w) * luma_h;
        const int cw = chroma_extent(ow), ch = chroma_extent(oh);
        for (int y = 0; y < ch; ++y) {
            // Chrominance rows have the full stride w although each plane fills only half of it.
            // With w = 720, Cb starts at byte 0 and Cr at byte 360 of the same row, whatever the
            // crop width is.
            const uint8_t* row = chroma + static_cast<size_t>(y) * w;
            std::copy_n(row, cw, p.cb.begin() + static_cast<size_t>(y) * cw);
            std::copy_n(row + w / 2, cw, p.cr.begin() + static_cast<size_t>(y) * cw);
        }
        out.push_back(std::move(p));
        // Advances by the coded size, not the cropped one, to reach the next signature.
        pos += bytes;
    }
    return "";
}

}  // namespace

// Windows has its own processes and temporary directories (process_win32.cpp).
#ifndef _WIN32
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/qvtest-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
    // buffer. If it fails, path stays empty, which the destructor tests for.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path = buf.data();
}

TempDir::~TempDir() {
    if (path.empty()) return;
    // The error_code overload reports file system failures without throwing, which matters because
    // an exception leaving a destructor ends the program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string find_program(const std::string& name) {
    // A name with a slash is taken as a path and checked directly, as a shell does, without
    // searching PATH.
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "/usr/bin:/bin";
    size_t start = 0;
    // The <= lets an empty last entry count. For "/a:" the first pass takes "/a" and sets start to
    // 3, the second sees an empty entry, which means the current directory, and start = 4 ends the
    // loop.
    while (start <= path.size()) {
        const size_t end = std::min(path.find(':', start), path.size());
        const std::string dir = path.substr(start, end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st {};
        // Directories usually pass the X_OK test too, so the regular-file test keeps a directory
        // of the same name from being chosen.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// When argv is empty, the program is not found or the spawn fails, started stays false and
// exit_status stays -1.
RunResult run_program(const std::vector<std::string>& argv, const std::string& stdout_path) {
    RunResult r;
    if (argv.empty()) return r;
    const std::string program = find_program(argv[0]);
    if (program.empty()) {
        r.stderr_text = argv[0] + ": not found";
        return r;
    }
    // Must live until stderr has been read back at the end, since its destructor deletes the file.
    // A file, unlike a pipe, cannot fill up and block the child while this process waits.
    TempDir scratch;
    const std::string err_path = scratch.file("stderr.txt");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                     stdout_path.empty() ? "/dev/null" : stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlives the spawn. The cast only satisfies
    // the posix_spawn signature, and the list must end with a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, hence the resolved path. It returns the error number
    // itself instead of setting errno.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        r.stderr_text = argv[0] + ": cannot start";
        return r;
    }
    r.started = true;
    int status = 0;
    // A signal handled by this process can interrupt the wait. Without the retry the child's
    // status would be lost.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit code is passed through unchanged, while a child killed by signal 9 gives 128 + 9 =
    // 137.
    if (WIFEXITED(status))
        r.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.exit_status = 128 + WTERMSIG(status);
    r.stderr_text = read_text(err_path);
    return r;
}

#endif  // _WIN32

DecodeResult decode_with_ffmpeg(const std::string& stream_path, const TempDir& dir) {
    DecodeResult d;
    const std::string out = dir.file("ffmpeg-decoded.y4m");
    // Raw elementary streams carry no time stamps; passthrough keeps ffmpeg from inventing
    // duplicate frames to fill a constant rate.
    const RunResult r =
        run_program({"ffmpeg", "-nostdin", "-y", "-v", "error", "-xerror", "-err_detect", "explode",
                     "-f", "mpegvideo", "-i", stream_path, "-fps_mode", "passthrough", "-pix_fmt",
                     "yuv420p", "-f", "yuv4mpegpipe", out});
    d.ran = r.started;
    d.exit_status = r.exit_status;
    d.log = r.stderr_text;
    // Here error may stay empty. ok() is still false through ran or exit_status, and log holds the
    // reason.
    if (!d.ran || d.exit_status != 0) return d;
    // Any message at level "error" means the decoder met something it did not accept.
    if (!d.log.empty()) d.error = "ffmpeg reported: " + d.log;
    // The output is read even when ffmpeg printed messages, so frames can be filled while ok() is
    // false. The first error text wins over a later read error.
    Y4mVideo video;
    const std::string err = read_y4m(out, video);
    if (!err.empty()) {
        if (d.error.empty()) d.error = err;
        return d;
    }
    d.frames = std::move(video.frames);
    return d;
}

DecodeResult decode_with_mpeg2dec(const std::string& stream_path, const TempDir& dir, int width,
                                  int height) {
    DecodeResult d;
    std::vector<uint8_t> bytes;
    std::string err = read_file_bytes(stream_path, bytes);
    if (!err.empty()) {
        d.error = err;
        return d;
    }
    std::string input = stream_path;
    const uint8_t end_code[4] = {0, 0, 1, SC_SEQUENCE_END};
    // The size test comes first because end() - 4 is invalid on a shorter vector. A stream that
    // already ends in the code is decoded from its own file.
    if (bytes.size() < 4 || !std::equal(end_code, end_code + 4, bytes.end() - 4)) {
        input = dir.file("mpeg2dec-input.m2v");
        // The original file stays untouched. The stream closes at the end of this block, so
        // buffered bytes are written out before mpeg2dec opens the copy.
        std::ofstream copy(input, std::ios::binary);
        copy.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        copy.write(reinterpret_cast<const char*>(end_code), 4);
        if (!copy) {
            d.error = "cannot write " + input;
            return d;
        }
    }
    const std::string out = dir.file("mpeg2dec-decoded.pgm");
    // pgmpipe writes the pictures to standard output, so that is redirected to the file parsed
    // below.
    const RunResult r = run_program({"mpeg2dec", "-o", "pgmpipe", input}, out);
    d.ran = r.started;
    d.exit_status = r.exit_status;
    d.log = r.stderr_text;
    if (!d.ran || d.exit_status != 0) return d;
    std::vector<uint8_t> pgm;
    err = read_file_bytes(out, pgm);
    // Pictures split before a layout error remain in d.frames, so check ok() before relying on
    // their number.
    if (err.empty()) err = split_pgm_stream(pgm, width, height, d.frames);
    d.error = err;
    return d;
}

std::string make_lavfi_clip(const std::string& source, int width, int height, int rate_num,
                            int rate_den, int frames, const std::string& out_path) {
    // For "testsrc2" at 352 x 288 and 30000/1001 this gives
    // "testsrc2=size=352x288:rate=30000/1001". The fraction keeps such rates exact.
    const std::string graph = source + "=size=" + std::to_string(width) + "x" +
                              std::to_string(height) + ":rate=" + std::to_string(rate_num) + "/" +
                              std::to_string(rate_den);
    // Test sources can run without end, so -frames:v is what makes ffmpeg stop.
    const RunResult r = run_program({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                     graph, "-frames:v", std::to_string(frames), "-pix_fmt",
                                     "yuv420p", "-f", "yuv4mpegpipe", out_path});
    if (!r.started) return "cannot run ffmpeg";
    if (r.exit_status != 0) return "ffmpeg failed: " + r.stderr_text;
    return "";
}

}  // namespace qvtest
