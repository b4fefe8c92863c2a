// Decoder-buffer guard: least picture costs, the latest end of a picture, the open-time rate check.
//
// The constant-rate buffer model: picture j is removed at its decoding time t_j, and the bits up
// to its end e_j (stuffing included, the headers before it counted with it) must have arrived by
// then: e_j <= A_j = R * t_j. Decoding times are at least one picture period apart (more after
// a repeated field, which only delivers more), so A_{j+1} >= A_j + R/F.
// If every later picture k could be coded in at most L_k bits (its least cost, headers included),
// coding picture j to end at e_j leaves every later picture feasible exactly when
//     e_j <= A_j - debt_j,  debt_j = max(0, max_k sum_{i=j+1..k} (L_i - R/F)).
// The picture coder keeps e_j within this limit by falling back, macroblock by macroblock, to the
// cheapest coding the syntax allows (least_remaining_bits), which the limit always leaves room
// for; so once the stream starts within it, every picture is complete in the buffer at its
// decoding time (A_j taken from the vbv_delay as written), whatever the content.
// Overflow: at most V bits may wait before a removal, so e_j >= A_{j+1} - V, which is
// A_j + R/F - V, or A_j + 1.5 R/F - V after a repeated field.
// Rate control's stuffing aims two periods ahead; it stops at the limit, which lies above that
// bound while debt_j <= V - R/F. rc_check_rate refuses rates for which any of this cannot hold:
// R/F above V, a GOP of least-cost pictures longer than its time, a debt the buffer cannot hold,
// a first picture that does not fit the initial fill.
#include "engine/ratecontrol/buffer_guard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qv {

