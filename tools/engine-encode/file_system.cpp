// File identity, temporary files and replacing renames for POSIX and Windows.
#include "file_system.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// The file index through the native query, which needs no access right on the handle: a
// redirection's handle may be opened for writing only, and then GetFileInformationByHandle
// refuses it. 0 when the index cannot be had.
unsigned long long native_file_index(HANDLE h) {
    struct IoStatus {
        void* status_or_pointer;
        ULONG_PTR information;
    };
    using QueryInformationFile = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
    constexpr int FILE_INTERNAL_INFORMATION = 6;
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll) return 0;
    const auto query = reinterpret_cast<QueryInformationFile>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationFile")));
    IoStatus io{};
    LARGE_INTEGER index{};
    if (!query || query(h, &io, &index, sizeof index, FILE_INTERNAL_INFORMATION) != 0) return 0;
    return static_cast<unsigned long long>(index.QuadPart);
}

// A name the file system does not list may still open a device ("NUL", "CON"), which is
// written directly like any other device.
FileIdentity device_identity(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    FileIdentity id;
    id.exists = GetFileType(h) == FILE_TYPE_CHAR;
    CloseHandle(h);
    return id;
}

FileIdentity identity_of_handle(HANDLE h, FileIdentity id) {
    if (h == INVALID_HANDLE_VALUE) return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        id.device = info.dwVolumeSerialNumber;
        id.inode =
            (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    } else if ((id.inode = native_file_index(h)) != 0) {
        id.device_known = false;
    }
    return id;
}
#else
FileIdentity identity_of_stat(const struct stat& st) {
    FileIdentity id;
    id.exists = true;
    id.regular = S_ISREG(st.st_mode);
    id.directory = S_ISDIR(st.st_mode);
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    return id;
}
#endif

}  // namespace

FileIdentity file_identity(const std::string& path) {
#ifdef _WIN32
    struct _stat64 st;
    if (_stat64(path.c_str(), &st) != 0) return device_identity(path);
    FileIdentity id;
    id.exists = true;
    id.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    id.directory = (st.st_mode & _S_IFMT) == _S_IFDIR;
    if (!id.regular) return id;
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    id = identity_of_handle(h, id);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return id;
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return {};
    return identity_of_stat(st);
#endif
}

FileIdentity stream_identity(std::FILE* f) {
#ifdef _WIN32
    const int fd = _fileno(f);
    FileIdentity id;
    id.exists = true;
    // Tells a redirected file from a pipe or console, since standard input can be any of these.
    id.regular = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK;
    return identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), id);
#else
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return {};
    return identity_of_stat(st);
#endif
}

// Where one side's volume is unknown the file index alone decides: a false match can only
// refuse a run, never lose a file.
bool same_file(const FileIdentity& a, const FileIdentity& b) {
    if (!a.exists || !b.exists || (a.device | a.inode) == 0) return false;
    const bool same_device = !a.device_known || !b.device_known || a.device == b.device;
    return same_device && a.inode == b.inode;
}

namespace {

// The directory part keeps its separator, so "/a" splits into "/" and "a" rather than an empty
// directory; a bare "a" gets ".".
void split_path(const std::string& path, std::string* dir, std::string* name) {
#ifdef _WIN32
    const size_t slash = path.find_last_of("/\\:");
#else
    const size_t slash = path.find_last_of('/');
#endif
    *dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr size_t DEFAULT_NAME_MAX = 255;

// Longest file name the directory of `dir` takes, in bytes.
size_t name_max(const std::string& dir) {
#ifdef _WIN32
    (void)dir;
    return DEFAULT_NAME_MAX;
#else
    const long n = pathconf(dir.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<size_t>(n) : DEFAULT_NAME_MAX;
#endif
}

// The target's path with its name cut so that `suffix_bytes` more still make a legal name; the
// cut does not split a UTF-8 character.
std::string temporary_stem(const std::string& target, size_t suffix_bytes) {
    std::string dir, name;
    split_path(target, &dir, &name);
    const size_t limit = name_max(dir);
    if (name.size() + suffix_bytes <= limit || limit <= suffix_bytes) return target;
    size_t keep = limit - suffix_bytes;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return target.substr(0, target.size() - name.size()) + name.substr(0, keep);
}

}  // namespace

bool same_target(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const FileIdentity ia = file_identity(a), ib = file_identity(b);
    // When just one of the two exists they cannot be the same file, and same_file then returns
    // false because it needs both.
    if (ia.exists || ib.exists) return same_file(ia, ib);
    std::string dir_a, name_a, dir_b, name_b;
    split_path(a, &dir_a, &name_a);
    split_path(b, &dir_b, &name_b);
    return name_a == name_b && same_file(file_identity(dir_a), file_identity(dir_b));
}

std::FILE* create_temporary_beside(const std::string& target, std::string* temp_path) {
#ifdef _WIN32
    const std::string pid = std::to_string(GetCurrentProcessId());
    const std::string stem = temporary_stem(target, pid.size() + sizeof ".part-99" - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temp_path = stem + ".part" + pid + "-" + std::to_string(attempt);
        // O_EXCL refuses an existing file, so another run's file is never taken over.
        const int fd = _open(temp_path->c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                             _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno != EEXIST) return nullptr;
            continue;
        }
        if (std::FILE* f = _fdopen(fd, "wb")) return f;
        _close(fd);
        remove_file(*temp_path);
        return nullptr;
    }
    return nullptr;
#else
    const char suffix[] = ".partXXXXXX";
    std::string pattern = temporary_stem(target, sizeof suffix - 1) + suffix;
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return nullptr;
    *temp_path = pattern;
    // The file gets the permissions of the file it replaces, or those an ordinary creation
    // would give, not mkstemp's 0600.
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        fchmod(fd, st.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(pattern.c_str());
    }
    return f;
#endif
}

bool replace_file(const std::string& from, const std::string& to, std::string* error) {
#ifdef _WIN32
    // The flag is needed because a plain rename on Windows refuses an existing target, while the
    // POSIX rename replaces it.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    *error = "rename failed (Windows error " + std::to_string(GetLastError()) + ")";
    return false;
#else
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    *error = std::strerror(errno);
    return false;
#endif
}

bool remove_file(const std::string& path) {
    return std::remove(path.c_str()) == 0;
}

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

void set_binary_mode(std::FILE* f) {
#ifdef _WIN32
    // In text mode Windows would translate line ends and corrupt binary picture data.
    _setmode(_fileno(f), _O_BINARY);
#else
    (void)f;
#endif
}
