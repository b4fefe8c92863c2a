// Where the source goes in the coded picture: filled, letterboxed or pillarboxed.
#include "engine/input/picture_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qv {

namespace {

constexpr int MACROBLOCK = 16;
constexpr int LEAST_EXTENT = 2;

// MPEG-1 sample aspects (height over width of a sample) by aspect_ratio_code 1..14.
constexpr std::array<double, 14> MPEG1_SAMPLE_ASPECT = {1.0,    0.6735, 0.7031, 0.7615, 0.8055,
                                                        0.8437, 0.8935, 0.9157, 0.9815, 1.0255,
                                                        1.0695, 1.0950, 1.1575, 1.2015};

constexpr double MPEG2_DISPLAY_4_3 = 4.0 / 3.0;
constexpr double MPEG2_DISPLAY_16_9 = 16.0 / 9.0;
constexpr double MPEG2_DISPLAY_2_21 = 2.21;

// The band of an extent: the area's extent even, and the first band even, centred. Where whole
// macroblocks on both edges come within ASPECT_SNAP_TOLERANCE of the exact extent, they are
// taken: a macroblock row or column then holds only band or only picture.
void place(double exact, int total, int32_t* offset, int32_t* extent) {
    int e = static_cast<int>(std::lround(exact / 2)) * 2;
    e = std::clamp(e, LEAST_EXTENT, total);
    if (total % MACROBLOCK == 0) {
        const int snapped = static_cast<int>(std::lround(exact / MACROBLOCK)) * MACROBLOCK;
        if (snapped >= MACROBLOCK && snapped <= total &&
            std::fabs(snapped / exact - 1) <= ASPECT_SNAP_TOLERANCE) {
            *extent = snapped;
            *offset = (total - snapped) / (2 * MACROBLOCK) * MACROBLOCK;
            return;
        }
    }
    *extent = e;
    *offset = (total - e) / 4 * 2;
}

}  // namespace

double stream_display_aspect(int code, int mpeg1_syntax, int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    const double square = static_cast<double>(w) / h;
    if (mpeg1_syntax) {
        if (code < 1 || code > static_cast<int>(MPEG1_SAMPLE_ASPECT.size())) return 0;
        return square / MPEG1_SAMPLE_ASPECT[code - 1];
    }
    switch (code) {
        case 1:
            return square;
        case 2:
            return MPEG2_DISPLAY_4_3;
        case 3:
            return MPEG2_DISPLAY_16_9;
        case 4:
            return MPEG2_DISPLAY_2_21;
        default:
            return 0;
    }
}

double source_display_aspect(int w, int h, int sar_num, int sar_den) {
    if (w <= 0 || h <= 0) return 0;
    const double sar = sar_num > 0 && sar_den > 0 ? static_cast<double>(sar_num) / sar_den : 1.0;
    return static_cast<double>(w) * sar / h;
}

ActiveArea fit_active_area(double source_aspect, double stream_aspect, int w_out, int h_out) {
    ActiveArea a{0, 0, w_out, h_out};
    if (source_aspect <= 0 || stream_aspect <= 0) return a;
    const double ratio = source_aspect / stream_aspect;
    if (std::fabs(ratio - 1) <= ASPECT_FILL_TOLERANCE) return a;
    if (ratio > 1)
        place(h_out / ratio, h_out, &a.y, &a.height);
    else
        place(w_out * ratio, w_out, &a.x, &a.width);
    return a;
}

}  // namespace qv
