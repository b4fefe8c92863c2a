// Parameter checks: syntax limits of both standards, then MPEG-2 profile and level limits.
#include "engine/core/validation.h"

#include <cstdio>

#include "engine/core/encoder_state.h"
#include "engine/core/stream_messages.h"

namespace qv {

namespace {

// The largest horizontal_size and vertical_size the sequence header and its extension carry.
constexpr int SYNTAX_MAX_SIZE = 16383;

// Limits are inclusive: a stream exactly at a maximum passes. Rates are luma samples per second
// and megabits per second.
struct LevelLimits {
    int level;
    int max_f_code_h, max_f_code_v;
    int max_width, max_height;
    double max_luma_rate;
    double max_bit_rate_mbit;
    int max_vbv;
};

constexpr LevelLimits LEVEL_LIMITS[] = {
    {LEVEL_HIGH, 9, 5, 1920, 1152, 62668800, 80, 597},
    {LEVEL_HIGH_1440, 9, 5, 1440, 1152, 47001600, 60, 448},
    {LEVEL_MAIN, 8, 5, 720, 576, 10368000, 15, 112},
    {LEVEL_LOW, 7, 4, 352, 288, 3041280, 4, 29},
};

// Returns a pointer into the static table, or null for a level without a row. The loop variable
// must stay a reference, or the address returned would be that of a local copy.
const LevelLimits* limits_for(int level) {
    for (const LevelLimits& l : LEVEL_LIMITS)
        if (l.level == level) return &l;
    return nullptr;
}

// Every pair accepted here has a row in LEVEL_LIMITS, which validate_profile_and_level relies on
// when it uses the row without a null test. Main profile accepts whatever levels the table holds.
bool combination_allowed(int profile, int level) {
    switch (profile) {
        case PROFILE_HIGH: return level == LEVEL_HIGH || level == LEVEL_HIGH_1440 || level == LEVEL_MAIN;
        case PROFILE_MAIN: return limits_for(level) != nullptr;
        case PROFILE_SIMPLE: return level == LEVEL_MAIN;
        default: return false;
    }
}

bool outside(int v, int lo, int hi) { return v < lo || v > hi; }
// MPEG-2 forbids colour code 0 and reserves 3.
bool bad_colour_code(int v) { return outside(v, 1, 7) || v == 3; }

int fail(Encoder* c, int check) {
    return report_check(c, check);
}

}  // namespace

// Text beyond 399 characters is cut. The buffer is local, so a message callback that keeps the
// text must copy it.
int report_check(Encoder* c, int number, const char* detail) {
    char text[400];
    if (detail)
        std::snprintf(text, sizeof text, "check:%d: %s", number, detail);
    else
        std::snprintf(text, sizeof text, "check:%d", number);
    // Stored before the message goes out, so the number is already in place when the host's
    // callback runs.
    c->refused_check = number;
    stream_message(c, text);
    return number;
}

// Stops at the first failure, so the order of the tests decides which number is reported when
// several values are bad.
int validate_parameters(Encoder* c) {
    // Every later check asks which syntax it is: a flag that is neither would skip both kinds.
    if (outside(c->seq.mpeg1_syntax, 0, 1)) return fail(c, CHECK_SYNTAX_FLAG);
    const bool mpeg1 = c->seq.mpeg1_syntax == 1;
    const bool mpeg2 = c->seq.mpeg1_syntax == 0;
    if (c->seq.horizontal_size <= 0 || c->seq.horizontal_size > SYNTAX_MAX_SIZE) return fail(c, 1);
    if (mpeg1 && c->seq.horizontal_size > 4095) return fail(c, 2);
    // The sequence header carries the low 12 bits of the size, which must not be zero: 4096 is
    // refused, 4098 passes.
    if ((c->seq.horizontal_size & 0xFFF) == 0) return fail(c, 3);
    // Formats other than 4:4:4 halve the chroma width, so the luma width must be even. Only 4:2:0
    // also halves the height, hence check 8.
    if (c->seq.chroma_format != 3 && (c->seq.horizontal_size & 1)) return fail(c, 4);
    if (c->seq.vertical_size <= 0 || c->seq.vertical_size > SYNTAX_MAX_SIZE) return fail(c, 5);
    if (mpeg1 && c->seq.vertical_size > 4095) return fail(c, 6);
    if ((c->seq.vertical_size & 0xFFF) == 0) return fail(c, 7);
    if (c->seq.chroma_format == 1 && (c->seq.vertical_size & 1)) return fail(c, 8);
    if (mpeg1 && outside(c->seq.aspect_ratio_code, 1, 14)) return fail(c, 11);
    if (mpeg2 && outside(c->seq.aspect_ratio_code, 1, 4)) return fail(c, 12);
    if (outside(c->seq.frame_rate_code, 1, 8)) return fail(c, 13);
    if (c->seq.bit_rate <= 0) return fail(c, 14);
    // The rate is coded in units of 400 bits per second: 30 bits in MPEG-2 give 1073741823 * 400,
    // and 18 bits in MPEG-1 give 262143 * 400.
    if (c->seq.bit_rate > 429496729200.0) return fail(c, 15);
    if (mpeg1 && c->seq.bit_rate > 104857200.0) return fail(c, 16);
    if (c->seq.vbv_buffer_size <= 0 || c->seq.vbv_buffer_size > 262143) return fail(c, 17);
    // MPEG-1 has 10 bits for the buffer size, so 1023 is its largest value.
    if (mpeg1 && c->seq.vbv_buffer_size >= 1024) return fail(c, 18);
    if (outside(c->seq.chroma_format, 1, 3)) return fail(c, 19);
    if (outside(c->seq.video_format, 0, 4)) return fail(c, 20);
    if (bad_colour_code(c->seq.colour_primaries)) return fail(c, 21);
    if (bad_colour_code(c->seq.transfer_characteristics)) return fail(c, 22);
    if (bad_colour_code(c->seq.matrix_coefficients)) return fail(c, 23);
    if (outside(c->seq.display_horizontal_size, 0, SYNTAX_MAX_SIZE)) return fail(c, 24);
    if (outside(c->seq.display_vertical_size, 0, SYNTAX_MAX_SIZE)) return fail(c, 25);
    if (outside(c->seq.intra_dc_precision, 0, 3)) return fail(c, 26);
    for (int j = 0; j < c->seq.anchor_distance; ++j) {
        const SearchParams& e = c->search_params[j];
        if (outside(e.fwd_f_code_h, 1, 9)) return fail(c, 27);
        if (outside(e.fwd_f_code_v, 1, 9)) return fail(c, 28);
        if (mpeg1 && e.fwd_f_code_h > 7) return fail(c, 29);
        if (mpeg1 && e.fwd_f_code_v > 7) return fail(c, 30);
        if (e.fwd_range_h <= 0) return fail(c, 31);
        if (e.fwd_range_v <= 0) return fail(c, 32);
        // Entry 0 is checked for forward prediction only; with an anchor_distance of 1 no backward
        // value is looked at.
        if (j == 0) continue;
        if (outside(e.bwd_f_code_h, 1, 9)) return fail(c, 33);
        if (outside(e.bwd_f_code_v, 1, 9)) return fail(c, 34);
        if (mpeg1 && e.bwd_f_code_h > 7) return fail(c, 35);
        if (mpeg1 && e.bwd_f_code_v > 7) return fail(c, 36);
        if (e.bwd_range_h <= 0) return fail(c, 37);
        if (e.bwd_range_v <= 0) return fail(c, 38);
    }
    return 0;
}

// Tests the profile and level pair first, because the later limits are read from that level's row.
int validate_profile_and_level(Encoder* c) {
    const int profile = c->seq.profile, level = c->seq.level;
    if (outside(profile, 0, 15)) return fail(c, 39);
    if (outside(level, 0, 15)) return fail(c, 40);
    if (profile >= 8) return 0;  // reserved escape profiles are not checked further
    if (profile == 0 || profile == 6 || profile == 7) return fail(c, 41);
    // These are the scalable profiles, so only 1, 4 and 5 go on.
    if (profile == 2 || profile == 3) return fail(c, 42);
    // Level numbers run downwards in capability: 4 is High, 6 High 1440, 8 Main and 10 Low. Odd
    // values are reserved.
    if (level < 4 || level > 10 || (level & 1)) return fail(c, 43);
    if (!combination_allowed(profile, level)) return fail(c, 44);
    const bool simple = profile == PROFILE_SIMPLE, high = profile == PROFILE_HIGH;
    const bool main_or_simple = profile == PROFILE_MAIN || simple;
    if (simple && c->seq.anchor_distance != 1) return fail(c, 45);
    if (!high && c->seq.chroma_format != 1) return fail(c, 46);
    // Together with check 46 this refuses 4:4:4 for every profile that gets this far.
    if (high && c->seq.chroma_format == 3) return fail(c, 47);
    // Pictures repeat a field (repeat_first_field 1) only in the 2:3 cadence.
    const bool repeats_fields = c->seq.pulldown != 0;
    if (main_or_simple && c->seq.frame_rate_code <= 2 && repeats_fields) return fail(c, 48);
    if (main_or_simple && c->seq.frame_rate_code <= 6 && c->seq.progressive_sequence == 1 &&
        repeats_fields)
        return fail(c, 49);
    if (!high && c->seq.intra_dc_precision == 3) return fail(c, 50);
    // Codes 6 to 8 are 50 pictures per second and up. The comparison takes in Low as well as Main,
    // since lower levels have higher numbers.
    if (c->seq.frame_rate_code > 5 && level >= LEVEL_MAIN) return fail(c, 51);
    // Not null here, because combination_allowed has passed.
    const LevelLimits* lim = limits_for(level);
    for (int j = 0; j < c->seq.anchor_distance; ++j) {
        const SearchParams& e = c->search_params[j];
        if (e.fwd_f_code_h > lim->max_f_code_h) return fail(c, 52);
        if (e.fwd_f_code_v > lim->max_f_code_v) return fail(c, 53);
        if (j == 0) continue;
        if (e.bwd_f_code_h > lim->max_f_code_h) return fail(c, 54);
        if (e.bwd_f_code_v > lim->max_f_code_v) return fail(c, 55);
    }
    if (c->seq.horizontal_size > lim->max_width) return fail(c, 56);
    if (c->seq.vertical_size > lim->max_height) return fail(c, 57);
    // The cast makes the product floating point from the first factor. At Main level, 720 x 576 at
    // 25 pictures per second gives 10368000, exactly the limit, and passes; the same size at 30
    // fails.
    if (static_cast<double>(c->seq.vertical_size) * c->seq.horizontal_size * c->seq.frame_rate >
        lim->max_luma_rate)
        return fail(c, 58);
    if (lim->max_bit_rate_mbit * 1000000.0 < c->seq.bit_rate) return fail(c, 59);
    if (c->seq.vbv_buffer_size > lim->max_vbv) return fail(c, 60);
    return 0;
}

}  // namespace qv
