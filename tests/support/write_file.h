// Whole byte buffers written to files, for streams handed to decoders, parsers and disc tools.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace qvtest {

// Creates or truncates `path` and writes every byte; false when it cannot be opened or written.
bool write_file(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace qvtest
