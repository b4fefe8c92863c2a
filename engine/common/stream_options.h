// Per-stream choices beyond the settings record: what enhanced coding adds to a stream.
#pragma once
#include <cstdint>

namespace qv {

// Field order of the source pictures.
enum FieldOrder : int32_t {
    FIELD_ORDER_PROGRESSIVE = 0,
    FIELD_ORDER_TOP_FIRST = 1,
    FIELD_ORDER_BOTTOM_FIRST = 2,
};

// How a film source reaches a stream of a higher display rate.
enum Pulldown : int32_t {
    PULLDOWN_NONE = 0,  // pictures repeated or dropped by time
    PULLDOWN_3_2 = 1,   // one picture per film frame, repeat_first_field in the 2:3 cadence
};

enum RateControlMode : int32_t {
    RATE_CONTROL_CBR = 0,
    RATE_CONTROL_VBR = 1,
};

// The most threads a stream shares its work over.
constexpr int32_t MAX_STREAM_THREADS = 64;

// Luminance rows compatible coding blanks at the bottom of every picture, whatever the options.
constexpr int32_t COMPATIBLE_BLANK_ROWS = 2;

// A host sets these with encoder_set_stream_options before encoder_open; they stay for later
// streams of the same Encoder. Compatible coding reads none of them but `threads`. The defaults
// code a stream exactly as an Encoder that was never given options.
struct StreamOptions {
    // Luminance rows blanked at the bottom of every picture (chroma: half as many, rounded up),
    // for analogue captures whose last lines carry head-switching noise. -1: the mode's own (none
    // in enhanced coding; compatible coding always blanks two).
    int32_t blank_bottom_rows = -1;
    // Sample aspect of the source (0/0: unknown, taken as square).
    int32_t source_sample_aspect_num = 0;
    int32_t source_sample_aspect_den = 0;
    int32_t field_order = FIELD_ORDER_PROGRESSIVE;
    int32_t pulldown = PULLDOWN_NONE;
    int32_t rate_control = RATE_CONTROL_CBR;
    int32_t max_bit_rate = 0;  // the VBR peak in bits per second; 0: the preset's
    // Threads the stream's work is shared over, the caller's included (0 or 1: the caller alone;
    // at most MAX_STREAM_THREADS). The stream is the same byte for byte for every count, in both
    // modes.
    int32_t threads = 1;
    // A scene cut opens a GOP of its own (enhanced coding, where the rate allows I pictures
    // anywhere).
    int32_t scene_cuts = 1;
    // Pictures per GOP and B pictures between anchors on the presets that fix them (VCD, SVCD,
    // DVD, QDVD), within the disc's limits; 0 and -1: the preset's.
    int32_t gop_size = 0;
    int32_t b_pictures = -1;
};

}  // namespace qv
