// Where the source goes in the coded picture: filled, letterboxed or pillarboxed by the
// difference of the display aspects.
#pragma once
#include <cstdint>

namespace qv {

// The part of the sequence picture (luminance samples) the scaled source covers; the rest is
// black bands. Offsets and sizes are even, so the chroma area is exactly half of it.
struct ActiveArea {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// Display aspects that differ by at most this fraction fill the picture: the 704/720 active
// width convention of ITU-R BT.601 sample aspects differs by 2.3%.
constexpr double ASPECT_FILL_TOLERANCE = 0.03;
// A letterbox or pillarbox area is widened or narrowed to whole macroblocks when that changes
// the displayed shape by at most this fraction.
constexpr double ASPECT_SNAP_TOLERANCE = 0.01;

// Display aspect (width over height) of a stream picture of w x h with its aspect_ratio_code:
// MPEG-2 codes name the display aspect (1: square samples), MPEG-1 codes the sample aspect.
// 0 for a code outside the syntax's table.
double stream_display_aspect(int aspect_ratio_code, int mpeg1_syntax, int w, int h);

// Display aspect of a source of w x h with sample aspect num:den (0:0 or any non-positive part:
// square samples).
double source_display_aspect(int w, int h, int sar_num, int sar_den);

// The area of a w_out x h_out picture of display aspect stream_aspect that shows a source of
// display aspect source_aspect undistorted: the whole picture when the aspects agree within
// ASPECT_FILL_TOLERANCE, else the full width (letterbox) or full height (pillarbox) centred.
ActiveArea fit_active_area(double source_aspect, double stream_aspect, int w_out, int h_out);

}  // namespace qv
