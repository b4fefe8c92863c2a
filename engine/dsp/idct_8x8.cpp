// Plain inverse 8x8 DCT with 11-bit multipliers and a clamping table, the reference.
#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/dsp/dct.h"

namespace qv {

namespace {

// Wk = 2048 * sqrt(2) * cos(k * pi / 16), rounded.
constexpr int32_t W1 = 2841;
constexpr int32_t W2 = 2676;
constexpr int32_t W3 = 2408;
constexpr int32_t W5 = 1609;
constexpr int32_t W6 = 1108;
constexpr int32_t W7 = 565;
// 256 / sqrt(2), rounded.
constexpr int32_t INV_SQRT2_8 = 181;

constexpr int CLIP_LOW = -512;
constexpr int CLIP_HIGH = 511;
constexpr int SAMPLE_MIN = -256;
constexpr int SAMPLE_MAX = 255;

using ClipTable = std::array<int16_t, CLIP_HIGH - CLIP_LOW + 1>;

constexpr ClipTable build_clip_table() {
    ClipTable t{};
    for (int i = CLIP_LOW; i <= CLIP_HIGH; ++i)
        t[i - CLIP_LOW] = static_cast<int16_t>(std::clamp(i, SAMPLE_MIN, SAMPLE_MAX));
    return t;
}

// Built at compile time, so streams on several threads share it without a race.
constexpr ClipTable idct_clip_table = build_clip_table();

// Values outside the table's span can only come from coefficient blocks no quantiser produces;
// they clamp like their nearest table entry instead of reading outside it.
inline int32_t clip(int32_t v) {
    return idct_clip_table[std::clamp(v, int32_t{CLIP_LOW}, int32_t{CLIP_HIGH}) - CLIP_LOW];
}

// The 181 products are taken in 64 bits: for extreme coefficient patterns inside the input range
// they exceed 32 bits, and the result shifted back always fits.
inline int32_t scale_inv_sqrt2(int32_t v) {
    return static_cast<int32_t>((int64_t{INV_SQRT2_8} * v + 128) >> 8);
}

void idct_row(int16_t* r) {
    const int32_t c0 = r[0], c1 = r[1], c2 = r[2], c3 = r[3];
    const int32_t c4 = r[4], c5 = r[5], c6 = r[6], c7 = r[7];
    if ((c1 | c2 | c3 | c4 | c5 | c6 | c7) == 0) {
        const int16_t dc = static_cast<int16_t>(c0 * 8);
        std::fill(r, r + 8, dc);
        return;
    }
    const int32_t e0 = c0 * 2048 + c4 * 2048 + 128;
    const int32_t e1 = c0 * 2048 - c4 * 2048 + 128;
    const int32_t m = W6 * c6 + W2 * c2;
    const int32_t n = W6 * c2 - W2 * c6;
    const int32_t a0 = e0 + m, a3 = e0 - m, a1 = e1 + n, a2 = e1 - n;
    const int32_t u = W7 * c7 + W1 * c1;
    const int32_t v = W3 * c3 + W5 * c5;
    const int32_t b0 = u + v, p = u - v;
    const int32_t e = W7 * c1 - W1 * c7;
    const int32_t w = W3 * c5 - W5 * c3;
    const int32_t q = e - w, b3 = e + w;
    const int32_t s1 = scale_inv_sqrt2(p + q);
    const int32_t s2 = scale_inv_sqrt2(p - q);
    r[0] = static_cast<int16_t>((a0 + b0) >> 8);
    r[7] = static_cast<int16_t>((a0 - b0) >> 8);
    r[1] = static_cast<int16_t>((a1 + s1) >> 8);
    r[6] = static_cast<int16_t>((a1 - s1) >> 8);
    r[2] = static_cast<int16_t>((a2 + s2) >> 8);
    r[5] = static_cast<int16_t>((a2 - s2) >> 8);
    r[3] = static_cast<int16_t>((a3 + b3) >> 8);
    r[4] = static_cast<int16_t>((a3 - b3) >> 8);
}

void idct_column(int16_t* col) {
    const int32_t c0 = col[8 * 0], c1 = col[8 * 1], c2 = col[8 * 2], c3 = col[8 * 3];
    const int32_t c4 = col[8 * 4], c5 = col[8 * 5], c6 = col[8 * 6], c7 = col[8 * 7];
    if ((c1 | c2 | c3 | c4 | c5 | c6 | c7) == 0) {
        const int16_t dc = static_cast<int16_t>(clip((c0 + 32) >> 6));
        for (int y = 0; y < 8; ++y) col[8 * y] = dc;
        return;
    }
    const int32_t e0 = c0 * 256 + c4 * 256 + 8192;
    const int32_t e1 = c0 * 256 - c4 * 256 + 8192;
    const int32_t m = (W6 * c6 + W2 * c2 + 4) >> 3;
    const int32_t n = (W6 * c2 - W2 * c6 + 4) >> 3;
    const int32_t a0 = e0 + m, a3 = e0 - m, a1 = e1 + n, a2 = e1 - n;
    const int32_t u = (W7 * c7 + W1 * c1 + 4) >> 3;
    const int32_t v = (W3 * c3 + W5 * c5 + 4) >> 3;
    const int32_t b0 = u + v, p = u - v;
    const int32_t e = (W7 * c1 - W1 * c7 + 4) >> 3;
    const int32_t w = (W3 * c5 - W5 * c3 + 4) >> 3;
    const int32_t q = e - w, b3 = e + w;
    const int32_t s1 = scale_inv_sqrt2(p + q);
    const int32_t s2 = scale_inv_sqrt2(p - q);
    col[8 * 0] = static_cast<int16_t>(clip((a0 + b0) >> 14));
    col[8 * 7] = static_cast<int16_t>(clip((a0 - b0) >> 14));
    col[8 * 1] = static_cast<int16_t>(clip((a1 + s1) >> 14));
    col[8 * 6] = static_cast<int16_t>(clip((a1 - s1) >> 14));
    col[8 * 2] = static_cast<int16_t>(clip((a2 + s2) >> 14));
    col[8 * 5] = static_cast<int16_t>(clip((a2 - s2) >> 14));
    col[8 * 3] = static_cast<int16_t>(clip((a3 + b3) >> 14));
    col[8 * 4] = static_cast<int16_t>(clip((a3 - b3) >> 14));
}

}  // namespace

void idct_8x8_c(int16_t* block) {
    for (int y = 0; y < 8; ++y) idct_row(block + 8 * y);
    for (int x = 0; x < 8; ++x) idct_column(block + x);
}

}  // namespace qv
