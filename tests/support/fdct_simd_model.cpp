// Plain models of the SSE2 and MMX forward 8x8 DCT arithmetic.
#include "support/fdct_simd_model.h"

#include <algorithm>

namespace {

// Computes two forward 8x8 DCT variants in scalar code, with small helpers that each imitate one
// packed operation on a single lane. The SSE2 path uses saturating adds and subs and runs rows
// before columns. Its shared step returns unrounded sums and products, which each pass then rounds
// in its own way. The MMX path uses wrapping addw and subw, runs columns before rows, and reuses
// one in-place step through a stride. The order of passes and of each rounding decides the exact
// output bits.
int16_t sat16(int32_t v) {
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}
// Widening first makes the sum exact before the clamp: 32767 + 1 stays 32767.
int16_t adds(int16_t a, int16_t b) {
    return sat16(int32_t{a} + b);
}
int16_t subs(int16_t a, int16_t b) {
    return sat16(int32_t{a} - b);
}
// Keeps the low 16 bits, so 32767 + 1 becomes -32768.
int16_t addw(int16_t a, int16_t b) {
    return static_cast<int16_t>(int32_t{a} + b);
}
int16_t subw(int16_t a, int16_t b) {
    return static_cast<int16_t>(int32_t{a} - b);
}
// Bits shifted past the top are dropped: 16384 shifted by 1 becomes -32768.
int16_t shlw(int16_t a, int n) {
    return static_cast<int16_t>(static_cast<uint16_t>(a) << n);
}
// Sums are formed in 64 bits because signed 32-bit overflow is undefined in C++. This keeps the
// low 32 bits, as a register would.
int32_t wrap32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// ---- SSE2 model ----

struct Sse2Step {
    int16_t t10, t11, t12, t13;
    // Indexed by output number. Slots 0 and 4 stay zero and are not read, because those outputs
    // come from t10 and t11.
    int32_t p[8];  // products for outputs 1, 2, 3, 5, 6, 7
};

Sse2Step sse2_step(const int16_t d[8]) {
    // Sums of mirrored samples feed the even outputs, differences the odd ones.
    const int16_t t0 = adds(d[0], d[7]), t7 = subs(d[0], d[7]);
    const int16_t t1 = adds(d[1], d[6]), t6 = subs(d[1], d[6]);
    const int16_t t2 = adds(d[2], d[5]), t5 = subs(d[2], d[5]);
    const int16_t t3 = adds(d[3], d[4]), t4 = subs(d[3], d[4]);
    Sse2Step r{};
    r.t10 = adds(t0, t3);
    r.t11 = adds(t1, t2);
    r.t13 = subs(t0, t3);
    r.t12 = subs(t1, t2);

    const auto& ev = FDCT_SSE2_EVEN_MULTIPLIERS;
    r.p[2] = wrap32(int64_t{ev[0][0]} * r.t13 + int64_t{ev[0][1]} * r.t12);
    r.p[6] = wrap32(int64_t{ev[1][0]} * r.t13 + int64_t{ev[1][1]} * r.t12);

    // The order t4 to t7 must match the multiplier columns, and odd_out maps each multiplier row
    // to its output.
    const int16_t odd_in[4] = {t4, t5, t6, t7};
    constexpr int odd_out[4] = {1, 3, 5, 7};
    for (int i = 0; i < 4; ++i) {
        int64_t sum = 0;
        for (int j = 0; j < 4; ++j) sum += int64_t{FDCT_SSE2_ODD_MULTIPLIERS[i][j]} * odd_in[j];
        r.p[odd_out[i]] = wrap32(sum);
    }
    return r;
}

constexpr int PRODUCT_OUTPUTS[6] = {1, 2, 3, 5, 6, 7};

void sse2_rows(int16_t* block) {
    for (int y = 0; y < 8; ++y) {
        int16_t* row = block + 8 * y;
        const Sse2Step r = sse2_step(row);
        // Outputs 0 and 4 have no product to round. The sum saturates first, then the shift may
        // wrap, so the two cannot be swapped.
        row[0] = shlw(adds(r.t10, r.t11), FDCT_PASS1_BITS);
        row[4] = shlw(subs(r.t10, r.t11), FDCT_PASS1_BITS);
        for (int k : PRODUCT_OUTPUTS) {
            // The rounding term is added with 32-bit wrapping, then comes the shift, and only the
            // shifted value saturates to 16 bits.
            row[k] = sat16(wrap32(int64_t{r.p[k]} + FDCT_SSE2_ROW_ROUND) >> FDCT_ROW_SHIFT);
        }
    }
}

void sse2_columns(int16_t* block) {
    for (int x = 0; x < 8; ++x) {
        // The column is copied out first because the results overwrite the same samples.
        int16_t d[8];
        for (int y = 0; y < 8; ++y) d[y] = block[8 * y + x];
        const Sse2Step r = sse2_step(d);
        // Rounding each half separately can differ from rounding their sum. With a round of 4 and
        // a shift of 3, halves of 4 and 4 give 1 + 1 = 2, while their sum 8 gives 1.
        const int16_t a =
            static_cast<int16_t>(adds(r.t10, FDCT_SSE2_DC_ROUND) >> FDCT_SSE2_DC_SHIFT);
        const int16_t b =
            static_cast<int16_t>(adds(r.t11, FDCT_SSE2_DC_ROUND) >> FDCT_SSE2_DC_SHIFT);
        block[8 * 0 + x] = adds(a, b);
        block[8 * 4 + x] = subs(a, b);
        for (int k : PRODUCT_OUTPUTS) {
            block[8 * k + x] =
                sat16(wrap32(int64_t{r.p[k]} + FDCT_SSE2_COL_ROUND) >> FDCT_SSE2_COL_SHIFT);
        }
    }
}

// ---- MMX model ----

int16_t mulhi(int16_t x, int16_t c) {
    // The shift rounds towards minus infinity: 100 * 16384 gives 25, but -1 * 1 gives -1, not 0.
    return static_cast<int16_t>((int32_t{x} * c) >> 16);
}
// H(x + offset, c), the offset added in wrapping 16-bit arithmetic.
int16_t h(int16_t x, int16_t offset, int16_t c) {
    return mulhi(addw(x, offset), c);
}

// One 1-D step in place on d[0..7] with stride; prescale_bits scales the sums and differences.
void mmx_step(int16_t* d, int stride, int prescale_bits) {
    auto at = [&](int i) -> int16_t& { return d[i * stride]; };
    int16_t t0 = addw(at(0), at(7)), t7 = subw(at(0), at(7));
    int16_t t1 = addw(at(1), at(6)), t6 = subw(at(1), at(6));
    int16_t t2 = addw(at(2), at(5)), t5 = subw(at(2), at(5));
    int16_t t3 = addw(at(3), at(4)), t4 = subw(at(3), at(4));
    // Scaling follows the sums and differences, which have already wrapped to 16 bits. A prescale
    // of 0, as in the row pass, changes nothing.
    for (int16_t* t : {&t0, &t1, &t2, &t3, &t4, &t5, &t6, &t7}) *t = shlw(*t, prescale_bits);

    const int16_t t10 = addw(t0, t3), t13 = subw(t0, t3);
    const int16_t t11 = addw(t1, t2), t12 = subw(t1, t2);
    // The small offsets are part of the exact result. They go in before the truncating multiply,
    // so changing one alters output bits.
    const int16_t y0 = h(addw(t10, t11), 2, FDCT_MMX_C4);
    const int16_t y4 = h(subw(t10, t11), 2, FDCT_MMX_C4);
    const int16_t y2 = addw(h(t13, 2, FDCT_MMX_C2), h(t12, 5, FDCT_MMX_C6));
    const int16_t y6 = subw(h(t13, 5, FDCT_MMX_C6), h(t12, 2, FDCT_MMX_C2));

    // The 4 makes up for the 16384 scale of the cos(pi/4) multiplier.
    const int16_t e = h(shlw(addw(t6, t5), 2), 2, FDCT_MMX_C4);
    const int16_t f = h(shlw(subw(t6, t5), 2), 2, FDCT_MMX_C4);
    const int16_t g1 = addw(t4, f), g2 = subw(t4, f);
    const int16_t h1 = addw(t7, e), h2 = subw(t7, e);
    const int16_t y1 = addw(h(g1, 10, FDCT_MMX_C7), h(h1, 2, FDCT_MMX_C1));
    const int16_t y7 = subw(h(h1, 10, FDCT_MMX_C7), h(g1, 2, FDCT_MMX_C1));
    const int16_t y5 = addw(h(h2, 3, FDCT_MMX_C5), h(g2, 2, FDCT_MMX_C3));
    const int16_t y3 = subw(h(h2, 2, FDCT_MMX_C3), h(g2, 3, FDCT_MMX_C5));

    // All eight inputs are already held in locals, so writing back in place is sound.
    at(0) = y0, at(1) = y1, at(2) = y2, at(3) = y3;
    at(4) = y4, at(5) = y5, at(6) = y6, at(7) = y7;
}

}  // namespace

void fdct_8x8_sse2_model(int16_t* block) {
    sse2_rows(block);
    sse2_columns(block);
}

void fdct_8x8_mmx_model(int16_t* block) {
    // Columns step by 8 from block + x and take the prescale. Rows then step by 1 over the column
    // results.
    for (int x = 0; x < 8; ++x) mmx_step(block + x, 8, FDCT_MMX_COL_PRESCALE_BITS);
    for (int y = 0; y < 8; ++y) mmx_step(block + 8 * y, 1, 0);
}
