// Plain model of the SIMD-family inverse 8x8 DCT: row tables, rounders and the saturating
// 16-bit column pass.
#include "support/idct_simd_model.h"

#include <algorithm>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double SQRT2 = 1.41421356237309504880;
constexpr double ROW_TABLE_SCALE = 16384.0;

// cos(a * pi / 16) for an integer a, by symmetry reduced to 0..pi/4 and a Taylor series.
constexpr double cos_sixteenths(int a) {
    a %= 32;
    if (a < 0) a += 32;
    double sign = 1.0;
    if (a > 16) a = 32 - a;  // cos(2pi - x) = cos(x)
    if (a > 8) {             // cos(pi - x) = -cos(x)
        a = 16 - a;
        sign = -1.0;
    }
    const double x = a * PI / 16.0;
    double term = 1.0, sum = 1.0;
    for (int n = 1; n < 30; ++n) {
        term *= -x * x / ((2.0 * n - 1.0) * (2.0 * n));
        sum += term;
    }
    return sign * sum;
}

constexpr int16_t round_to_int16(double v) {
    return static_cast<int16_t>(v >= 0 ? static_cast<int64_t>(v + 0.5)
                                       : -static_cast<int64_t>(-v + 0.5));
}

constexpr IdctSimdRowTable build_row_table() {
    IdctSimdRowTable t{};
    for (int c = 0; c < 4; ++c) {
        const double g = c == 0 ? 1.0 : SQRT2 * cos_sixteenths(c);
        for (int k = 0; k < 8; ++k) {
            for (int j = 0; j < 8; ++j) {
                const double cj = j == 0 ? 1.0 / SQRT2 : 1.0;
                t[c][k][j] = round_to_int16(ROW_TABLE_SCALE * SQRT2 * cj *
                                            cos_sixteenths((2 * k + 1) * j) * g);
            }
        }
    }
    return t;
}

int16_t sat16(int32_t v) {
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}
int16_t adds(int16_t a, int16_t b) {
    return sat16(int32_t{a} + b);
}
int16_t subs(int16_t a, int16_t b) {
    return sat16(int32_t{a} - b);
}
// Upper 16 bits of the signed 32-bit product.
int16_t mulhi(int16_t a, int16_t b) {
    return static_cast<int16_t>((int32_t{a} * b) >> 16);
}

// The row pass sums in 32-bit registers that wrap; int64 keeps the model free of overflow and the
// final conversion wraps the same way.
int32_t wrap32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

void row_pass(int16_t* r, int row) {
    const auto& t = idct_simd_row_table[IDCT_SIMD_ROW_CLASS[row]];
    const int32_t rounder = IDCT_SIMD_ROW_ROUNDER[row];
    int16_t out[8];
    for (int k = 0; k < 4; ++k) {
        int64_t even = 0, odd = 0;
        for (int j = 0; j < 8; j += 2) even += int64_t{t[k][j]} * r[j];
        for (int j = 1; j < 8; j += 2) odd += int64_t{t[k][j]} * r[j];
        const int32_t er = wrap32(even + rounder);
        out[k] = sat16(wrap32(int64_t{er} + wrap32(odd)) >> IDCT_SIMD_ROW_SHIFT);
        out[7 - k] = sat16(wrap32(int64_t{er} - wrap32(odd)) >> IDCT_SIMD_ROW_SHIFT);
    }
    std::copy(out, out + 8, r);
}

int16_t col_shift(int16_t v) {
    return static_cast<int16_t>(v >> IDCT_SIMD_COL_SHIFT);
}

void column_pass(int16_t* c) {
    const int16_t x0 = c[0], x1 = c[8], x2 = c[16], x3 = c[24];
    const int16_t x4 = c[32], x5 = c[40], x6 = c[48], x7 = c[56];

    const int16_t s04 = adds(x0, x4), d04 = subs(x0, x4);
    const int16_t r26 = subs(mulhi(x2, IDCT_SIMD_T2), x6);
    const int16_t r62 = adds(x2, mulhi(x6, IDCT_SIMD_T2));
    const int16_t e0 = adds(s04, r62), e3 = subs(s04, r62);
    const int16_t e1 = adds(d04, r26), e2 = subs(d04, r26);

    const int16_t r17 = subs(mulhi(x1, IDCT_SIMD_T1), x7);
    const int16_t r71 = adds(x1, mulhi(x7, IDCT_SIMD_T1));
    // tan(3pi/16) exceeds what a signed 16-bit multiplier holds: multiply by it minus 1, add x.
    const int16_t r35 = subs(adds(mulhi(x3, IDCT_SIMD_T3M), x3), x5);
    const int16_t r53 = adds(x3, adds(mulhi(x5, IDCT_SIMD_T3M), x5));
    const int16_t o0 = adds(r71, r53), o3 = subs(r17, r35);
    const int16_t p = subs(r71, r53), q = adds(r17, r35);
    // c4 is cos(pi/4) at half scale; doubling restores it.
    const int16_t h1 = mulhi(adds(p, q), IDCT_SIMD_C4);
    const int16_t h2 = mulhi(subs(p, q), IDCT_SIMD_C4);
    const int16_t o1 = adds(h1, h1), o2 = adds(h2, h2);

    c[0] = col_shift(adds(e0, o0));
    c[56] = col_shift(subs(e0, o0));
    c[8] = col_shift(adds(e1, o1));
    c[48] = col_shift(subs(e1, o1));
    c[16] = col_shift(adds(e2, o2));
    c[40] = col_shift(subs(e2, o2));
    c[24] = col_shift(adds(e3, o3));
    c[32] = col_shift(subs(e3, o3));
}

}  // namespace

constinit const IdctSimdRowTable idct_simd_row_table = build_row_table();

void idct_8x8_simd_model(int16_t* block) {
    for (int y = 0; y < 8; ++y) row_pass(block + 8 * y, y);
    for (int x = 0; x < 8; ++x) column_pass(block + x);
}
