// The filter's per-stream options: defaults, checks, and the engine's options they become for an
// input type.
#pragma once
#include <strmif.h>
#include <windows.h>

#include "engine/common/stream_options.h"
#include "filter/qvmpegve.h"

EncoderStreamOptions default_stream_options();
// Whether every value is in its range (and the record of this version's size).
bool stream_options_valid(const EncoderStreamOptions& o);

// What the input type says about the source.
struct InputDescription {
    REFERENCE_TIME frame_period = 0;   // AvgTimePerFrame; 0: not given
    bool has_interlace_flags = false;  // a VIDEOINFOHEADER2
    DWORD interlace_flags = 0;
    DWORD picture_aspect_x = 0;  // VIDEOINFOHEADER2's; 0: not given
    DWORD picture_aspect_y = 0;
    LONG width = 0;
    LONG height = 0;
};

// The engine's options for these choices and this input. mpeg2_ntsc: the preset codes MPEG-2 at
// 29.97 pictures per second, where 3:2 pulldown applies.
qv::StreamOptions engine_stream_options(const EncoderStreamOptions& o, const InputDescription& in,
                                        bool mpeg2_ntsc);

// Whether an input type leaves each frame's field order to its samples' flags: an interlaced
// type of two fields per sample shown by bob or weave as each sample says.
bool field_order_per_sample(const InputDescription& in);
// The field order (a qv::FieldOrder value) a sample's type-specific flags give its frame: woven
// fields are a progressive frame, the others shown in the flagged order; -1 for a sample that
// holds one field only.
int32_t sample_field_order(DWORD sample_flags);
