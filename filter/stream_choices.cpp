// The filter's per-stream options and what the input type fills in for them.
#include "filter/stream_choices.h"

// clang-format off
#include <strmif.h>
#include <amvideo.h>
#include <dvdmedia.h>
// clang-format on

#include <cstdlib>
#include <numeric>

namespace {

// Film frames of 1001/24000 s in 100 ns units, within the rounding of either direction.
constexpr REFERENCE_TIME FILM_FRAME_PERIOD = 417083;
// Frame periods 417081 to 417085 pass as film: 1001/24000 s is 417083.33 units, which writers
// store as 417083 or 417084. A true 24 fps period, 416667, stays outside.
constexpr REFERENCE_TIME FILM_PERIOD_TOLERANCE = 2;

// A video sample's type-specific flags (AM_SAMPLE2_PROPERTIES::dwTypeSpecificFlags).
constexpr DWORD VIDEO_FLAG_FIELD_MASK = 0x0003;  // 0: both fields interleaved in the frame
constexpr DWORD VIDEO_FLAG_FIELD1FIRST = 0x0004;
constexpr DWORD VIDEO_FLAG_WEAVE = 0x0008;

bool in_range(int32_t v, int32_t lo, int32_t hi) {
    return v >= lo && v <= hi;
}

}  // namespace

EncoderStreamOptions default_stream_options() {
    // The empty initialiser clears what is not set below. A sample aspect of 0:0 means that it is
    // taken from the input, and the reserved values must be zero to pass stream_options_valid.
    EncoderStreamOptions o = {};
    o.size = sizeof(EncoderStreamOptions);
    o.blank_bottom_rows = -1;
    o.field_order = QV_FROM_INPUT;
    o.pulldown = QV_FROM_INPUT;
    o.rate_control = QV_RATE_CONTROL_CBR;
    o.threads = 1;
    return o;
}

// The sample aspect must be given whole or not at all: 0:0 and 16:15 pass, 16:0 fails. Non-zero
// reserved values are refused rather than ignored.
bool stream_options_valid(const EncoderStreamOptions& o) {
    bool reserved_zero = true;
    for (int32_t r : o.reserved) reserved_zero = reserved_zero && r == 0;
    return o.size == sizeof(EncoderStreamOptions) && o.blank_bottom_rows >= -1 &&
           o.sample_aspect_num >= 0 && o.sample_aspect_den >= 0 &&
           (o.sample_aspect_num == 0) == (o.sample_aspect_den == 0) &&
           in_range(o.field_order, QV_FROM_INPUT, QV_FIELD_ORDER_BOTTOM_FIRST) &&
           in_range(o.pulldown, QV_FROM_INPUT, QV_PULLDOWN_3_2) &&
           in_range(o.rate_control, QV_RATE_CONTROL_CBR, QV_RATE_CONTROL_VBR) &&
           o.max_bit_rate >= 0 && in_range(o.threads, 1, QV_MAX_THREADS) && reserved_zero;
}

// Explicit choices are copied as they stand; only those left to the input are worked out from it.
// The options should have passed stream_options_valid: the aspect test below looks at the
// numerator alone, relying on both halves being zero together.
qv::StreamOptions engine_stream_options(const EncoderStreamOptions& o, const InputDescription& in,
                                        bool mpeg2_ntsc) {
    qv::StreamOptions s;
    s.blank_bottom_rows = o.blank_bottom_rows;
    s.source_sample_aspect_num = o.sample_aspect_num;
    s.source_sample_aspect_den = o.sample_aspect_den;
    if (o.sample_aspect_num == 0 && in.picture_aspect_x > 0 && in.picture_aspect_y > 0 &&
        in.width != 0 && in.height != 0) {
        // The picture's display aspect over its size is the sample aspect.
        const int64_t num = static_cast<int64_t>(in.picture_aspect_x) * std::llabs(in.height);
        const int64_t den = static_cast<int64_t>(in.picture_aspect_y) * std::llabs(in.width);
        // Both products are positive here, so the divisor is at least 1. A 720x576 picture shown
        // at 16:9 gives 9216:6480, divisor 144, sample aspect 64:45. The absolute sizes above keep
        // a negative height from turning the ratio negative.
        const int64_t g = std::gcd(num, den);
        s.source_sample_aspect_num = static_cast<int32_t>(num / g);
        s.source_sample_aspect_den = static_cast<int32_t>(den / g);
    }
    s.field_order = o.field_order;
    if (o.field_order == QV_FROM_INPUT) {
        // An input without interlace flags counts as progressive.
        const bool interlaced =
            in.has_interlace_flags && (in.interlace_flags & AMINTERLACE_IsInterlaced);
        s.field_order = !interlaced ? qv::FIELD_ORDER_PROGRESSIVE
                        : (in.interlace_flags & AMINTERLACE_Field1First)
                            ? qv::FIELD_ORDER_TOP_FIRST
                            : qv::FIELD_ORDER_BOTTOM_FIRST;
    }
    s.pulldown = o.pulldown;
    if (o.pulldown == QV_FROM_INPUT) {
        // A period of 0 (not given) is far from the film period, so it never selects pulldown.
        // Film input under any other preset is coded without it.
        const bool film = std::llabs(in.frame_period - FILM_FRAME_PERIOD) <= FILM_PERIOD_TOLERANCE;
        s.pulldown = film && mpeg2_ntsc ? qv::PULLDOWN_3_2 : qv::PULLDOWN_NONE;
    }
    s.rate_control = o.rate_control;
    s.max_bit_rate = o.max_bit_rate;
    s.threads = o.threads;
    return s;
}

// The display mode is a field of several bits, so it is compared whole under its mask; testing a
// single bit could match another mode.
bool field_order_per_sample(const InputDescription& in) {
    const DWORD f = in.interlace_flags;
    return in.has_interlace_flags && (f & AMINTERLACE_IsInterlaced) &&
           !(f & AMINTERLACE_1FieldPerSample) &&
           (f & AMINTERLACE_DisplayModeMask) == AMINTERLACE_DisplayModeBobOrWeave;
}

// The tests run in order of precedence: a single field gives -1 whatever else is set, and weave
// outranks the field order. So 0x0001 gives -1, 0x000C progressive, 0x0004 top first and 0 bottom
// first.
int32_t sample_field_order(DWORD sample_flags) {
    if (sample_flags & VIDEO_FLAG_FIELD_MASK) return -1;
    if (sample_flags & VIDEO_FLAG_WEAVE) return qv::FIELD_ORDER_PROGRESSIVE;
    return (sample_flags & VIDEO_FLAG_FIELD1FIRST) ? qv::FIELD_ORDER_TOP_FIRST
                                                   : qv::FIELD_ORDER_BOTTOM_FIRST;
}
