// Runs a trial instruction sequence with the processor's faults caught instead of ending the
// process.
#pragma once

// Calls trial() with SIGILL, SIGSEGV and SIGBUS caught; returns false if it faulted, true if it
// completed. The signal handlers in place before the call are restored afterwards.
bool run_instruction_trial(void (*trial)());
