// Running the encoding tool of this build from a test and reading back what it wrote.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/decoders.h"
#include "support/stream_checker.h"

namespace qvtest {

inline const std::string ENGINE_ENCODE = QV_BINARY_DIR "/tools/engine-encode/engine-encode";

// The tool with these arguments, its exit status and standard error.
inline RunResult run_engine_encode(std::vector<std::string> args) {
    args.insert(args.begin(), ENGINE_ENCODE);
    return run_program(args);
}

// The stream in a file, parsed; a test failure (and what was parsed) when it is damaged.
inline ParsedStream parse_stream_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(read_file_bytes(path, bytes), "");
    ParsedStream s;
    EXPECT_EQ(parse_stream(bytes, s), "") << path;
    return s;
}

inline std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace qvtest
