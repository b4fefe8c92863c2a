// The few file-system questions the tool asks, with a POSIX and a Windows form.
#pragma once
#include <cstdio>
#include <string>

// What a path names, as far as keeping data safe is concerned.
struct FileIdentity {
    bool exists = false;
    bool regular = false;  // a regular file (else a device, pipe, directory, ...)
    bool directory = false;
    unsigned long long device = 0, inode = 0;  // POSIX device and inode; Windows: volume, index
    // Windows: an inherited standard handle may tell its file index but not its volume.
    bool device_known = true;
};

FileIdentity file_identity(const std::string& path);
// Identity of an open stream (standard input or output).
FileIdentity stream_identity(std::FILE* f);
// Both name one existing file.
bool same_file(const FileIdentity& a, const FileIdentity& b);
// Both paths would name one file: one existing file, or one name in one directory.
bool same_target(const std::string& a, const std::string& b);

// Creates a new, empty file next to `target` under a unique name; its name in *temp_path.
std::FILE* create_temporary_beside(const std::string& target, std::string* temp_path);
// Renames `from` onto `to`, replacing `to`; false with errno-style text in *error.
bool replace_file(const std::string& from, const std::string& to, std::string* error);
bool remove_file(const std::string& path);
// Whether the standard error stream is a terminal.
bool stderr_is_terminal();
// Puts standard input or output into binary mode (Windows; nothing elsewhere).
void set_binary_mode(std::FILE* f);
