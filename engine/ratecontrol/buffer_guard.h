// Decoder-buffer guard: the least any picture can cost, the latest end of the current picture
// that keeps the buffer from emptying now or later, and the open-time rate check.
#pragma once
#include <cstdint>

struct EncoderContext;

// Bits the rest of the current picture needs at the least after macroblock n (0-based, raster
// order) has been coded: its remaining macroblocks coded as cheaply as the syntax allows, the
// slice headers still to come and the final byte alignment. n = -1 gives the whole picture
// body after the picture header.
double least_remaining_bits(const EncoderContext* ctx, int picture_coding_type, int n);

// Upper bound of the cheapest coding of picture n (coding order) of the stream, with every
// header written before it; the first picture's headers are not included.
double least_picture_bits(const EncoderContext* ctx, int n);
double least_type_bits(const EncoderContext* ctx, int picture_coding_type);

// Bits the pictures after picture n need beyond what the constant rate delivers for them, when
// each of them is coded as cheaply as possible: the current picture must leave that much.
double future_debt_bits(const EncoderContext* ctx, int n, double bit_rate);

// Largest decoder buffer the model uses: the declared size, or less when vbv_delay could not
// express the time the declared size takes to fill.
double usable_buffer_bits(const EncoderContext* ctx, double bit_rate);
double usable_buffer_ticks(const EncoderContext* ctx, double bit_rate);

// Decoder buffer fill before the first picture is removed.
double initial_fill_bits(const EncoderContext* ctx, double bit_rate);

// 0 when the bit rate of the context can carry the cheapest picture sequence through the
// decoder buffer; otherwise reports why with the least rate that can, and returns -1.
int rc_check_rate(const EncoderContext* ctx);
