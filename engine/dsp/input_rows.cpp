// Plain row kernels of the input conversion and the init of their slots.
#include "engine/dsp/input_rows.h"

#include "engine/dsp/colour_weights.h"
#if QV_HAVE_X86
#include "engine/dsp/x86/input_rows_x86.h"
#endif

namespace qv {

namespace {

// Two rows of a pixel pair share one chroma sample; (n + 1) / 2 pairs cover an odd row.
constexpr int chroma_pairs(int n) {
    return (n + 1) / 2;
}

inline uint8_t clip_sample(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

void rgb24_to_ycc_row_c(const uint8_t* bgr, int n, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    for (int i = 0; i < n; ++i) {
        const int32_t b = bgr[3 * i];
        const int32_t g = bgr[3 * i + 1];
        const int32_t r = bgr[3 * i + 2];
        // The bias already holds the rounding half, so the shift rounds to nearest: black gives 16
        // and mid-grey 128 gives 126.
        y[i] = clip_sample((Y_FROM_R * r + Y_FROM_G * g + Y_FROM_B * b + Y_BIAS) >> COLOUR_SHIFT);
        // Chroma is written for every pixel here, not once per pair as in packed422_row_c.
        cb[i] =
            clip_sample((CB_FROM_R * r + CB_FROM_G * g + CB_FROM_B * b + C_BIAS) >> COLOUR_SHIFT);
        cr[i] =
            clip_sample((CR_FROM_R * r + CR_FROM_G * g + CR_FROM_B * b + C_BIAS) >> COLOUR_SHIFT);
    }
}

void packed422_row_c(const uint8_t* src, int n, int y_offset, int u_offset, int v_offset,
                     uint8_t* y, uint8_t* cb, uint8_t* cr) {
    // Each pixel pair takes four bytes, with its two luma samples two bytes apart. For i = 5 and
    // y_offset = 1 the index is 8 + 1 + 2 = 11.
    for (int i = 0; i < n; ++i) y[i] = src[2 * (i & ~1) + y_offset + 2 * (i & 1)];
    // Luma is complete by this point, so passing null for either chroma row gives a luma-only
    // conversion.
    if (cb == nullptr || cr == nullptr) return;
    // With n = 5 this is 3, so the source must also hold the chroma bytes of the half-used last
    // pair.
    const int pairs = chroma_pairs(n);
    for (int p = 0; p < pairs; ++p) {
        cb[p] = src[4 * p + u_offset];
        cr[p] = src[4 * p + v_offset];
    }
}

void input_rows_init(InputRowDsp* d, CpuFeatures features) {
    d->rgb24_row = rgb24_to_ycc_row_c;
    // There is no plain kernel for this slot; it stays null unless the x86 code fills it, so test
    // it before calling.
    d->rgb32_row = nullptr;
    d->packed422_row = packed422_row_c;
#if QV_HAVE_X86
    input_rows_init_x86(d, features);
#else
    (void)features;
#endif
}

}  // namespace qv
