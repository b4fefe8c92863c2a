// The options of dshow-encode and the filter settings they make.
#pragma once
#include <string>
#include <vector>

#include "filter/qvmpegve.h"

// The names of --preset and --aspect, in the order of the filter's preset and aspect numbers.
inline const std::vector<std::string> PRESET_NAMES = {"mpeg1", "vcd",  "mpeg2", "svcd",
                                                      "dvd",   "qvcd", "qdvd"};
inline const std::vector<std::string> ASPECT_NAMES = {"1:1", "4:3", "16:9"};

struct Options {
    std::string input, output, module;
    std::string preset = "mpeg1", tv = "ntsc", size = "720x480", aspect = "1:1";
    int bitrate = 4000000, frame_rate_code = 4, quality = 6;
    bool invert = false, deinterlace = false, offline = false, end_code = false;
    std::string mask;  // "L,T,R,B"
    int frames = 150;
    std::string pattern_size = "352x240", format = "i420";
    std::string mode = "compatible";  // the filter's coding mode (its default: compatible)
};

// "WxH" with both sides positive.
bool parse_size(const std::string& s, int* w, int* h);
// The filter's settings for the options; false for a bad --size or --mask.
bool to_settings(const Options& o, FilterSettings* s);
