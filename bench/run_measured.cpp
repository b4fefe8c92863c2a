// run-measured: runs a command and writes its wall time and peak resident memory to a file,
// for machines without GNU time.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// The status shells give for a command that cannot be found. It also covers failures of fork, wait
// and the report file.
constexpr int EXIT_CANNOT_RUN = 127;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: run-measured REPORT COMMAND [ARGS...]\n"
                     "Writes 'wall_seconds S' and 'max_rss_kb K' lines to REPORT and exits with "
                     "the command's status.\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "run-measured: fork: %s\n", std::strerror(errno));
        return EXIT_CANNOT_RUN;
    }
    if (child == 0) {
        // Returns only on failure. argv ends with a null pointer, so its tail is already a valid
        // argument list.
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "run-measured: cannot run %s: %s\n", argv[2], std::strerror(errno));
        // Unlike exit, this does not run the exit handlers or flush the stdio buffers inherited
        // from the parent.
        _exit(EXIT_CANNOT_RUN);
    }
    int status = 0;
    struct rusage usage {};
    // A signal may interrupt the wait, so EINTR retries. The usage filled in belongs to this child
    // and the descendants it waited for.
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "run-measured: wait: %s\n", std::strerror(errno));
            return EXIT_CANNOT_RUN;
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::FILE* report = std::fopen(argv[1], "w");
    if (!report) {
        std::fprintf(stderr, "run-measured: cannot write %s\n", argv[1]);
        return EXIT_CANNOT_RUN;
    }
    // Linux reports ru_maxrss in kilobytes.
    std::fprintf(report, "wall_seconds %.6f\nmax_rss_kb %ld\n", wall, usage.ru_maxrss);
    std::fclose(report);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Follows the shell convention: a command killed by signal 9 yields 137.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
