// Plain row kernels of the enhanced scaler and the init of their slots.
#include "engine/dsp/scale_rows.h"

#include <algorithm>

#if QV_HAVE_X86
#include "engine/dsp/x86/scale_rows_x86.h"
#endif

namespace qv {

namespace {
// Filtering runs in two passes: rows first go through the horizontal kernel into 16-bit samples
// with 6 fraction bits, then the vertical kernel combines them and rounds to 8 bits.
constexpr int32_t H_ROUND = 1 << (SCALE_WEIGHT_BITS - SCALE_ROW_BITS - 1);
constexpr int V_SHIFT = SCALE_WEIGHT_BITS + SCALE_ROW_BITS;
constexpr int32_t V_ROUND = 1 << (V_SHIFT - 1);
}  // namespace

void scale_h_c(const uint8_t* src, const int32_t* base, const int16_t* w, int taps, int n,
               int16_t* out) {
    for (int k = 0; k < n; ++k) {
        const uint8_t* p = src + base[k];
        // Widened before the multiply so that k * taps cannot overflow int.
        const int16_t* wk = w + static_cast<int64_t>(k) * taps;
        int32_t sum = 0;
        for (int t = 0; t < taps; ++t) sum += p[t] * wk[t];
        // Not clamped, so overshoot from negative weights reaches the vertical pass; flat 255
        // gives 255 * 64 = 16320.
        out[k] = static_cast<int16_t>((sum + H_ROUND) >> (SCALE_WEIGHT_BITS - SCALE_ROW_BITS));
    }
}

void scale_v_c(const int16_t* const* rows, const int16_t* w, int taps, int n, uint8_t* out) {
    for (int k = 0; k < n; ++k) {
        int32_t sum = 0;
        for (int t = 0; t < taps; ++t) sum += rows[t][k] * w[t];
        // Clamping must precede the cast, or 256 would wrap to 0.
        out[k] = static_cast<uint8_t>(std::clamp((sum + V_ROUND) >> V_SHIFT, 0, 255));
    }
}

void scale_rows_init(ScaleRowDsp* d, CpuFeatures features) {
    // Plain kernels go in first, so both slots are filled whatever the features; the x86 init must
    // run after them.
    d->scale_h = scale_h_c;
    d->scale_v = scale_v_c;
#if QV_HAVE_X86
    scale_rows_init_x86(d, features);
#else
    (void)features;
#endif
}

}  // namespace qv
