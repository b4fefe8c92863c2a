// Decoder-buffer guard: the least any picture can cost, the latest end of the current picture
// that keeps the buffer from emptying now or later, and the open-time rate check.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/common/sequence.h"

namespace qv {

// The longest vbv_delay a constant-rate stream may carry: 0xFFFF marks a variable-rate stream.
// Rate control writes no more and the guard plans with no more.
constexpr int MAX_CONSTANT_RATE_VBV_DELAY = 0xFFFE;
constexpr int VARIABLE_RATE_VBV_DELAY = 0xFFFF;

// Bits the rest of the current picture needs at the least after macroblock n (0-based, raster
// order) has been coded: its remaining macroblocks coded as cheaply as the syntax allows, the
// slice headers still to come and the final byte alignment. n = -1 gives the whole picture
// body after the picture header.
// f_code is the larger f_code of the direction cheap macroblocks predict from (forward in P,
// backward in B pictures; emergency_f_code), which only the rest of a row needs.
double least_remaining_bits(const SequenceParameters& s, int picture_coding_type, int n,
                            int f_code);
int emergency_f_code(const PictureParameters& p);

// Upper bound of the cheapest coding of picture n (coding order) of the stream, with every
// header written before it; the first picture's headers are not included.
double least_picture_bits(const SequenceParameters& s, int n);
double least_type_bits(const SequenceParameters& s, int picture_coding_type);

// Bits the pictures after picture n need beyond what the constant rate delivers for them, when
// each of them is coded as cheaply as possible: the current picture must leave that much.
double future_debt_bits(const SequenceParameters& s, int n, double bit_rate);

// Largest decoder buffer the model uses: the declared size, or less when vbv_delay could not
// express the time the declared size takes to fill.
double usable_buffer_bits(const SequenceParameters& s, double bit_rate);
double usable_buffer_ticks(const SequenceParameters& s, double bit_rate);

// Decoder buffer fill before the first picture is removed.
double initial_fill_bits(const SequenceParameters& s, double bit_rate);

// The part of a variable-rate buffer's content at its decoding time that a picture's target may
// take, by type: what it leaves serves a picture that overruns and the I picture to come.
double variable_rate_target_share(int picture_coding_type);

// True when the cheapest I picture fits the bits of one picture period: then any picture may be
// an I picture without ever owing the buffer, as an adaptive GOP plan needs.
bool rc_any_picture_may_be_intra(const SequenceParameters& s);

// 0 when the sequence's bit rate can carry the cheapest picture sequence through the decoder
// buffer; otherwise RATE_ABOVE_BUFFER or RATE_TOO_LOW, with the reason (and the least rate that
// holds) in `message`.
constexpr int RATE_ABOVE_BUFFER = 1;
constexpr int RATE_TOO_LOW = 2;
int rc_check_rate(const SequenceParameters& s, char* message, size_t message_size);

}  // namespace qv
