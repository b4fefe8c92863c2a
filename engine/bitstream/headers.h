// Writers of the sequence, extension, user data, GOP, picture and sequence end headers.
#pragma once
#include <cstdint>

#include "engine/bitstream/bit_writer.h"
#include "engine/common/sequence.h"

namespace qv {

void write_sequence_header(BitWriter* w, const SequenceParameters& s);
void write_user_data(BitWriter* w, const char* text);
// first_frame counts frames of the display rate before the GOP's first picture is shown.
void write_gop_header(BitWriter* w, double frame_rate, int first_frame, int closed);
// vbv_delay is rate control's value for this picture.
void write_picture_header(BitWriter* w, const SequenceParameters& s, const PictureParameters& p,
                          int vbv_delay);
void write_scan_info_user_data(BitWriter* w);
void write_sequence_end(BitWriter* w, int write_end_code);

// The 25-bit time_code of a display index at the frame rate (non-drop-frame).
uint32_t gop_time_code(double frame_rate, int display_index);

}  // namespace qv
