// Instruction trial guard on Windows: a vectored exception handler and a non-local jump around
// one trial sequence.
#ifdef _WIN32
#include <setjmp.h>
#include <windows.h>

#include "platform/instruction_guard.h"

namespace {

// One trial at a time per thread; the handler jumps back into the frame of the running trial.
thread_local jmp_buf trial_return;
thread_local bool trial_running = false;

bool is_trial_fault(DWORD code) {
    return code == EXCEPTION_ILLEGAL_INSTRUCTION || code == EXCEPTION_PRIV_INSTRUCTION ||
           code == EXCEPTION_ACCESS_VIOLATION;
}

LONG CALLBACK on_trial_fault(EXCEPTION_POINTERS* info) {
    if (!trial_running || !is_trial_fault(info->ExceptionRecord->ExceptionCode))
        return EXCEPTION_CONTINUE_SEARCH;
    trial_running = false;
    longjmp(trial_return, 1);
}

}  // namespace

bool run_instruction_trial(void (*trial)()) {
    // First in the chain, so that no handler of the host sees the trial's fault; removed again
    // before returning, so the host's handling of its own faults is as before.
    PVOID handler = AddVectoredExceptionHandler(1, on_trial_fault);
    if (handler == nullptr) return false;

    volatile bool completed = false;
    if (setjmp(trial_return) == 0) {
        trial_running = true;
        trial();
        trial_running = false;
        completed = true;
    }

    RemoveVectoredExceptionHandler(handler);
    return completed;
}

#endif  // _WIN32
