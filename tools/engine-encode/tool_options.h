// The command line of engine-encode as one record, and its parser.
#pragma once
#include <cstdint>
#include <string>

struct ToolOptions {
    std::string input, output;
    std::string preset = "dvd", tv = "ntsc";
    std::string size;    // WxH, empty: the input's
    std::string aspect;  // empty: from the input's sample aspect, else 4:3
    std::string recon, stats;
    std::string cpu = "auto";
    std::string raw_format, raw_size;
    std::string field_order;   // tff|bff|progressive; empty: the input's (raw input: progressive)
    bool progressive = false;  // code an interlaced source as progressive frames
    int64_t bit_rate = 0;      // 0: the preset's default
    int frame_rate_code = 0;   // 0: the input's rate
    int quality = 6;
    std::string mode = "enhanced";  // coding mode: compatible|enhanced
    std::string pulldown = "auto";  // film into 29.97/30 frames/s: auto|3:2|none
    int64_t frames = -1;            // input frames to read at most; -1: all
    int gop = 0;                    // 0: the preset's
    int bframes = -1;               // -1: the preset's
    int blank_bottom = -1;          // rows blanked at the bottom; -1: the mode's (0 enhanced)
    bool closed_gops = false, seq_header_every_gop = false;
    bool invert = false, deinterlace = false, no_end_code = false;
    bool end_code = false;  // accepted for older command lines; the end code is the default
    bool quiet = false, psnr = false;
    std::string keyframes;  // T1,T2,...: frame numbers, or times with ':' or '.'
    std::string chapters;   // a file of times, one a line
    bool no_scene_cuts = false;
    std::string rate_control = "cbr";  // cbr|vbr
    bool rate_control_given = false;
    int64_t max_bit_rate = 0;  // the VBR peak; 0: the preset's
    int pass = 0;              // 1 or 2 of a two-pass encoding; 0: one pass
    bool two_pass = false;     // both passes in one command (seekable input)
    std::string passlog;       // the first pass's log
    int64_t target_size = 0;   // bytes of the second pass's stream; 0: from --bitrate
    int threads = 0;           // 0: one
};

// One point of --keyframes or a chapters file: a frame number, or a time in seconds (with a
// '.', or as [[h:]m:]s) that becomes the nearest picture at the stream's rate. plain_is_time
// reads a plain integer as seconds (chapters files) instead of a frame number.
bool parse_time_point(const std::string& text, bool plain_is_time, double frame_rate,
                      int64_t* frame);

// Parses the command line. Returns -1 to go on, else the exit code to end with (after --help,
// --version or a usage error, whose message is already printed).
int parse_command_line(int argc, char** argv, ToolOptions* options);

// A bit rate such as 6000000, 6M, 1150k or 2.5M; false for anything else or outside 1..2^31-1.
bool parse_bit_rate(const std::string& text, int64_t* bits_per_second);
// A size in bytes such as 700000000, 700M, 4.3G or 900k (powers of 1000); false for anything
// else or outside 1..2^62.
bool parse_byte_size(const std::string& text, int64_t* bytes);
// WxH with both sides 1..16384.
bool parse_size(const std::string& text, int* width, int* height);