namespace {

constexpr double TICKS_PER_SECOND = 90000.0;
constexpr double MAX_VBV_DELAY_TICKS = MAX_CONSTANT_RATE_VBV_DELAY;
// The first picture waits until the buffer is 7/8 full.
constexpr double INITIAL_FILL_EIGHTHS = 7.0;

// Upper bounds of the header sizes, each with the alignment before its start code.
constexpr double SEQUENCE_HEADERS_MAX_BITS = 1320;  // with both matrices and MPEG-2 extensions
constexpr double GOP_HEADER_MAX_BITS = 72;
constexpr double PICTURE_HEADER_MAX_BITS = 80;
constexpr double CODING_EXTENSION_MAX_BITS = 80;
constexpr double SCAN_INFO_MAX_BITS = 136;
constexpr double USER_DATA_HEADER_BITS = 40;
constexpr double SLICE_HEADER_BITS = 7 + 32 + 5 + 1;
constexpr double SLICE_EXTENSION_BITS = 3;
constexpr int TALL_MPEG2_LINES = 2800;
constexpr double FINAL_ALIGNMENT_BITS = 8;

// An intra macroblock with only DC levels equal to their predictors: address increment '1',
// macroblock type '1', four luminance blocks of dc_size 0 ('100') and end of block ('10'), two
// chrominance blocks of dc_size 0 ('00') and end of block.
constexpr double LEAST_INTRA_MACROBLOCK_BITS = 1 + 1 + 4 * (3 + 2) + 2 * (2 + 2);
// Frame pictures of an interlaced sequence add dct_type to an intra macroblock and
// frame_motion_type to a predicted one.
constexpr double DCT_TYPE_BITS = 1;
constexpr double FRAME_MOTION_TYPE_BITS = 2;
// A predicted macroblock without coefficients: 3-bit type ("forward, not coded" in P pictures,
// "backward, not coded" in B pictures) and two motion components.
constexpr double PREDICTED_TYPE_BITS = 3;
constexpr double ZERO_MOTION_BITS = 2;       // two components of difference 0
constexpr double MOTION_CODE_MAX_BITS = 11;  // longest motion_code, before its residual
constexpr double ADDRESS_INCREMENT_MAX_BITS = 11;
constexpr int ADDRESS_ESCAPE_STEP = 33;
// Slack for the whole-byte and whole-tick steps of the model.
constexpr double SAFETY_BITS = 64;

// An emergency picture needs a margin per later picture for the whole-tick vbv_delay and the
// byte the model removes at once.
double picture_step_bits(double bit_rate, double frame_rate) {
    return bit_rate / frame_rate - bit_rate / TICKS_PER_SECOND - 8.0;
}

double least_intra_macroblock_bits(const SequenceParameters& c) {
    return LEAST_INTRA_MACROBLOCK_BITS + (c.interlaced ? DCT_TYPE_BITS : 0);
}

double predicted_type_bits(const SequenceParameters& c) {
    return PREDICTED_TYPE_BITS + (c.interlaced ? FRAME_MOTION_TYPE_BITS : 0);
}

double address_increment_bits(int increment) {
    return ADDRESS_INCREMENT_MAX_BITS * (1 + (std::max(increment, 1) - 1) / ADDRESS_ESCAPE_STEP);
}

double slice_bits(const SequenceParameters& c) {
    const bool extension = !c.mpeg1_syntax && c.vertical_size > TALL_MPEG2_LINES;
    return SLICE_HEADER_BITS + (extension ? SLICE_EXTENSION_BITS : 0);
}

// A row of a predicted picture at the least: a coded first macroblock with a zero vector against
// the reset predictors, skipped middle ones and a coded last one with the same vector.
double least_predicted_row_bits(const SequenceParameters& c) {
    const double first = 1 + predicted_type_bits(c) + ZERO_MOTION_BITS;
    if (c.mb_width <= 1) return first;
    return first + address_increment_bits(c.mb_width - 1) + predicted_type_bits(c) +
           ZERO_MOTION_BITS;
}

// Motion components of the direction an emergency macroblock uses, when its predictor is not 0.
double motion_component_bits(int f_code) {
    return MOTION_CODE_MAX_BITS + std::clamp(f_code, 1, 9) - 1;
}

int picture_type_at(const SequenceParameters& c, int n) {
    const int m = c.anchor_distance;
    if (n >= 1 && (n - 1) % m != 0) return PICTURE_B;
    return n == gop_start(n, c.gop_size, m) ? PICTURE_I : PICTURE_P;
}

double picture_header_bits(const SequenceParameters& c, int type) {
    double bits = PICTURE_HEADER_MAX_BITS;
    if (!c.mpeg1_syntax) bits += CODING_EXTENSION_MAX_BITS;
    if (type == PICTURE_I && c.scan_info_user_data) bits += SCAN_INFO_MAX_BITS;
    return bits;
}

struct RateVerdict {
    bool ok;
    const char* reason;
};

RateVerdict judge_rate(const SequenceParameters& c, double bit_rate) {
    const double frame_rate = c.frame_rate;
    const int n_gop = c.gop_size, m = c.anchor_distance;
    const double step = picture_step_bits(bit_rate, frame_rate);
    // A GOP of least-cost pictures must fit the time it is shown for.
    const int anchors = n_gop / m;
    const double gop_bits = least_type_bits(c, PICTURE_I) +
                            (anchors - 1) * least_type_bits(c, PICTURE_P) +
                            (n_gop - anchors) * least_type_bits(c, PICTURE_B);
    if (gop_bits > n_gop * step)
        return {false, "a group of pictures coded at the least needs more"};
    // The buffer must hold what an I picture needs beyond the rate, and the longest decoding
    // interval's delivery besides (three fields after a repeated one), or keeping it from
    // overflowing would empty it.
    const double longest_interval = c.pulldown ? 1.5 : 1.0;
    const double room =
        usable_buffer_bits(c, bit_rate) - longest_interval * bit_rate / frame_rate - SAFETY_BITS;
    for (int n = 0; n <= n_gop + m; ++n) {
        if (future_debt_bits(c, n, bit_rate) > room)
            return {false, "the buffer cannot hold the bits an I picture needs at the least"};
    }
    const double text = c.identification_user_data ? std::strlen(IDENTIFICATION_USER_DATA) : 0;
    const double first = SEQUENCE_HEADERS_MAX_BITS +
                         (text > 1 ? USER_DATA_HEADER_BITS + 8 * text : 0) + GOP_HEADER_MAX_BITS +
                         picture_header_bits(c, PICTURE_I) +
                         least_remaining_bits(c, PICTURE_I, -1, 1);
    if (first + future_debt_bits(c, 0, bit_rate) > initial_fill_bits(c, bit_rate))
        return {false, "the first picture does not fit the initial buffer fill"};
    return {true, ""};
}

}  // namespace

int emergency_f_code(const PictureParameters& p) {
    const int d = p.picture_coding_type == PICTURE_B ? 1 : 0;
    return std::max(p.f_code[d][0], p.f_code[d][1]);
}

double least_remaining_bits(const SequenceParameters& c, int type, int n, int f_code) {
    const int columns = c.mb_width;
    const int row = n < 0 ? -1 : n / columns;
    const int rows_after = c.mb_height - 1 - row;
    const bool rest_of_row = n >= 0 && n % columns < columns - 1;
    if (type == PICTURE_I) {
        return (c.mb_count - 1 - n) * least_intra_macroblock_bits(c) + rows_after * slice_bits(c) +
               FINAL_ALIGNMENT_BITS;
    }
    double bits = rows_after * (slice_bits(c) + least_predicted_row_bits(c)) + FINAL_ALIGNMENT_BITS;
    // The first emergency macroblock of a row may meet other predictors and a run of skipped
    // ones; bound both coded macroblocks left in the row by the worst of each.
    if (rest_of_row) {
        bits += 2 * (address_increment_bits(columns) + predicted_type_bits(c) +
                     2 * motion_component_bits(f_code));
    }
    return bits;
}

