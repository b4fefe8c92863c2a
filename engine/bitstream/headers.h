// Writers of the sequence, extension, user data, GOP, picture and sequence end headers.
#pragma once
#include <cstdint>

struct EncoderContext;

void write_sequence_header(EncoderContext* ctx);
void write_user_data(EncoderContext* ctx, const char* text);
void write_gop_header(EncoderContext* ctx, int first_display_index, int closed);
void write_picture_header(EncoderContext* ctx);
void write_scan_info_user_data(EncoderContext* ctx);
void write_sequence_end(EncoderContext* ctx, int write_end_code);

// The 25-bit time_code of a display index at the context's frame rate (non-drop-frame).
uint32_t gop_time_code(double frame_rate, int display_index);
