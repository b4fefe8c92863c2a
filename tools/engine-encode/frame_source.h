// Where the frames come from: a YUV4MPEG2 file or pipe, raw frames, or the test pattern.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/encoder.h"
#include "file_system.h"
#include "tool_options.h"


enum class SourceKind { Y4M, RAW, PATTERN };

struct FrameSource {
    SourceKind kind = SourceKind::Y4M;
    std::string name;  // for messages
    std::FILE* file = nullptr;
    FileIdentity identity;  // of the input file or standard input
    qv::InputPictureHeader header{0, 0, qv::FOURCC_I420, 12};
    int64_t frame_bytes = 0;
    int rate_num = 0, rate_den = 0;  // 0: unknown (raw input); the stream's rate is assumed
    char interlace = '?';
    char frame_interlace = '?';  // the last frame's own I parameter (mixed sources)
    int sar_num = 0, sar_den = 0;
    int64_t limit = -1;  // frames to read at most; -1: all
    int64_t frames_read = 0;
    int pattern_cut = 0;  // the test pattern's scene cut
};

enum class ReadResult { FRAME, END, CUT_SHORT, DAMAGED, STOPPED };

// Opens the input; false with a message in *error and the exit code in *exit_code.
bool frame_source_open(FrameSource* s, const ToolOptions& o, std::string* error, int* exit_code);
// Reads the next frame into *frame (the input format's bytes).
ReadResult frame_source_read(FrameSource* s, std::vector<uint8_t>* frame, std::string* error);
void frame_source_close(FrameSource* s);
