// Interrupt handling (Ctrl-C, SIGINT, SIGTERM, SIGHUP): the first asks the encoding loop to stop
// and finish the stream; the second removes the partial files and ends the process at once.
#pragma once
#include <string>

void interrupt_install();
// True once an interrupt has arrived.
bool interrupt_requested();
// Files a second interrupt removes (temporary outputs being written).
void interrupt_set_partial_file(const std::string& path);
void interrupt_clear_partial_file(const std::string& path);
