// One run of the tool: its parts, shared by the steps that main() takes in order.
#pragma once
#include <string>

#include "frame_source.h"
#include "output_target.h"
#include "pass_log.h"
#include "picture_log.h"
#include "run_summary.h"
#include "stream_plan.h"
#include "tool_options.h"

struct EncodeRun {
    ToolOptions options;
    FrameSource source;
    StreamPlan plan;
    PictureLog log;
    OutputTarget stream, recon, stats;
    RunFigures figures;
    ReadResult ended = ReadResult::END;  // how the input ended
    std::string input_error;             // for CUT_SHORT and DAMAGED
    bool write_failed = false;
    PassLog pass_log;  // the first pass's, read by a second pass
    double pass_target_bit_rate = 0;
};

// Reads every frame, feeding the engine as many times as the frame rates call for, and writes
// the coded bytes. Stops at the input's end, a damaged frame, an interrupt or a write failure.
void encode_frames(EncodeRun* run);
// Finishes the stream (queued pictures, end code) and writes its last bytes.
void finish_stream(EncodeRun* run);
