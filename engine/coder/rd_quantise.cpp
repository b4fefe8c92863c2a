// Rate-distortion quantisation over the run/level code lengths: a shortest-path search per block.
#include "engine/coder/rd_quantise.h"

#include <bit>
#include <cstdlib>
#include <limits>

#include "engine/bitstream/vlc_tables.h"
#include "engine/dsp/dequantise_rules.h"

namespace qv {

namespace {

constexpr int BLOCKS = 6;
constexpr int BLOCK_SIZE = 64;
constexpr int END_OF_BLOCK_LENGTH = END_OF_BLOCK_CODE.length;
// A non-intra block's first coefficient of run 0 and |level| 1 has the short code and a sign.
constexpr int FIRST_COEFFICIENT_LENGTH = FIRST_COEFFICIENT_CODE.length + 1;
// Lambda over the squared quantiser: 0.2 measured best of 0.06..0.3 over the peer clips (the
// test pattern alone likes 0.06..0.12, the zoom and the pan 0.2..0.3).
constexpr double LAMBDA_PER_SQUARED_QUANTISER = 0.2;
constexpr double INFINITE_COST = std::numeric_limits<double>::infinity();

constexpr int cbp_bit(int block) {
    return 1 << (BLOCKS - 1 - block);
}

// What a decoder reconstructs for the level of magnitude m and the sign of coefficient x at
// raster position j (the saturation bounds differ by sign).
inline int dequantised(const RdQuantiser& r, int x, int m, int j, bool intra) {
    const bool mpeg1 = r.mpeg1_syntax != 0;
    const int level = x < 0 ? -m : m;
    return intra ? dequant_intra_ac(level, r.q, r.t->intra_matrix[j], mpeg1)
                 : dequant_non_intra(level, r.q, r.t->non_intra_matrix[j], mpeg1);
}

inline double squared(int v) {
    return static_cast<double>(v) * static_cast<double>(v);
}

inline int code_length(const RdQuantiser& r, int run, int m, bool first_of_non_intra) {
    if (first_of_non_intra && run == 0 && m == 1) return FIRST_COEFFICIENT_LENGTH;
    return coefficient_code_length(run, m, r.mpeg1_syntax);
}

// The magnitudes a search weighs at one position, with their change of distortion against a
// zero level: at most two, largest first.
struct Candidates {
    int magnitude[2];
    double delta[2];
    int count;
};

Candidates candidates_at(const RdQuantiser& r, int x, int plain, int j, bool intra) {
    Candidates c{};
    const double zero = squared(x);
    int m = plain;
    int here = dequantised(r, x, m, j, intra);
    if (m < r.t->level_limit) {
        // The plain quantisers round down; one step up may lie nearer.
        const int up = dequantised(r, x, m + 1, j, intra);
        if (std::abs(up - x) < std::abs(here - x)) {
            ++m;
            here = up;
        }
    }
    c.magnitude[0] = m;
    c.delta[0] = squared(x - here) - zero;
    c.count = 1;
    if (m > 1) {
        c.magnitude[1] = m - 1;
        c.delta[1] = squared(x - dequantised(r, x, m - 1, j, intra)) - zero;
        c.count = 2;
    }
    return c;
}

// The search's states: the scan position of the last coded level (position first - 1: none), the
// least cost of reaching it, counted as distortion change against an all-zero block plus lambda
// times bits, and the level and predecessor on that path.
struct Path {
    double score[BLOCK_SIZE + 1];
    int8_t previous[BLOCK_SIZE + 1];
    int16_t magnitude[BLOCK_SIZE + 1];
};

// Index of scan position i in Path (position -1 is index 0).
constexpr int state(int i) {
    return i + 1;
}

// The cost of the plain levels at the scan positions of `mask`, as the search counts it.
double plain_cost(const RdQuantiser& r, const int16_t* coef, const int16_t* plain, uint64_t mask,
                  int first, bool intra, double end_bits) {
    double cost = 0;
    int bits = 0;
    int next = first;
    while (mask != 0) {
        const int i = std::countr_zero(mask);
        mask &= mask - 1;
        const int j = r.scan[i];
        const int x = coef[j];
        const int m = std::abs(plain[j]);
        cost += squared(x - dequantised(r, x, m, j, intra)) - squared(x);
        bits += code_length(r, i - next, m, !intra && next == 0);
        next = i + 1;
    }
    return cost + r.lambda * (bits + end_bits);
}

// Writes the search's levels over the plain ones at the scan positions of `mask` (the plain
// quantiser's non-zero levels; every other level stays zero) when they cost less; returns
// whether any level of the positions is left non-zero.
bool search_block(const RdQuantiser& r, const int16_t* coef, int16_t* level, uint64_t mask,
                  bool intra, double overhead_bits) {
    const int first = intra ? 1 : 0;
    const double lambda = r.lambda;
    const double end_bits = END_OF_BLOCK_LENGTH + (intra ? 0 : overhead_bits);
    const double longest_code =
        lambda * (r.mpeg1_syntax ? MPEG1_LONG_ESCAPE_LENGTH : MPEG2_ESCAPE_LENGTH);
    Path path;
    // Survivors: states a later level may follow, in ascending order of cost. A state whose cost
    // is no lower than a later one's is dropped, since longer runs never have shorter codes.
    int8_t survivors[BLOCK_SIZE + 1];
    int count = 1;
    const int none = state(first - 1);
    survivors[0] = static_cast<int8_t>(none);
    path.score[none] = 0;
    for (uint64_t m = mask; m != 0; m &= m - 1) {
        const int i = std::countr_zero(m);
        const int j = r.scan[i];
        const Candidates c = candidates_at(r, coef[j], std::abs(level[j]), j, intra);
        double best = INFINITE_COST;
        int best_from = 0, best_magnitude = 0;
        for (int s = 0; s < count; ++s) {
            const int from = survivors[s];
            const int run = i - from;  // a state's index is its position plus one
            const bool first_of_non_intra = !intra && from == 0;
            for (int k = 0; k < c.count; ++k) {
                const double cost =
                    path.score[from] + c.delta[k] +
                    lambda * code_length(r, run, c.magnitude[k], first_of_non_intra);
                if (cost < best) {
                    best = cost;
                    best_from = from;
                    best_magnitude = c.magnitude[k];
                }
            }
        }
        const int here = state(i);
        path.score[here] = best;
        path.previous[here] = static_cast<int8_t>(best_from);
        path.magnitude[here] = static_cast<int16_t>(best_magnitude);
        const double least_delta =
            c.count == 2 && c.delta[1] < c.delta[0] ? c.delta[1] : c.delta[0];
        if (least_delta + longest_code < 0) {
            // Zeroing the level saves at most its own code (the next run only grows), which
            // its distortion outweighs: every path keeps it and no earlier state survives.
            count = 0;
        } else {
            while (count > 0 && path.score[survivors[count - 1]] >= best) --count;
        }
        survivors[count++] = static_cast<int8_t>(here);
    }
    // The end: end of block after the cheapest state; an intra block may code no AC level, a
    // non-intra block may stay uncoded at no cost.
    double best = intra ? lambda * END_OF_BLOCK_LENGTH : 0;
    int last = none;
    for (int s = 0; s < count; ++s) {
        const int from = survivors[s];
        if (from == none) continue;
        const double cost = path.score[from] + lambda * end_bits;
        if (cost < best) {
            best = cost;
            last = from;
        }
    }
    if (best > plain_cost(r, coef, level, mask, first, intra, end_bits)) return mask != 0;
    for (uint64_t m = mask; m != 0; m &= m - 1) level[r.scan[std::countr_zero(m)]] = 0;
    for (int s = last; s != none; s = path.previous[s]) {
        const int j = r.scan[s - 1];
        level[j] = static_cast<int16_t>(coef[j] < 0 ? -path.magnitude[s] : path.magnitude[s]);
    }
    return last != none;
}

// The cheap choice: trailing levels of magnitude 1 are dropped, last first, while each one's
// distortion gain is worth less than its code (and, when it is a non-intra block's only level,
// the block's end of block and share of the coded block pattern). Returns whether any level of
// `mask` is left.
bool trim_trailing_ones(const RdQuantiser& r, const int16_t* coef, int16_t* level, uint64_t mask,
                        bool intra, double overhead_bits) {
    const int first = intra ? 1 : 0;
    while (mask != 0) {
        const int last = 63 - std::countl_zero(mask);
        const int j = r.scan[last];
        if (level[j] != 1 && level[j] != -1) return true;
        const uint64_t rest = mask & ~(uint64_t{1} << last);
        const int previous = rest == 0 ? first - 1 : 63 - std::countl_zero(rest);
        const bool only = rest == 0;
        double bits = code_length(r, last - previous - 1, 1, !intra && only);
        if (only && !intra) bits += END_OF_BLOCK_LENGTH + overhead_bits;
        const int x = coef[j];
        const double gain = squared(x) - squared(x - dequantised(r, x, 1, j, intra));
        if (gain > r.lambda * bits) return true;
        level[j] = 0;
        mask = rest;
    }
    return false;
}

}  // namespace

double rd_lambda(int q) {
    return LAMBDA_PER_SQUARED_QUANTISER * squared(q);
}

double rd_block_cost(const RdQuantiser& r, const int16_t* coef, const int16_t* level, bool intra,
                     double overhead_bits) {
    const int first = intra ? 1 : 0;
    double distortion = 0;
    int bits = 0;
    int run = 0;
    bool coded = false;
    for (int i = first; i < BLOCK_SIZE; ++i) {
        const int j = r.scan[i];
        const int v = level[j];
        if (v == 0) {
            distortion += squared(coef[j]);
            ++run;
            continue;
        }
        const int m = std::abs(v);
        distortion += squared(coef[j] - dequantised(r, coef[j], m, j, intra));
        bits += code_length(r, run, m, !intra && !coded);
        coded = true;
        run = 0;
    }
    if (!intra && !coded) return distortion;
    return distortion + r.lambda * (bits + END_OF_BLOCK_LENGTH + (intra ? 0 : overhead_bits));
}

bool rd_quantise_block(const RdQuantiser& r, const int16_t* coef, int16_t* level, bool intra,
                       double overhead_bits) {
    uint64_t mask = nonzero_scan_mask(level, r.scan, r.raster_mask);
    if (intra) mask &= ~uint64_t{1};  // the DC is coded apart
    if (mask == 0) return false;
    if (r.effort == RdEffort::TRELLIS)
        return search_block(r, coef, level, mask, intra, overhead_bits);
    return trim_trailing_ones(r, coef, level, mask, intra, overhead_bits);
}

int rd_quantise_macroblock(const RdQuantiser& r, const int16_t* coef, int16_t* levels, bool intra,
                           int cbp) {
    int out = 0;
    for (int b = 0; b < BLOCKS; ++b) {
        // A non-intra block the plain quantiser leaves empty stays so: a lone level nearer
        // than zero seldom pays its codes.
        if (!intra && !(cbp & cbp_bit(b))) continue;
        const int offset = BLOCK_SIZE * b;
        if (rd_quantise_block(r, coef + offset, levels + offset, intra,
                              intra ? 0 : RD_CODED_BLOCK_OVERHEAD_BITS))
            out |= cbp_bit(b);
    }
    return intra ? cbp : out;
}

}  // namespace qv
