// Temporary directories and program runs of the tests on Windows. Under Wine the tests also
// reach the build machine's own programs (ffmpeg, mpeg2dec), which Wine starts as Unix processes.
#ifdef _WIN32
#include <direct.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "support/decoders.h"

namespace qvtest {
namespace {

// Tried in this order after PATH has given nothing. Each entry ends in a slash because
// find_program appends the program name directly.
constexpr const char* UNIX_PROGRAM_DIRS[] = {"/usr/bin/", "/bin/", "/usr/local/bin/"};
// Limit on polling for the status file in run_unix_program; run_windows_program waits on a process
// handle and has no limit.
constexpr auto UNIX_RUN_LIMIT = std::chrono::minutes(10);

// Wine's ntdll exports wine_get_version and the one of Windows does not, so the presence of the
// export decides.
bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool is_file(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Compares without regard to case, and asks for at least one character before the extension, so
// ".exe" alone does not count.
bool ends_with_exe(const std::string& s) {
    return s.size() > 4 && _stricmp(s.c_str() + s.size() - 4, ".exe") == 0;
}

// A file that cannot be opened gives an empty string rather than an error. run_unix_program relies
// on this to recognise a status file that did not appear.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One argument quoted so that the C runtime's command-line splitting gives it back unchanged.
std::string quote_argument(const std::string& arg) {
    // An empty argument must still be quoted, or it would vanish from the command line and shift
    // the ones after it.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        // Backslashes are counted, not copied, because their meaning depends on what follows: they
        // are literal unless a quote comes next. For the argument a\"b the count is 1 at the
        // quote, so three backslashes and the quote are written.
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote itself escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) {
        if (!line.empty()) line += ' ';
        line += quote_argument(a);
    }
    return line;
}

HANDLE open_for_child(const std::string& path, bool write) {
    // The handle must be inheritable, since the child receives it through STARTUPINFO and the
    // inherit flag passed to CreateProcessA.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A Windows program: standard streams redirected to files, exit code from the process.
RunResult run_windows_program(const std::string& program, const std::vector<std::string>& argv,
                              const std::string& out_path, const std::string& err_path) {
    RunResult r;
    // Reading from NUL gives end of file at once, so a child that reads its standard input does
    // not wait for the console.
    HANDLE in = open_for_child("NUL", false);
    HANDLE out = open_for_child(out_path.empty() ? "NUL" : out_path, true);
    HANDLE err = open_for_child(err_path, true);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    // CreateProcessA takes a non-const command line, hence the local copy passed through data().
    std::string line = command_line(argv);
    const BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    // The child holds its own inherited handles, so the parent's are closed whether or not the
    // start succeeded.
    for (HANDLE h : {in, out, err})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!started) {
        r.stderr_text = argv[0] + ": cannot start";
        return r;
    }
    r.started = true;
    // The wait must come before the exit code is read, which would otherwise be STILL_ACTIVE, and
    // before stderr is read, which could otherwise be incomplete.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    r.exit_status = static_cast<int>(code);
    r.stderr_text = read_text(err_path);
    return r;
}

// A Unix program under Wine: Wine neither waits for it nor reports its exit code, so a shell
// runs it with the redirections and leaves its exit status in a file, renamed into place when
// complete.
RunResult run_unix_program(const std::string& program, const std::vector<std::string>& argv,
                           const std::string& out_path, const std::string& err_path,
                           const TempDir& scratch) {
    RunResult r;
    // The appearance of this file signals the end of the run, so it must not exist beforehand;
    // run_program passes a new scratch directory for each run.
    const std::string status_path = scratch.file("status");
    // In the script "sh" is $0 and the three paths are $1 to $3. After shift 3, "$@" is the
    // program with its arguments, so none of them needs quoting for the shell.
    std::vector<std::string> shell = {
        "/bin/sh",
        "-c",
        "s=$1; o=$2; e=$3; shift 3; \"$@\" </dev/null >\"$o\" 2>\"$e\"; echo $? >\"$s.part\"; "
        "mv \"$s.part\" \"$s\"",
        "sh",
        status_path,
        out_path.empty() ? "/dev/null" : out_path,
        err_path,
        program};
    // The resolved program path takes the place of argv[0]. argv must not be empty, which
    // run_program has checked.
    shell.insert(shell.end(), argv.begin() + 1, argv.end());
    // The launch result tells whether the shell could be started and nothing about the program.
    // Its own error output goes to a separate file, so it does not mix with the program's.
    const RunResult launch = run_windows_program("/bin/sh", shell, "", scratch.file("launch.txt"));
    if (!launch.started) {
        r.stderr_text = argv[0] + ": cannot start";
        return r;
    }
    r.started = true;
    const auto deadline = std::chrono::steady_clock::now() + UNIX_RUN_LIMIT;
    while (!is_file(status_path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string status = read_text(status_path);
    // After a timeout the text is empty and the status is -1, while started stays true. Otherwise
    // atoi stops at the newline, so "3\n" gives 3.
    r.exit_status = status.empty() ? -1 : std::atoi(status.c_str());
    r.stderr_text = read_text(err_path);
    return r;
}

bool is_unix_program(const std::string& path) {
    return running_under_wine() && !ends_with_exe(path) && path.size() > 0 && path[0] == '/';
}

}  // namespace

TempDir::TempDir() {
    // TMPDIR (set for runs under Wine) gives paths that the build machine's programs read too.
    std::string base;
    if (const char* env = std::getenv("TMPDIR"); env && *env) {
        base = env;
    } else {
        char buf[MAX_PATH + 1] = {};
        // On failure path stays empty, which the destructor takes as nothing to remove.
        if (GetTempPathA(sizeof(buf), buf) == 0) return;
        base = buf;
    }
    // The name added below brings its own slash, and GetTempPathA returns a path ending in a
    // backslash.
    if (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = base + "/qvtest-" + std::to_string(random());
        // _mkdir fails if the directory exists, so success means that it belongs to this object
        // alone. After 100 failures path stays empty.
        if (_mkdir(candidate.c_str()) == 0) {
            path = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    if (path.empty()) return;
    // With an error code remove_all reports failure without throwing, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string find_program(const std::string& name) {
    // A name containing a separator is taken as a path and is not looked up in PATH.
    if (name.find_first_of("/\\") != std::string::npos) {
        if (is_file(name)) return name;
        return is_file(name + ".exe") ? name + ".exe" : "";
    }
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "";
    size_t start = 0;
    while (start < path.size()) {
        // The last entry has no semicolon, so npos is cut to the length. For "C:\a;D:\b" the
        // entries span 0 to 4 and 5 to 9, then start becomes 10 and the loop ends.
        const size_t end = std::min(path.find(';', start), path.size());
        const std::string dir = path.substr(start, end - start);
        for (const std::string& candidate : {dir + "\\" + name + ".exe", dir + "\\" + name})
            if (!dir.empty() && is_file(candidate)) return candidate;
        start = end + 1;
    }
    if (running_under_wine())
        for (const char* dir : UNIX_PROGRAM_DIRS)
            if (is_file(dir + name)) return dir + name;
    return "";
}

RunResult run_program(const std::vector<std::string>& argv, const std::string& stdout_path) {
    RunResult r;
    if (argv.empty()) return r;
    const std::string program = find_program(argv[0]);
    if (program.empty()) {
        r.stderr_text = argv[0] + ": not found";
        return r;
    }
    // The directory lives until this function returns. Both runners have copied stderr into the
    // result by then, but stdout_path is the caller's and stays.
    TempDir scratch;
    const std::string err_path = scratch.file("stderr.txt");
    if (is_unix_program(program))
        return run_unix_program(program, argv, stdout_path, err_path, scratch);
    return run_windows_program(program, argv, stdout_path, err_path);
}

}  // namespace qvtest

#endif  // _WIN32
