// Frame-rate conversion by time stamps: how many pictures an input frame stands for.
#pragma once
#include <cstdint>

namespace qv {

// Time stamps count 100-nanosecond units.
constexpr int64_t TIME_UNITS_PER_SECOND = 10000000;

// A start time this close (in frame periods) below a frame boundary counts as reaching it, so
// sources that truncate their stamps (k x 333666 at 29.97) lose no picture.
constexpr double FRAME_BOUNDARY_TOLERANCE = 0.001;

// Pictures due at the stream's frame rate for an input frame starting at start_time, given the
// pictures already emitted since base_time: the integer part of
// (start_time - base_time) x frame_rate / 10^7 - frames_emitted (plus the tolerance), 0 when
// that is not positive. A frame at the base time is due no picture.
int frames_due(int64_t start_time, int64_t base_time, double frame_rate, int64_t frames_emitted);

// Start time of input frame k of a source with a constant rate of num/den frames per second.
int64_t frame_start_time(int64_t k, int32_t rate_num, int32_t rate_den);

}  // namespace qv
