// The number of threads the test process runs now: /proc on Linux, a Toolhelp snapshot on Windows.
#include "support/process_threads.h"

#ifdef _WIN32
#include <windows.h>
// tlhelp32.h needs windows.h first.
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

#include <chrono>
#include <thread>

namespace qvtest {

// Counts the process's own threads from the operating system's lists, giving -1 when the list
// cannot be opened. The other two functions build on that count: one starts and joins a thread,
// then compares two samples 20 ms apart, the other polls until an expected number appears.
int process_thread_count() {
#ifdef _WIN32
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize holds the structure's size.
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++count;
    CloseHandle(snapshot);
    return count;
#else
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int count = 0;
    // The leading-dot test drops "." and "..", so each remaining entry is one thread.
    while (const dirent* e = readdir(tasks))
        if (e->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
#endif
}

int process_thread_count_at_rest() {
    std::thread([] {}).join();
    const int first = process_thread_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int count = process_thread_count();
    // Two unequal samples mean a thread was still starting or ending, so a third is taken.
    return count == first ? count : process_thread_count();
}

int process_thread_count_settled(int expected) {
    int count = process_thread_count();
    for (int i = 0; i < 200 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = process_thread_count();
    }
    return count;
}

}  // namespace qvtest
