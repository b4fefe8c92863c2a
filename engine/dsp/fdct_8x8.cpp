// Plain forward 8x8 DCT: the integer Loeffler-Ligtenberg-Moschytz factorisation, the reference.
#include <array>
#include <cstdint>

#include "engine/dsp/dct.h"
#include "engine/dsp/fdct_constants.h"

namespace qv {

namespace {

// The rotations of one 1-D step: outputs 0 and 4 unscaled, the others as 13-bit products.
struct Step {
    // Because the two groups differ in scale, each pass has to shift s and s4 by a different
    // amount from the p values.
    int32_t s, s4, p1, p2, p3, p5, p6, p7;
};

// Folds the inputs into sums and differences of mirrored pairs: the sums feed the even outputs,
// the differences the odd ones. Nothing is rounded here, so both passes can share the step and
// apply their own shifts.
Step one_dimensional_step(const int32_t d[8]) {
    const int32_t t0 = d[0] + d[7], t7 = d[0] - d[7];
    const int32_t t1 = d[1] + d[6], t6 = d[1] - d[6];
    const int32_t t2 = d[2] + d[5], t5 = d[2] - d[5];
    const int32_t t3 = d[3] + d[4], t4 = d[3] - d[4];

    Step r;
    r.s = t0 + t1 + t2 + t3;
    r.s4 = (t0 + t3) - (t1 + t2);
    const int32_t t13 = t0 - t3, t12 = t1 - t2;
    // Sharing this product saves a multiplication: p2 becomes 10703 * t13 + 4433 * t12, and p6
    // becomes 4433 * t13 - 10704 * t12.
    const int32_t z1 = (t13 + t12) * FDCT_FIX_0_541196100;
    r.p2 = z1 + t13 * FDCT_FIX_0_765366865;
    r.p6 = z1 - t12 * FDCT_FIX_1_847759065;

    const int32_t z3 = t4 + t6, z4 = t5 + t7;
    // All four odd outputs contain z5, so their other terms correct its weights. In p5, for
    // instance, t5 ends up with 9633 - 4176 - 3196 = 2261.
    const int32_t z5 = (z3 + z4) * FDCT_FIX_1_175875602;
    const int32_t zz = -(t4 + t7) * FDCT_FIX_0_899976223;
    r.p7 = t4 * FDCT_FIX_0_298631336 + zz + z5 - z3 * FDCT_FIX_1_961570560;
    r.p5 = z5 - t6 * FDCT_FIX_2_562915447 - t5 * FDCT_FIX_0_509795579 - z4 * FDCT_FIX_0_390180644;
    r.p3 = z5 + t6 * FDCT_FIX_3_072711026 - z3 * FDCT_FIX_1_961570560 -
           (t5 + t6) * FDCT_FIX_2_562915447;
    r.p1 = z5 + zz + t7 * FDCT_FIX_1_501321110 - z4 * FDCT_FIX_0_390180644;
    return r;
}

}  // namespace

void fdct_8x8_c(int16_t* block) {
    std::array<int32_t, 64> work;

    for (int y = 0; y < 8; ++y) {
        int32_t d[8];
        for (int x = 0; x < 8; ++x) d[x] = block[8 * y + x];
        const Step r = one_dimensional_step(d);
        int32_t* out = &work[8 * y];
        constexpr int32_t half = 1 << (FDCT_ROW_SHIFT - 1);
        // These two carry no 13-bit factor, so they are scaled up by 4 to match the others, which
        // keep two extra bits after their shift by 11. Multiplying avoids shifting a negative
        // value left.
        out[0] = r.s * (1 << FDCT_PASS1_BITS);
        out[4] = r.s4 * (1 << FDCT_PASS1_BITS);
        out[1] = (r.p1 + half) >> FDCT_ROW_SHIFT;
        out[2] = (r.p2 + half) >> FDCT_ROW_SHIFT;
        out[3] = (r.p3 + half) >> FDCT_ROW_SHIFT;
        out[5] = (r.p5 + half) >> FDCT_ROW_SHIFT;
        out[6] = (r.p6 + half) >> FDCT_ROW_SHIFT;
        out[7] = (r.p7 + half) >> FDCT_ROW_SHIFT;
    }

    for (int x = 0; x < 8; ++x) {
        int32_t d[8];
        for (int y = 0; y < 8; ++y) d[y] = work[8 * y + x];
        const Step r = one_dimensional_step(d);
        constexpr int32_t half = 1 << (FDCT_COL_SHIFT - 1);
        constexpr int32_t pass1_half = 1 << (FDCT_PASS1_BITS - 1);
        // The first pass's extra bits go here: outputs 0 and 4 drop 2 bits, the others 13 + 2 =
        // 15.
        work[8 * 0 + x] = (r.s + pass1_half) >> FDCT_PASS1_BITS;
        work[8 * 4 + x] = (r.s4 + pass1_half) >> FDCT_PASS1_BITS;
        work[8 * 1 + x] = (r.p1 + half) >> FDCT_COL_SHIFT;
        work[8 * 2 + x] = (r.p2 + half) >> FDCT_COL_SHIFT;
        work[8 * 3 + x] = (r.p3 + half) >> FDCT_COL_SHIFT;
        work[8 * 5 + x] = (r.p5 + half) >> FDCT_COL_SHIFT;
        work[8 * 6 + x] = (r.p6 + half) >> FDCT_COL_SHIFT;
        work[8 * 7 + x] = (r.p7 + half) >> FDCT_COL_SHIFT;
    }

    constexpr int32_t final_half = 1 << (FDCT_FINAL_SHIFT - 1);
    // Only now is the block overwritten, which lets the transform work in place. A flat block of
    // 100 gives 3200 in column 0 after the rows, 6400 after the columns and 800 here, with every
    // other value 0.
    for (int i = 0; i < 64; ++i) {
        block[i] = static_cast<int16_t>((work[i] + final_half) >> FDCT_FINAL_SHIFT);
    }
}

}  // namespace qv
