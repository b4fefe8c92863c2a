// Quantiser scales: the engine quantiser and the quantiser_scale_code that carries it.
#pragma once
#include <array>
#include <cstdint>

namespace qv {

// The quantiser of each quantiser_scale_code 1..31 on MPEG-2's non-linear scale (q_scale_type
// 1); entry 0 is no code.
constexpr std::array<uint8_t, 32> NON_LINEAR_QUANTISER = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
    24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};
constexpr int MAX_NON_LINEAR_QUANTISER = 112;

// The quantiser_scale_code of engine quantiser q: q / 2 on the linear scale (q even, 2..62); on
// the non-linear scale the code of the largest entry not above q (q one of the entries, 1..112).
constexpr int quantiser_scale_code(int q, int q_scale_type) {
    if (!q_scale_type) return q / 2;
    int code = 1;
    while (code < 31 && NON_LINEAR_QUANTISER[code + 1] <= q) ++code;
    return code;
}

// The non-linear entry nearest to x (the lower one on a tie), limited to lowest..highest.
constexpr int nearest_non_linear_quantiser(double x, int lowest, int highest) {
    int best = lowest;
    for (int code = 1; code <= 31; ++code) {
        const int q = NON_LINEAR_QUANTISER[code];
        if (q < lowest || q > highest) continue;
        const double d = x - q, e = x - best;
        if ((d < 0 ? -d : d) < (e < 0 ? -e : e)) best = q;
    }
    return best;
}

}  // namespace qv
