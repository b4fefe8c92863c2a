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

namespace quantiser_scale_detail {

// By value v = 0..112: the code of the largest entry not above v (0 below the first entry),
// and the code of the smallest entry not below v.
struct Codes {
    std::array<uint8_t, MAX_NON_LINEAR_QUANTISER + 1> at_or_below{}, at_or_above{};
};

constexpr Codes make_codes() {
    Codes c;
    int code = 0;
    for (int v = 0; v <= MAX_NON_LINEAR_QUANTISER; ++v) {
        while (code < 31 && NON_LINEAR_QUANTISER[code + 1] <= v) ++code;
        c.at_or_below[v] = static_cast<uint8_t>(code);
    }
    code = 31;
    for (int v = MAX_NON_LINEAR_QUANTISER; v >= 0; --v) {
        while (code > 1 && NON_LINEAR_QUANTISER[code - 1] >= v) --code;
        c.at_or_above[v] = static_cast<uint8_t>(code);
    }
    return c;
}

inline constexpr Codes CODES = make_codes();

}  // namespace quantiser_scale_detail

// The quantiser_scale_code of engine quantiser q: q / 2 on the linear scale (q even, 2..62); on
// the non-linear scale the code of the largest entry not above q (q one of the entries, 1..112).
constexpr int quantiser_scale_code(int q, int q_scale_type) {
    if (!q_scale_type) return q / 2;
    if (q < 1) return 1;
    if (q > MAX_NON_LINEAR_QUANTISER) return 31;
    return quantiser_scale_detail::CODES.at_or_below[static_cast<size_t>(q)];
}

// The non-linear entry nearest to x (the lower one on a tie), among the entries from lowest to
// highest (1 <= lowest <= highest <= 112; NaN gives the lowest entry).
constexpr int nearest_non_linear_quantiser(double x, int lowest, int highest) {
    using quantiser_scale_detail::CODES;
    const int first = NON_LINEAR_QUANTISER[CODES.at_or_above[static_cast<size_t>(lowest)]];
    const int last = NON_LINEAR_QUANTISER[CODES.at_or_below[static_cast<size_t>(highest)]];
    if (!(x > first)) return first;
    if (x >= last) return last;
    // first <= k < last, so the entries either side of x lie within first..last.
    const int k = static_cast<int>(x);
    const int below = NON_LINEAR_QUANTISER[CODES.at_or_below[static_cast<size_t>(k)]];
    const int above = NON_LINEAR_QUANTISER[CODES.at_or_above[static_cast<size_t>(k) + 1]];
    return above - x < x - below ? above : below;
}

}  // namespace qv
