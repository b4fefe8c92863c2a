// Constant-bit-rate model: GOP budget, picture targets, macroblock quantisers, VBV delay, stuffing.
#include "engine/ratecontrol/rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "engine/common/aligned_alloc.h"
#include "engine/common/field_cadence.h"
#include "engine/common/quantiser_scale.h"
#include "engine/dsp/block_variance.h"
#include "engine/ratecontrol/buffer_guard.h"

namespace qv {

namespace {

// Picture-type weights, kept at the single-precision values the model was tuned with.
constexpr double WEIGHT_I = static_cast<double>(0.7f);
constexpr double WEIGHT_P = static_cast<double>(1.0f);
constexpr double WEIGHT_B = static_cast<double>(1.4f);

constexpr double UNBOUNDED_PICTURE_BITS = 999999999.0;
constexpr double INITIAL_AVERAGE_ACTIVITY = 400.0;
constexpr double TICKS_PER_SECOND = 90000.0;  // vbv_delay clock
constexpr double MAX_PICTURE_MARGIN_BITS = 100.0;
constexpr double ACTIVITY_SCALE = 4096.0;
constexpr double QUANTISER_SCALE_STEPS = 31.0;

// Initial complexities per picture type, as fractions 160, 60 and 42 of 115 of the bit rate.
constexpr double COMPLEXITY_I_SHARE = 160.0 / 115.0;
constexpr double COMPLEXITY_P_SHARE = 60.0 / 115.0;
constexpr double COMPLEXITY_B_SHARE = 42.0 / 115.0;

constexpr double VARIABLE_RATE_CARRY_SECONDS = 5.0;
constexpr double VARIABLE_RATE_START_SECONDS = 0.09;


constexpr int MIN_QUANTISER = 4;
constexpr int HYSTERESIS_MIN_QUANTISER = 8;
constexpr int HYSTERESIS_BAND = 4;
constexpr int STUFFING_WORD_BITS = 32;
// Enhanced MPEG-2 coding: the expected quantisers from which intra DC is coded with 8 and 9 bits.
constexpr int DC_PRECISION_0_QUANTISER = 16;
constexpr int DC_PRECISION_1_QUANTISER = 8;
// Enhanced coding's buffer quantiser: the rows a picture codes before its rate is judged, and
// the part of the buffer's room the rest of the picture may plan to use.
constexpr int BUFFER_QUANTISER_ROWS = 2;
constexpr double BUFFER_ROOM_SHARE = 0.9;
// Far above the relative rounding of a few double operations.
constexpr double ROOM_ROUNDING_MARGIN = 1.0 - 1e-9;

double round_half_up(double x) {
    return std::floor(x + 0.5);
}

// Truncates toward zero into int32, saturating instead of overflowing; NaN gives 0.
int32_t to_int32(double x) {
    if (std::isnan(x)) return 0;
    if (x >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (x <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// q = 2 * round(x), limited to the quantisers rate control hands out.
int quantiser_from(double x) {
    const double q = 2.0 * round_half_up(x);
    if (!(q >= MIN_QUANTISER)) return MIN_QUANTISER;  // also catches NaN
    if (q > MAX_QUANTISER) return MAX_QUANTISER;
    return static_cast<int>(q);
}

}  // namespace

void rc_open(RateControlState* state, const SequenceParameters& s) {
    RateControlState& rc = *state;
    const double bit_rate = s.bit_rate;
    // Pictures per second on average: with pulldown four pictures fill five frame periods.
    const double frame_rate =
        s.pulldown ? s.frame_rate * FIELDS_PER_FRAME * PULLDOWN_CYCLE_PICTURES /
                         PULLDOWN_CYCLE_FIELDS
                   : s.frame_rate;

    rc = RateControlState{};
    rc.repeats_fields = s.pulldown ? 1 : 0;
    RateControlModel& m = rc.model;
    rc.weight_i = WEIGHT_I;
    rc.weight_p = WEIGHT_P;
    rc.weight_b = WEIGHT_B;
    rc.min_picture_bits = 0;
    rc.max_picture_bits = UNBOUNDED_PICTURE_BITS;
    // At low rates the declared buffer would take longer to fill than vbv_delay can say; the
    // model then keeps to the part it can.
    rc.vbv_ticks = usable_buffer_ticks(s, bit_rate);
    rc.picture_floor = round_half_up(bit_rate / (8.0 * frame_rate));
    rc.decode_time = 0;
    rc.gop_remaining = 0;

    m.reaction = to_int32(round_half_up(2.0 * bit_rate / frame_rate));
    m.average_activity = INITIAL_AVERAGE_ACTIVITY;
    m.complexity_i = to_int32(round_half_up(bit_rate * COMPLEXITY_I_SHARE));
    m.complexity_p = to_int32(round_half_up(bit_rate * COMPLEXITY_P_SHARE));
    m.complexity_b = to_int32(round_half_up(bit_rate * COMPLEXITY_B_SHARE));
    m.fullness_i = to_int32(round_half_up(10.0 * m.reaction / 31.0)) / 2;
    m.fullness_p = to_int32(round_half_up(m.fullness_i * rc.weight_p));
    m.fullness_b = to_int32(round_half_up(m.fullness_i * rc.weight_b));
    rc.enhanced = s.enhanced;
    rc.variable = s.variable_rate;
    rc.peak_bit_rate = s.variable_rate ? s.peak_bit_rate : bit_rate;
    rc.buffer_bits = static_cast<double>(s.vbv_buffer_size) * VBV_BUFFER_UNIT_BITS;
    // The non-linear scale has steps of 1 up to q 8 where the linear one has steps of 2, and a
    // ceiling of 112 instead of 62 for noise and fast detail that no longer fit the rate.
    rc.non_linear = s.enhanced && !s.mpeg1_syntax ? 1 : 0;
    rc.max_quantiser = rc.non_linear ? MAX_NON_LINEAR_QUANTISER : MAX_QUANTISER;
}

int rc_open_profiles(RateControlState* rc, int mb_count) {
    rc_close(rc);
    if (!rc->enhanced) return 0;
    for (double*& profile : rc->profiles) {
        profile = static_cast<double*>(
            engine_alloc((static_cast<int64_t>(mb_count) + 1) * int64_t{sizeof(double)}, 16));
        if (!profile) return -1;
    }
    return 0;
}

void rc_close(RateControlState* rc) {
    for (double*& profile : rc->profiles) {
        engine_free(profile);
        profile = nullptr;
    }
    for (int32_t& valid : rc->profile_valid) valid = 0;
    free_second_pass(&rc->plan);
}

void rc_start_gop(RateControlState* state, const SequenceParameters& s, int p_count, int b_count,
                  int64_t fields) {
    RateControlState& rc = *state;
    RateControlModel& m = rc.model;
    m.fullness_i = std::max(m.fullness_i, 0);
    m.fullness_p = std::max(m.fullness_p, 0);
    m.fullness_b = std::max(m.fullness_b, 0);
    // A deficit of the previous GOP is carried over, a surplus is not; at a variable rate both
    // are, within a few seconds' worth, so a still scene leaves its bits to a busy one.
    const double periods = rc.repeats_fields ? static_cast<double>(fields) / FIELDS_PER_FRAME
                                             : static_cast<double>(p_count) + b_count + 1;
    const double budget = round_half_up(periods * s.bit_rate / s.frame_rate);
    rc.gop_fields = fields;
    const double carry_limit = VARIABLE_RATE_CARRY_SECONDS * s.bit_rate;
    const double carried =
        rc.variable ? std::clamp<double>(rc.gop_remaining, -carry_limit, carry_limit)
                    : std::min(rc.gop_remaining, 0);
    rc.gop_remaining = to_int32(carried + budget);
    rc.count_i = 1;
    rc.count_p = p_count;
    rc.count_b = b_count;
}

namespace {

int32_t* type_count(RateControlState& rc, int picture_coding_type) {
    return picture_coding_type == PICTURE_I   ? &rc.count_i
           : picture_coding_type == PICTURE_P ? &rc.count_p
                                              : &rc.count_b;
}

}  // namespace

void rc_change_planned_type(RateControlState* rc, int from_type, int to_type) {
    int32_t* from = type_count(*rc, from_type);
    if (*from > 0) --*from;
    ++*type_count(*rc, to_type);
}

namespace {

// The picture's share of the remaining budget: its own type counts once, the other types'
// pictures by their complexity and weight relative to its own.
double budget_share(const RateControlState& rc, int picture_coding_type) {
    const RateControlModel& m = rc.model;
    const double ki = rc.weight_i, kp = rc.weight_p, kb = rc.weight_b;
    const double xi = m.complexity_i, xp = m.complexity_p, xb = m.complexity_b;
    const double ni = rc.count_i, np = rc.count_p, nb = rc.count_b;
    switch (picture_coding_type) {
        case PICTURE_I:
            return ki * np * xp / (xi * kp) + ki * nb * xb / (xi * kb) + ni;
        case PICTURE_P:
            return kp * ni * xi / (xp * ki) + kp * nb * xb / (xp * kb) + np;
        default:
            return kb * ni * xi / (xb * ki) + kb * np * xp / (xb * kp) + nb;
    }
}

int32_t type_fullness(const RateControlModel& m, int picture_coding_type) {
    switch (picture_coding_type) {
        case PICTURE_I:
            return m.fullness_i;
        case PICTURE_P:
            return m.fullness_p;
        default:
            return m.fullness_b;
    }
}

// The picture's display time against the mean of the GOP's pictures still to code: a picture
// shown for three fields gets half as much again as one shown for two.
double duration_share(const RateControlState& rc) {
    if (!rc.repeats_fields || rc.gop_fields <= 0) return 1.0;
    const double pictures = static_cast<double>(rc.count_i) + rc.count_p + rc.count_b;
    if (!(pictures > 0)) return 1.0;
    return rc.display_fields * pictures / static_cast<double>(rc.gop_fields);
}

// The target stays a double holding an integer, so no step of it can overflow.
// The second pass's branch: the plan's target, scaled by what the title still has against what
// the plan still wants, within the buffer's bound.
constexpr double PLAN_BIAS_SECONDS = 0.3;
constexpr double PLAN_LEAST_SCALE = 0.25;
constexpr double PLAN_MOST_SCALE = 4.0;

bool planned(const RateControlState& rc) {
    return rc.plan.count > 0 && rc.picture_index < rc.plan.count;
}

// What the title still has against what the plan still wants for it.
double plan_scale(const RateControlState& rc, double position) {
    const double wanted = rc.plan.remaining[rc.picture_index];
    const double scale = wanted > 0 ? (rc.plan.total - position) / wanted : 1.0;
    return std::clamp(scale, PLAN_LEAST_SCALE, PLAN_MOST_SCALE);
}

// How much more the pictures so far cost than planned: the model's error, which the later
// pictures' steps make up for. Weighed against a second of the plan so that the first pictures
// do not swing it.
double plan_bias(const RateControlState& rc, const SequenceParameters& s, double position) {
    const double planned_so_far = rc.plan.remaining[0] - rc.plan.remaining[rc.picture_index];
    const double weight = PLAN_BIAS_SECONDS * rc.plan.remaining[0] * s.frame_rate /
                          std::max<double>(1, rc.plan.count);
    return (position + weight) / (planned_so_far + weight);
}

double planned_target(const RateControlState& rc, double position) {
    const int64_t n = rc.picture_index;
    double target = std::trunc(rc.plan.targets[n] * plan_scale(rc, position));
    if (target > rc.max_picture_bits) target = std::trunc(rc.max_picture_bits);
    return std::max(target, 0.0);
}

double picture_target(const RateControlState& rc, const PictureParameters& p) {
    const double r = rc.gop_remaining;
    double target = std::trunc(r / budget_share(rc, p.picture_coding_type) * duration_share(rc));
    if (std::isnan(target)) target = 0;
    // The buffer's bounds from the previous picture's header.
    if (target > rc.max_picture_bits) target = std::trunc(rc.max_picture_bits);
    if (target < rc.min_picture_bits) target = std::trunc(rc.min_picture_bits);
    // A spent budget, or a target that would take all that is left, falls back to the floor.
    if (rc.gop_remaining <= 0) {
        target = std::trunc(rc.picture_floor);
    } else if (target >= r && target < rc.picture_floor) {
        target = std::trunc(rc.picture_floor);
    }
    // A scene change in a P picture: more bits for the intra share. Enhanced coding leaves the
    // target alone: the boost starved the B pictures that follow.
    const int intra_share = p.intra_mb_percent;
    if (p.picture_coding_type == PICTURE_P && intra_share != 0 && !rc.enhanced) {
        const double boost = intra_share >= 50 ? 4.0 : intra_share >= 30 ? 3.0 : 2.0;
        target = std::trunc(boost * target);
    }
    return target;
}

// Each macroblock's activity, from the flattest of its four luminance blocks; returns the sum.
double set_activities(const SequenceParameters& s, const uint8_t* luma, MacroblockInfo* mb_info,
                      MacroblockMinVarianceFn min_variance) {
    const int stride = s.coded_width;
    const int columns = s.coded_width / 16;
    double activity_total = 0;
    if (columns <= 0) return 0;
    // Row and column of macroblock n are stepped along rather than divided out.
    const uint8_t* row_start = luma;
    int column = 0;
    for (int n = 0; n < s.mb_count; ++n) {
        const int64_t v = min_variance(row_start + static_cast<int64_t>(column) * 16, stride);
        const double activity = static_cast<double>(v) / ACTIVITY_SCALE + 1.0;
        mb_info[n].activity = activity;
        activity_total += activity;
        if (++column == columns) {
            column = 0;
            row_start += static_cast<int64_t>(16) * stride;
        }
    }
    return activity_total;
}

// Every macroblock of the picture at the activity that modulates nothing; returns the sum.
double neutral_activities(const SequenceParameters& s, MacroblockInfo* mb_info) {
    for (int n = 0; n < s.mb_count; ++n) mb_info[n].activity = 1.0;
    return s.mb_count;
}

}  // namespace

namespace {

// The variable-rate branch: a decoder may start when the buffer is first full, but multiplexers
// start the first decoding a few frame periods after the first bits (mplex for DVD at 0.1 s),
// so the model starts with what the peak delivers by then; a decoder that waits for a full
// buffer only has more. Between two decodings it fills at the peak until full. A picture must have arrived by its decoding time,
// less what the later pictures need at the least; no picture needs stuffing.
// At picture start: what has arrived by its decoding time, and the most its target may be (a
// part of what the buffer then holds, so that a picture that overruns its target and the I
// picture to come still find room; the rest refills at the peak). position is the end of the
// headers before the picture.
void variable_rate_arrival(RateControlState& rc, const SequenceParameters& s, double position) {
    const double peak = rc.peak_bit_rate;
    if (rc.decode_time == 0) {
        rc.arrived_bits = std::min(rc.buffer_bits, peak * VARIABLE_RATE_START_SECONDS);
        rc.decode_time = TICKS_PER_SECOND * rc.arrived_bits / peak;
    } else {
        const double interval = 0.5 * rc.interval_before_fields / s.frame_rate;
        rc.decode_time += TICKS_PER_SECOND * interval;
        rc.arrived_bits =
            std::min(rc.arrived_bits + peak * interval, rc.unit_start_bits + rc.buffer_bits);
    }
    const double share = variable_rate_target_share(rc.picture_type);
    rc.max_picture_bits = 8.0 * std::floor((share * (rc.arrived_bits - rc.unit_start_bits) -
                                            (position - rc.unit_start_bits)) /
                                           8.0) -
                          MAX_PICTURE_MARGIN_BITS;
    rc.min_picture_bits = 0;
}

}  // namespace

void rc_start_picture(RateControlState* state, const SequenceParameters& s,
                      const PictureParameters& p, uint64_t position, const uint8_t* luma,
                      MacroblockInfo* mb_info, MacroblockMinVarianceFn min_variance) {
    RateControlState& rc = *state;
    RateControlModel& m = rc.model;
    rc.display_fields = p.display_fields;
    rc.interval_before_fields = rc.interval_after_fields;
    rc.interval_after_fields = p.decode_interval_fields;
    rc.picture_type = p.picture_coding_type;
    if (rc.variable) variable_rate_arrival(rc, s, static_cast<double>(position));
    rc.target = to_int32(planned(rc) ? planned_target(rc, static_cast<double>(position))
                                      : picture_target(rc, p));
    rc.emergency = 0;
    rc.fullness = type_fullness(m, p.picture_coding_type);
    // A planned picture starts at its planned quantiser; its virtual buffer then follows the
    // bits as for any other.
    // The quantiser follows the plan's scale too: pictures that came out smaller than planned
    // leave bits that a finer step spends.
    if (planned(rc)) {
        const double at = static_cast<double>(position);
        // Bits go as the step to the model's power, so the step moves by its inverse.
        const double correction =
            std::clamp(std::pow(plan_bias(rc, s, at) / plan_scale(rc, at),
                                1.0 / SECOND_PASS_DETAIL_EXPONENT),
                       PLAN_LEAST_SCALE, PLAN_MOST_SCALE);
        const double q = rc.plan.quantisers[rc.picture_index] * correction;
        rc.fullness = to_int32(0.5 * q * m.reaction / QUANTISER_SCALE_STEPS);
    }
    rc.picture_bits = static_cast<double>(position);
    rc.quantiser_sum = 0;
    rc.profile_recorded = 0;
    rc.picture_type = p.picture_coding_type;
    // Enhanced coding does without the activity modulation: its macroblocks need no variance.
    const double activity_total = rc.enhanced ? neutral_activities(s, mb_info)
                                              : set_activities(s, luma, mb_info, min_variance);
    // A skip-mode picture left no average; a scene change makes the old one stale.
    if ((m.average_activity == 0 || p.intra_mb_percent != 0) && s.mb_count > 0)
        m.average_activity = activity_total / s.mb_count;
    rc.activity_sum = 0;
}

namespace {

int variable_rate_header(RateControlState& rc, const SequenceParameters& s, double position,
                         int n) {
    (void)position;
    const double peak = rc.peak_bit_rate;
    rc.removal_bits = rc.arrived_bits;
    rc.picture_limit = rc.removal_bits - future_debt_bits(s, n, peak);
    rc.buffer_fullness = rc.removal_bits - rc.unit_start_bits;
    return VARIABLE_RATE_VBV_DELAY;
}

}  // namespace

int rc_picture_header(RateControlState* state, const SequenceParameters& s, uint64_t header_end,
                      int n) {
    RateControlState& rc = *state;
    if (rc.variable) return variable_rate_header(rc, s, static_cast<double>(header_end), n);
    const double bit_rate = s.bit_rate;
    const double position = static_cast<double>(header_end);

    // The first picture waits until the buffer holds its initial fill, each later one a picture
    // period.
    const bool first = rc.decode_time == 0;
    if (first) {
        rc.decode_time = TICKS_PER_SECOND * initial_fill_bits(s, bit_rate) / bit_rate;
    } else {
        rc.decode_time += TICKS_PER_SECOND / s.frame_rate * (0.5 * rc.interval_before_fields);
    }

    double delay = std::trunc(rc.decode_time - TICKS_PER_SECOND * position / bit_rate);
    if (!(delay >= 0)) delay = 0;
    if (delay > MAX_CONSTANT_RATE_VBV_DELAY) delay = MAX_CONSTANT_RATE_VBV_DELAY;
    const int vbv_delay = static_cast<int>(delay);

    // The smallest size that keeps the buffer from overflowing before the next picture: what
    // arrives until the next decoding and a frame period more.
    const double ahead = 1.0 + 0.5 * rc.interval_after_fields;
    const double least =
        8.0 * std::floor((ahead * bit_rate / s.frame_rate + 7.0 +
                          bit_rate * (vbv_delay - rc.vbv_ticks) / TICKS_PER_SECOND) /
                         8.0);
    rc.min_picture_bits = std::max(0.0, least);

    // The largest target that the bits in the buffer at decoding time can deliver.
    rc.max_picture_bits =
        8.0 * std::floor((rc.decode_time * bit_rate / TICKS_PER_SECOND - position) / 8.0) -
        MAX_PICTURE_MARGIN_BITS;

    // The decoder removes the picture when the bits up to its start code plus vbv_delay's worth
    // have arrived, or as early as the first picture's written decoding time and the periods
    // since put it; it must end by the earlier, less what the later pictures need at the least.
    const double written_ticks = TICKS_PER_SECOND * position / bit_rate + vbv_delay;
    if (first) rc.first_removal_lag = rc.decode_time - written_ticks;
    const double removal_ticks = std::min(written_ticks, rc.decode_time - rc.first_removal_lag);
    rc.removal_bits = removal_ticks * bit_rate / TICKS_PER_SECOND;
    rc.picture_limit = rc.removal_bits - future_debt_bits(s, n, bit_rate);
    rc.buffer_fullness = rc.removal_bits - rc.unit_start_bits;
    return vbv_delay;
}

namespace {

// The quantiser of x on the stream's scale: 2 * round(x) on the linear one, the nearest entry to
// 2x on the non-linear one.
int scaled_quantiser(const RateControlState& rc, double x) {
    if (!rc.non_linear) return quantiser_from(x);
    if (!(x >= 0)) return MIN_QUANTISER;
    return nearest_non_linear_quantiser(2.0 * x, MIN_QUANTISER, rc.max_quantiser);
}

}  // namespace

int rc_initial_quantiser(RateControlState* rc) {
    const int q = scaled_quantiser(*rc, rc->fullness * QUANTISER_SCALE_STEPS / rc->model.reaction);
    rc->last_quantiser = q;
    return q;
}

namespace {

// quantiser_from for the macroblock loop without the floor: with t = x + 0.5 formed as there,
// 2 * floor(t) is below the minimum exactly when t < 2 (or NaN) and above the maximum exactly
// when t >= 32, and in between floor(t) is t truncated.
int macroblock_quantiser_from(double x) {
    constexpr double LOWEST_KEPT = MIN_QUANTISER / 2;
    constexpr double FIRST_CLIPPED = (MAX_QUANTISER + 2) / 2;
    const double t = x + 0.5;
    if (!(t >= LOWEST_KEPT)) return MIN_QUANTISER;
    if (t >= FIRST_CLIPPED) return MAX_QUANTISER;
    return 2 * static_cast<int>(t);
}

// Enhanced coding's share of the target due before macroblock n: the share the previous picture
// of the same type had spent there, so a picture whose detail sits low does not run its top at
// fine quantisers and its bottom at coarse ones. Without such a picture, the linear share.
// Also records the current picture's profile.
double profile_share(RateControlState* rc, const SequenceParameters& s, int n, double spent) {
    if (rc->profiles[0] && n == rc->profile_recorded && n < s.mb_count) {
        rc->profiles[0][n] = spent;
        ++rc->profile_recorded;
    }
    const int type = rc->picture_type;
    // Formed only where it is the answer: a 64-bit division costs more than the rest.
    const auto linear = [&] {
        return static_cast<double>(static_cast<int64_t>(rc->target) * n / s.mb_count);
    };
    if (type < PICTURE_I || type > PICTURE_B || !rc->profile_valid[type]) return linear();
    const double* profile = rc->profiles[type];
    const double total = profile[s.mb_count];
    if (!(total > 0)) return linear();
    return std::trunc(rc->target * (profile[n] / total));
}

// At the end of a picture whose every macroblock was recorded, its profile becomes its type's.
void keep_profile(RateControlState* rc, const SequenceParameters& s, double body_bits) {
    const int type = rc->picture_type;
    if (!rc->profiles[0] || type < PICTURE_I || type > PICTURE_B) return;
    if (rc->profile_recorded != s.mb_count) return;
    rc->profiles[0][s.mb_count] = body_bits;
    std::swap(rc->profiles[0], rc->profiles[type]);
    rc->profile_valid[type] = 1;
}

// Enhanced coding: the least quantiser that keeps the rest of the picture, at the rate its
// macroblocks so far promise, within part of the room the decoder buffer leaves it, so that a
// picture far over its target (a B picture after a large I picture, an I picture at a rate whose
// period is a large part of the buffer) coarsens evenly instead of ending on the buffer guard's
// cheapest coding. Bits are taken as inverse to the quantiser.
int buffer_quantiser(const RateControlState& rc, const SequenceParameters& s, double position,
                     int n) {
    if (n < BUFFER_QUANTISER_ROWS * s.mb_width || rc.quantiser_sum <= 0) return MIN_QUANTISER;
    const double spent = position - rc.picture_bits;
    const double room = BUFFER_ROOM_SHARE * (rc.picture_limit - position);
    // The part below is at least half the macroblocks' part n / M, so the need is at most
    // spent (2M - n) / n. Well within the room, the usual case, the answer is the least quantiser
    // without the divisions; the margin covers the rounding of either form.
    if (spent * (2.0 * s.mb_count - n) <= room * n * ROOM_ROUNDING_MARGIN) return MIN_QUANTISER;
    // The part of the picture's bits spent so far: halfway between the part of its macroblocks
    // and the part the last picture of its type had spent there, which alone overreacts to a
    // picture whose detail lies elsewhere.
    const double linear = static_cast<double>(n) / s.mb_count;
    double part = linear;
    if (rc.profile_valid[rc.picture_type]) {
        const double* profile = rc.profiles[rc.picture_type];
        const double total = profile[s.mb_count];
        if (total > 0 && profile[n] > 0) part = 0.5 * (linear + std::min(1.0, profile[n] / total));
    }
    const double need = spent / part - spent;
    if (!(need > 0) || need <= room) return MIN_QUANTISER;
    const double average = static_cast<double>(rc.quantiser_sum) / n;
    if (room <= 0) return rc.max_quantiser;
    const double q = average * need / room;
    if (q >= rc.max_quantiser) return rc.max_quantiser;
    return scaled_quantiser(rc, 0.5 * q);
}

}  // namespace

int rc_macroblock_quantiser(RateControlState* state, const SequenceParameters& s,
                            uint64_t bit_count, double a, int n) {
    RateControlState& rc = *state;
    const RateControlModel& m = rc.model;
    // A bit count never reaches 2^63, so the signed conversion gives the same double.
    const double position = static_cast<double>(static_cast<int64_t>(bit_count));

    // Virtual buffer: the bits spent so far against a linear share of the target. T × n
    // exceeds 32 bits for large pictures at high rates, so the share is formed in 64 bits.
    const double spent = position - rc.picture_bits;
    const double share =
        rc.enhanced ? profile_share(&rc, s, n, spent)
                    : static_cast<double>(static_cast<int64_t>(rc.target) * n / s.mb_count);
    const double fullness = rc.fullness + spent - share;

    // Quantiser from the fullness, modulated by the macroblock's relative activity. Enhanced
    // coding does without the modulation: it cost more PSNR than it won SSIM on every clip
    // measured, up to 2.8 dB.
    const double base = fullness * QUANTISER_SCALE_STEPS / m.reaction;
    const double average = m.average_activity;
    rc.activity_sum += a;
    const double modulation = rc.enhanced ? 1.0 : (2.0 * a + average) / (a + 2.0 * average);
    int q = rc.non_linear ? scaled_quantiser(rc, base * modulation)
                          : macroblock_quantiser_from(base * modulation);

    if (rc.enhanced) q = std::max(q, buffer_quantiser(rc, s, position, n));
    // Small changes are not worth a quantiser_scale_code.
    if (q >= HYSTERESIS_MIN_QUANTISER && std::abs(q - rc.last_quantiser) <= HYSTERESIS_BAND)
        q = rc.last_quantiser;
    return q;
}

void rc_macroblock_done(RateControlState* rc, int q) {
    rc->last_quantiser = q;
    rc->quantiser_sum += q;
}

Stuffing rc_stuffing(const RateControlState* rc, uint64_t position) {
    // Zero stuffing up to the lower bound, in whole 32-bit words after alignment.
    const double size = static_cast<double>(position) - rc->picture_bits;
    if (!(rc->min_picture_bits > size)) return Stuffing{};
    const int64_t missing = static_cast<int64_t>(rc->min_picture_bits - size);
    const int64_t words = (missing + STUFFING_WORD_BITS - 1) / STUFFING_WORD_BITS;
    // Stuffing never empties the buffer: past the picture's limit it stops.
    const double aligned = static_cast<double>((position + 7) / 8 * 8);
    const double room = rc->picture_limit - aligned;
    return Stuffing{true, std::min<int64_t>(words, std::max<int64_t>(0, static_cast<int64_t>(room) /
                                                                            STUFFING_WORD_BITS))};
}

int rc_expected_quantiser(const RateControlState* rc, int picture_coding_type) {
    double q = 0;
    if (picture_coding_type >= PICTURE_I && picture_coding_type <= PICTURE_B)
        q = rc->type_quantiser[picture_coding_type];
    if (!(q > 0)) q = rc->type_quantiser[0];
    if (!(q > 0))
        return scaled_quantiser(*rc, type_fullness(rc->model, picture_coding_type) *
                                         QUANTISER_SCALE_STEPS / rc->model.reaction);
    return std::clamp(static_cast<int>(q + 0.5), MIN_QUANTISER, rc->max_quantiser);
}

int rc_intra_dc_precision(const RateControlState* rc, const SequenceParameters& s,
                          int picture_coding_type) {
    if (!rc->enhanced || s.mpeg1_syntax) return s.intra_dc_precision;
    // A DC step of 8 >> precision finer than the steps of the lowest AC frequencies (about q)
    // buys little the eye or PSNR sees, and costs two bits per intra block and precision step.
    const int q = rc_expected_quantiser(rc, picture_coding_type);
    const int precision = q >= DC_PRECISION_0_QUANTISER ? 0 : q >= DC_PRECISION_1_QUANTISER ? 1 : 2;
    return std::min(precision, s.intra_dc_precision);
}

void rc_end_picture(RateControlState* state, const SequenceParameters& s,
                    const PictureParameters& p, uint64_t position, uint64_t stuffing_bits) {
    RateControlState& rc = *state;
    RateControlModel& m = rc.model;

    rc.unit_start_bits = static_cast<double>(position);
    ++rc.picture_index;
    const double size = static_cast<double>(position) - rc.picture_bits;
    rc.picture_bits = size;

    // Integer fields saturate: the budget of a long GOP, a complexity of a large
    // picture or a fullness growing over many overrun pictures can leave the 32-bit range.
    rc.gop_remaining = to_int32(std::trunc(rc.gop_remaining - size));
    rc.gop_fields -= rc.display_fields;
    const double mb_count = s.mb_count;
    const int32_t complexity = to_int32(round_half_up(size * (0.5 * rc.quantiser_sum / mb_count)));
    // Stuffing charged to the virtual buffer held pictures at the coarsest quantiser for dozens
    // of pictures, each mostly stuffing; enhanced coding charges the coded bits alone.
    const double charged = rc.enhanced ? size - static_cast<double>(stuffing_bits) : size;
    const int32_t fullness = std::max(0, to_int32(std::trunc(rc.fullness + charged - rc.target)));
    m.average_activity = rc.activity_sum / mb_count;
    if (rc.enhanced) keep_profile(&rc, s, charged);
    if (p.picture_coding_type >= PICTURE_I && p.picture_coding_type <= PICTURE_B) {
        rc.type_quantiser[p.picture_coding_type] = rc.quantiser_sum / mb_count;
        rc.type_quantiser[0] = rc.type_quantiser[p.picture_coding_type];
    }

    switch (p.picture_coding_type) {
        case PICTURE_I:
            m.complexity_i = complexity;
            m.fullness_i = fullness;
            rc.count_i -= 1;
            break;
        case PICTURE_P:
            m.complexity_p = complexity;
            m.fullness_p = fullness;
            rc.count_p -= 1;
            break;
        default:
            m.complexity_b = complexity;
            m.fullness_b = fullness;
            rc.count_b -= 1;
            break;
    }
}

}  // namespace qv
