// The pass log of a two-pass encoding: what the first pass saw of each picture, with the
// settings it was made for, checked when the second pass reads it.
#pragma once
#include <string>
#include <vector>

#include "engine/encoder.h"
#include "picture_log.h"

struct PassLog {
    std::string settings;  // the settings fingerprint of the first pass
    std::vector<qv::FirstPassPicture> pictures;
};

// Writes the log of the pictures coded, first under a temporary name beside path, then renamed
// into place; false with the reason.
bool pass_log_write(const std::string& path, const std::string& settings, const PictureLog& log,
                    std::string* error);
// Reads and checks a log: its format, its pictures and its checksum; false with the reason.
bool pass_log_read(const std::string& path, PassLog* log, std::string* error);
// "" when the second pass coded the pictures the log holds, else what differs.
std::string pass_log_compare(const PassLog& log, const PictureLog& coded);
