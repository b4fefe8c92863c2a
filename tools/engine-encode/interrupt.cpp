// Interrupt handlers for POSIX signals and the Windows console.
#include "interrupt.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "exit_codes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

constexpr size_t MAX_PARTIAL_FILES = 4;
constexpr size_t MAX_PATH_BYTES = 4096;

std::atomic<int> g_interrupts{0};
// Plain arrays: the handler may only touch memory that needs no allocation.
std::array<std::array<char, MAX_PATH_BYTES>, MAX_PARTIAL_FILES> g_partial{};
std::array<std::atomic<bool>, MAX_PARTIAL_FILES> g_partial_used{};

void remove_partial_files() {
    for (size_t i = 0; i < MAX_PARTIAL_FILES; ++i)
        if (g_partial_used[i].load()) {
#ifdef _WIN32
            DeleteFileA(g_partial[i].data());
#else
            unlink(g_partial[i].data());
#endif
        }
}

// Returns true when this was the second interrupt (the caller then ends the process).
bool note_interrupt() {
    if (g_interrupts.fetch_add(1) == 0) return false;
    remove_partial_files();
    return true;
}

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
    if (note_interrupt()) ExitProcess(EXIT_INTERRUPTED);
    return TRUE;
}
#else
void on_signal(int) {
    if (note_interrupt()) {
        const char text[] = "\nengine-encode: second interrupt: stopped, partial output removed\n";
        [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, text, sizeof text - 1);
        _exit(EXIT_INTERRUPTED);
    }
}
#endif

}  // namespace

void interrupt_install() {
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a read blocked on a pipe returns, so the loop sees the request at once.
    // A closed terminal (SIGHUP) asks to stop like SIGTERM.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    // A file size limit then fails the write (EFBIG) instead of ending the process, so the
    // failure removes the temporary files like any other write failure.
    signal(SIGXFSZ, SIG_IGN);
    // A reader closing the output pipe makes the write fail (and the temporary files go)
    // instead of ending the process with them left behind.
    signal(SIGPIPE, SIG_IGN);
#endif
}

bool interrupt_requested() {
    return g_interrupts.load() > 0;
}

void interrupt_set_partial_file(const std::string& path) {
    if (path.size() >= MAX_PATH_BYTES) return;
    for (size_t i = 0; i < MAX_PARTIAL_FILES; ++i)
        if (!g_partial_used[i].load()) {
            std::memcpy(g_partial[i].data(), path.c_str(), path.size() + 1);
            g_partial_used[i].store(true);
            return;
        }
}

void interrupt_clear_partial_file(const std::string& path) {
    for (size_t i = 0; i < MAX_PARTIAL_FILES; ++i)
        if (g_partial_used[i].load() && path == g_partial[i].data()) g_partial_used[i].store(false);
}
