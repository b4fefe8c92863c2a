// Safe outputs: temporary file and rename for regular files, direct writes for the rest.
#include "output_target.h"

#include <cerrno>
#include <cstring>

#include "file_system.h"
#include "interrupt.h"

// An output goes through open, close and place in that order, with discard as the way out at any
// point. Regular files are written to a temporary beside the target, which the interrupt handler
// knows about until it is renamed or removed. Direct outputs have an empty temp_path, so placing
// them does nothing.
bool output_open(OutputTarget* t, const std::string& path, std::string* error) {
    *t = OutputTarget{};
    t->path = path;
    if (path == "-") {
        set_binary_mode(stdout);
        t->file = stdout;
        t->direct = true;
        return true;
    }
    const FileIdentity id = file_identity(path);
    if (id.directory) {
        *error = "'" + path + "' is a directory; give a file name for the output";
        return false;
    }
    if (id.exists && !id.regular) {
        // A device or a pipe: nothing can be renamed onto it, and it must never be removed.
        t->file = std::fopen(path.c_str(), "wb");
        t->direct = true;
    } else {
        t->file = create_temporary_beside(path, &t->temp_path);
        if (t->file) interrupt_set_partial_file(t->temp_path);
    }
    if (!t->file) {
        *error = "cannot create '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

bool output_close(OutputTarget* t, std::string* error) {
    if (!t->file) return true;
    bool ok = std::fflush(t->file) == 0 && !std::ferror(t->file);
    // fclose stands first so that the file is closed even when the flush failed. Standard output
    // is only flushed.
    if (t->file != stdout) ok = std::fclose(t->file) == 0 && ok;
    t->file = nullptr;
    if (!ok) {
        *error = "writing '" + t->path + "' failed: " + std::strerror(errno);
        output_discard(t);
        return false;
    }
    return true;
}

bool output_place(OutputTarget* t, std::string* error) {
    if (t->temp_path.empty()) return true;
    if (!replace_file(t->temp_path, t->path, error)) {
        *error = "cannot put the stream in place as '" + t->path + "': " + *error;
        output_discard(t);
        return false;
    }
    interrupt_clear_partial_file(t->temp_path);
    // With the name cleared, a later discard leaves the placed file alone.
    t->temp_path.clear();
    return true;
}

void output_discard(OutputTarget* t) {
    if (t->file && t->file != stdout) std::fclose(t->file);
    t->file = nullptr;
    if (!t->temp_path.empty()) {
        // Removed before it is unregistered, so a second interrupt in between still knows the
        // name.
        remove_file(t->temp_path);
        interrupt_clear_partial_file(t->temp_path);
        t->temp_path.clear();
    }
}
