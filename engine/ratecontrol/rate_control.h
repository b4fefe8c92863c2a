// Rate control, constant or variable rate under a peak: GOP budget, picture targets, macroblock
// quantisers, vbv_delay, stuffing.
#pragma once
#include <cstdint>

#include "engine/common/macroblock.h"
#include "engine/common/sequence.h"
#include "engine/dsp/block_variance.h"
#include "engine/ratecontrol/second_pass.h"

namespace qv {

// The model values kept between pictures: complexities, per-type fullness, reaction, activity.
struct RateControlModel {
    int32_t complexity_i = 0;  // X_I
    int32_t complexity_p = 0;
    int32_t complexity_b = 0;
    int32_t fullness_i = 0;  // d_I
    int32_t fullness_p = 0;
    int32_t fullness_b = 0;
    int32_t reaction = 0;         // r
    double average_activity = 0;  // A
};

struct RateControlState {
    int32_t gop_remaining = 0;  // R
    int32_t target = 0;         // T
    int32_t fullness = 0;       // d of the current picture's type
    double activity_sum = 0;
    int32_t count_i = 0;
    int32_t count_p = 0;
    int32_t count_b = 0;
    int32_t quantiser_sum = 0;
    int32_t last_quantiser = 0;
    double picture_bits = 0;
    double min_picture_bits = 0;
    double max_picture_bits = 0;
    double vbv_ticks = 0;
    double decode_time = 0;
    double weight_i = 0;
    double weight_p = 0;
    double weight_b = 0;
    double picture_floor = 0;
    // Decoder-buffer guard of the current picture (buffer_guard.h).
    double picture_limit = 0;    // latest bit position its end may reach
    double removal_bits = 0;     // bits delivered by its decoding time
    // Ticks by which the first picture's decoding time as written (its vbv_delay truncated to
    // whole ticks) lies before the exact one. A decoder of a constant-rate stream may time every
    // later picture from it, a whole number of periods on.
    double first_removal_lag = 0;
    double unit_start_bits = 0;  // end of the previous picture: where its removal unit starts
    double buffer_fullness = 0;  // decoder buffer bits just before its removal
    int32_t emergency = 0;       // part of it was coded on the emergency path
    RateControlModel model;

    // Variable rate (SequenceParameters::variable_rate): the decoder buffer fills at the peak
    // while not full, so the stream position that has arrived by each decoding time is tracked
    // instead of following from vbv_delay.
    int32_t variable = 0;
    double peak_bit_rate = 0;
    double buffer_bits = 0;   // the declared decoder buffer
    double arrived_bits = 0;  // stream bits arrived by the current picture's decoding time

    // A second pass: each picture's target and quantiser from the plan, the title's size held
    // by scaling the targets still to come. rc_close frees it.
    SecondPassPlan plan;
    int64_t picture_index = 0;  // of the current picture, coding order

    // Time in fields (PictureParameters::display_fields and decode_interval_fields): pictures
    // shown longer get more of the budget, and decoding times follow the display. Without
    // repeated fields every value is a frame's two fields and nothing changes.
    int32_t repeats_fields = 0;  // SequenceParameters::pulldown
    int64_t gop_fields = 0;      // fields still to be shown by the GOP's pictures
    int32_t display_fields = 2;  // of the current picture
    int32_t interval_before_fields = 0;  // from the previous picture's decoding to this one's
    int32_t interval_after_fields = 2;   // from this picture's decoding to the next one's

    // Enhanced coding (SequenceParameters::enhanced): the virtual buffer follows the bit profile
    // of the previous picture of the same type instead of a linear share of the target.
    // profiles[0] records the current picture (bits spent before macroblock n, n = 0..mb_count,
    // the last the whole picture without stuffing), profiles[1..3] the last complete picture of
    // each type; allocated by rc_open_profiles.
    int32_t enhanced = 0;
    // Enhanced MPEG-2 coding: quantisers from the non-linear scale, up to its largest entry.
    int32_t non_linear = 0;
    int32_t max_quantiser = 0;
    int32_t picture_type = 0;  // of the current picture
    double* profiles[4] = {};
    int32_t profile_valid[4] = {};
    int32_t profile_recorded = 0;  // macroblocks of the current picture recorded so far
    // Average quantiser of the last picture of each type (index picture_coding_type), 0 before
    // the first one.
    double type_quantiser[4] = {};
};

// Positions are bit positions of the stream (bit_position of the writer). Rate control only
// decides; the picture coder writes what it decides.
void rc_open(RateControlState* rc, const SequenceParameters& s);
// The bit profiles of enhanced coding, after rc_open; -1 when memory is short. rc_close frees them.
int rc_open_profiles(RateControlState* rc, int mb_count);
void rc_close(RateControlState* rc);
// fields: the fields the GOP's pictures are shown for.
void rc_start_gop(RateControlState* rc, const SequenceParameters& s, int p_count, int b_count,
                  int64_t fields);
// A picture the GOP's budget counted as one type is coded as another (an adaptive plan ends a
// GOP early on an anchor).
void rc_change_planned_type(RateControlState* rc, int from_type, int to_type);
// Sets the picture's target from the budget and each macroblock's activity from the luminance.
void rc_start_picture(RateControlState* rc, const SequenceParameters& s, const PictureParameters& p,
                      uint64_t position, const uint8_t* luma, MacroblockInfo* mb_info,
                      MacroblockMinVarianceFn min_variance);
// The picture's vbv_delay, and the latest end the picture may reach; position is that of the end
// of its picture start code, n the picture's index in coding order.
int rc_picture_header(RateControlState* rc, const SequenceParameters& s, uint64_t position, int n);
int rc_initial_quantiser(RateControlState* rc);
int rc_macroblock_quantiser(RateControlState* rc, const SequenceParameters& s, uint64_t position,
                            double activity, int n);
void rc_macroblock_done(RateControlState* rc, int q);
// The zero stuffing a picture ending at position owes the buffer: when owed, the coder aligns to
// a byte, writes the words of 32 zero bits and aligns again. Stuffing never passes the picture's
// limit, so it may owe alignment alone.
struct Stuffing {
    bool owed = false;
    int64_t words = 0;
};
Stuffing rc_stuffing(const RateControlState* rc, uint64_t position);
// The quantiser a picture of the given type is expected to be coded at: the average of the last
// picture of that type, else of the last picture of any type, else the initial one.
int rc_expected_quantiser(const RateControlState* rc, int picture_coding_type);
// The intra_dc_precision of the next picture of the given type: the sequence's, except in
// enhanced MPEG-2 coding, where it follows the expected quantiser.
int rc_intra_dc_precision(const RateControlState* rc, const SequenceParameters& s,
                          int picture_coding_type);
// Closes the picture at position, stuffing included: updates budget, complexity and fullness.
// stuffing_bits is the stuffing it ends with, which enhanced coding keeps out of the fullness:
// bits spent to keep the buffer from overflowing say nothing of the quantiser's aim.
void rc_end_picture(RateControlState* rc, const SequenceParameters& s, const PictureParameters& p,
                    uint64_t position, uint64_t stuffing_bits = 0);

}  // namespace qv
