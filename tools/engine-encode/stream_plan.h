// The stream to make: engine settings from the options and the input, with the notes and
// warnings that tell the user what was chosen and what a disc player would not take.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/encoder.h"
#include "engine/user_choices.h"
#include "frame_source.h"
#include "tool_options.h"

struct StreamPlan {
    qv::EncoderSettings settings{};
    qv::SearchOptions search{};
    qv::StreamOptions stream_options{};
    bool frame_field_orders = false;  // each frame's field order from its own I parameter
    int32_t coding_mode = qv::CODING_ENHANCED;
    int preset_index = qv::PRESET_INDEX_DVD;
    bool convert_rate = false;  // the input's rate is known and differs from the stream's
    bool fixed_gop = true;      // the preset fixes N, M, closed GOPs and sequence headers
    std::vector<int64_t> forced_frames;  // pictures that open a closed GOP, ascending
    std::vector<std::string> notes;      // what was chosen for the user
    std::vector<std::string> warnings;   // legal but doubtful choices
};

// Builds the plan; -1 on success, else the exit code (the message in *error).
int plan_stream(const ToolOptions& o, const FrameSource& source, StreamPlan* plan,
                std::string* error);
// What fixes the pictures a first pass codes (size, rate, GOPs, search, forced frames), so a
// second pass can check that its log was made for the same stream.
std::string plan_fingerprint(const StreamPlan& plan);
// Notes and warnings that need the coded values of the opened engine: how the picture was
// scaled, and disc-player sizes.
void add_coded_warnings(const ToolOptions& o, const FrameSource& source,
                        const qv::StreamInfo& stream, StreamPlan* plan);
// Pictures per second of a frame_rate_code, and its usual name ("29.97").
double rate_of_code(int code);
std::string rate_name(double rate);
