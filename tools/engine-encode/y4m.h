// YUV4MPEG2 reading and writing for the encoding tools (4:2:0 only).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct Y4mInfo {
    int width = 0;
    int height = 0;
    int rate_num = 0;  // 0 when the header has no frame rate
    int rate_den = 0;
    char interlace = '?';  // I tag: p progressive, t top field first, b bottom first, m mixed
    int sar_num = 0;       // A tag, sample aspect; 0 when unknown
    int sar_den = 0;
};

// True for the C tag values of 8-bit 4:2:0.
bool y4m_is_420_chroma(const std::string& value);
// Reads the stream header; false with a message in *error for anything but 4:2:0.
bool y4m_read_header(std::FILE* f, Y4mInfo* info, std::string* error);
// Reads one frame of `bytes` bytes; false at the end of the stream or on a damaged frame
// (*error says which; empty at a clean end). *cut_short, when given, tells a frame that the end
// of the file cut short from a damaged one. *frame_interlace, when given, receives the first
// character of the frame's own I parameter ('t', 'b', '1', ... of mixed sources), '?' without.
bool y4m_read_frame(std::FILE* f, std::vector<uint8_t>* frame, size_t bytes, std::string* error,
                    bool* cut_short = nullptr, char* frame_interlace = nullptr);

bool y4m_write_header(std::FILE* f, int width, int height, int rate_num, int rate_den);
bool y4m_write_frame(std::FILE* f, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                     int width, int height, int stride_y, int stride_c);

// The frame_rate_code whose rate equals num/den exactly (0 if none of the eight).
int frame_rate_code_for(int num, int den);
void frame_rate_of_code(int code, int* num, int* den);
