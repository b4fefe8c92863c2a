// Frame-rate conversion by time stamps.
#include "engine/frame_timing.h"

#include <cmath>

namespace qv {

int frames_due(int64_t start_time, int64_t base_time, double frame_rate, int64_t frames_emitted) {
    const double x = static_cast<double>(start_time - base_time) * 1e-7 * frame_rate -
                     static_cast<double>(frames_emitted) + FRAME_BOUNDARY_TOLERANCE;
    if (!(x >= 1.0)) return 0;
    // A source stamp far beyond the stream's reach is clamped rather than overflowing.
    return x >= 1e9 ? 1000000000 : static_cast<int>(x);
}

int64_t frame_start_time(int64_t k, int32_t rate_num, int32_t rate_den) {
    if (rate_num <= 0 || rate_den <= 0) return 0;
    return k * rate_den * TIME_UNITS_PER_SECOND / rate_num;
}

}  // namespace qv