double least_picture_bits(const SequenceParameters& c, int n) {
    if (c.adaptive_gop) return least_type_bits(c, PICTURE_I);
    return least_type_bits(c, picture_type_at(c, n));
}

double least_type_bits(const SequenceParameters& c, int type) {
    double bits = picture_header_bits(c, type) + least_remaining_bits(c, type, -1, 1);
    if (type == PICTURE_I) {
        bits += GOP_HEADER_MAX_BITS;
        if (c.sequence_header_every_gop) bits += SEQUENCE_HEADERS_MAX_BITS;
    }
    return bits;
}

double future_debt_bits(const SequenceParameters& c, int n, double bit_rate) {
    const double step = picture_step_bits(bit_rate, c.frame_rate);
    // Within one GOP length every window of pictures repeats, and a whole GOP never adds debt
    // (rc_check_rate), so the largest prefix lies within it.
    const int64_t last = std::min<int64_t>(static_cast<int64_t>(n) + c.gop_size + c.anchor_distance,
                                           static_cast<int64_t>(c.max_pictures) - 1);
    double sum = 0, debt = 0;
    for (int64_t k = n + 1; k <= last; ++k) {
        sum += least_picture_bits(c, static_cast<int>(k)) - step;
        debt = std::max(debt, sum);
    }
    return debt;
}

// The overflow bound of rate control keeps every vbv_delay after the first at least one picture
// period below the buffer's time, so a buffer time up to one period beyond the largest delay
// never needs a delay vbv_delay cannot express.
double usable_buffer_ticks(const SequenceParameters& c, double bit_rate) {
    const double declared = c.vbv_buffer_size * VBV_BUFFER_UNIT_BITS * TICKS_PER_SECOND / bit_rate;
    return std::min(declared, MAX_VBV_DELAY_TICKS + TICKS_PER_SECOND / c.frame_rate);
}

double usable_buffer_bits(const SequenceParameters& c, double bit_rate) {
    return usable_buffer_ticks(c, bit_rate) * bit_rate / TICKS_PER_SECOND;
}

// The first picture's vbv_delay is at most its decoding time, so a fill that vbv_delay can
// express keeps it within range.
double initial_fill_bits(const SequenceParameters& c, double bit_rate) {
    const double declared =
        std::trunc(c.vbv_buffer_size * VBV_BUFFER_UNIT_BITS * INITIAL_FILL_EIGHTHS / 8.0);
    double fill = std::min(declared, std::floor(MAX_VBV_DELAY_TICKS * bit_rate / TICKS_PER_SECOND));
    if (c.first_decoding_ticks_max > 0)
        fill = std::min(fill, std::floor(c.first_decoding_ticks_max * bit_rate / TICKS_PER_SECOND));
    if (c.first_fill_bits_max > 0)
        fill = std::min(fill, static_cast<double>(c.first_fill_bits_max));
    return fill;
}

double variable_rate_target_share(int picture_coding_type) {
    constexpr double I_SHARE = 0.75, P_SHARE = 0.5, B_SHARE = 0.4;
    return picture_coding_type == PICTURE_I   ? I_SHARE
           : picture_coding_type == PICTURE_P ? P_SHARE
                                              : B_SHARE;
}

bool rc_any_picture_may_be_intra(const SequenceParameters& c) {
    return least_type_bits(c, PICTURE_I) <= picture_step_bits(c.bit_rate, c.frame_rate);
}

int rc_check_rate(const SequenceParameters& c, char* text, size_t text_size) {
    // One picture period may not deliver more than the buffer holds.
    const double period_bits = c.bit_rate / c.frame_rate;
    const double buffer = usable_buffer_bits(c, c.bit_rate);
    if (period_bits + SAFETY_BITS > buffer) {
        std::snprintf(text, text_size,
                      "bit rate %.0f bit/s is too high for a %.0f-bit decoder buffer at %.3f "
                      "pictures per second: one picture period delivers more than it holds",
                      c.bit_rate, buffer, c.frame_rate);
        return RATE_ABOVE_BUFFER;
    }
    const RateVerdict verdict = judge_rate(c, c.bit_rate);
    if (verdict.ok) return 0;
    // The least rate that holds, for the message: below the limit above, feasibility grows with
    // the rate.
    double low = c.bit_rate, high = c.bit_rate;
    while (!judge_rate(c, high).ok && high < 1e9) high *= 2;
    for (int i = 0; i < 40 && high - low > 400; ++i) {
        const double mid = 0.5 * (low + high);
        (judge_rate(c, mid).ok ? high : low) = mid;
    }
    std::snprintf(text, text_size,
                  "bit rate %.0f bit/s is too low for %dx%d at %.3f pictures per second: %s; "
                  "the least rate that holds the decoder buffer is about %.0f bit/s",
                  c.bit_rate, c.horizontal_size, c.vertical_size, c.frame_rate, verdict.reason,
                  std::ceil(high / 400.0) * 400.0);
    return RATE_TOO_LOW;
}

}  // namespace qv
