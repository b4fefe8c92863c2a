// An output of the tool that never destroys data: regular files are written under a temporary
// name and renamed into place when complete; devices, pipes and standard output are written
// directly and never removed.
#pragma once
#include <cstdio>
#include <string>

struct OutputTarget {
    std::string path;       // as the user gave it; "-" is standard output
    std::string temp_path;  // the temporary file while writing a regular file, else empty
    std::FILE* file = nullptr;
    bool direct = false;  // written in place (standard output, device, pipe)
};

// Opens the target for writing; false with a message in *error.
bool output_open(OutputTarget* t, const std::string& path, std::string* error);
// Flushes and closes; false with a message when any byte failed to reach the file (the
// temporary file is then removed).
bool output_close(OutputTarget* t, std::string* error);
// For a regular file, renames the closed temporary file into place.
bool output_place(OutputTarget* t, std::string* error);
// Closes and removes the temporary file, if any; the target itself is left as it was.
void output_discard(OutputTarget* t);
