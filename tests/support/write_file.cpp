// Writing a test's byte buffer to a file in one piece.
#include "support/write_file.h"

#include <cstdio>

namespace qvtest {

bool write_file(const std::string& path, std::span<const uint8_t> bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

}  // namespace qvtest
