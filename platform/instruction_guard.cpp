// Instruction trial guard: signal handlers and a non-local jump around one trial sequence.
// Windows has its own guard (instruction_guard_win32.cpp).
#ifndef _WIN32
#include "platform/instruction_guard.h"

#include <setjmp.h>
#include <signal.h>

#include <array>

namespace {

constexpr std::array<int, 3> TRIAL_SIGNALS = {SIGILL, SIGSEGV, SIGBUS};

// One trial at a time per thread; the handler jumps back into the frame of the running trial.
thread_local sigjmp_buf trial_return;

void on_trial_fault(int) {
    siglongjmp(trial_return, 1);
}

}  // namespace

bool run_instruction_trial(void (*trial)()) {
    struct sigaction action = {};
    action.sa_handler = on_trial_fault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;

    std::array<struct sigaction, TRIAL_SIGNALS.size()> previous = {};
    for (size_t i = 0; i < TRIAL_SIGNALS.size(); ++i)
        sigaction(TRIAL_SIGNALS[i], &action, &previous[i]);

    // Saving the signal mask lets the jump out of the handler unblock the signal again.
    volatile bool completed = false;
    if (sigsetjmp(trial_return, 1) == 0) {
        trial();
        completed = true;
    }

    for (size_t i = 0; i < TRIAL_SIGNALS.size(); ++i)
        sigaction(TRIAL_SIGNALS[i], &previous[i], nullptr);
    return completed;
}

#endif  // _WIN32
