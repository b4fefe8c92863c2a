// Rate-distortion quantisation over the run/level code lengths: a shortest-path search per block.
#include "engine/coder/rd_quantise.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>

#include "engine/bitstream/vlc_tables.h"
#include "engine/common/macroblock.h"
#include "engine/dsp/dequantise_rules.h"

namespace qv {

namespace {

constexpr int BLOCKS = BLOCKS_PER_MACROBLOCK;
constexpr unsigned ALL_BLOCKS = (1u << BLOCKS) - 1;  // every pattern bit
constexpr int BLOCK_SIZE = 64;
constexpr int END_OF_BLOCK_LENGTH = END_OF_BLOCK_CODE.length;
// A non-intra block's first coefficient of run 0 and |level| 1 has the short code and a sign.
constexpr int FIRST_COEFFICIENT_LENGTH = FIRST_COEFFICIENT_CODE.length + 1;
// Lambda over the squared quantiser: 0.2 measured best of 0.06..0.3 over the peer clips (the
// test pattern alone likes 0.06..0.12, the zoom and the pan 0.2..0.3).
constexpr double LAMBDA_PER_SQUARED_QUANTISER = 0.2;
constexpr double INFINITE_COST = std::numeric_limits<double>::infinity();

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

// Code lengths with sign by [syntax][run][m] for m up to ESCAPED, where every larger m is
// escaped alike (but for the longer MPEG-1 escape from 128 on).
constexpr int ESCAPED = SHORT_RUN_LEVEL_MAX + 1;
struct LengthTable {
    uint8_t bits[2][BLOCK_SIZE][ESCAPED + 1];
};

LengthTable built_lengths() {
    LengthTable t{};
    for (int mpeg1 = 0; mpeg1 < 2; ++mpeg1)
        for (int run = 0; run < BLOCK_SIZE; ++run)
            for (int m = 1; m <= ESCAPED; ++m)
                t.bits[mpeg1][run][m] =
                    static_cast<uint8_t>(coefficient_code_length(run, m, mpeg1));
    return t;
}

const LengthTable& lengths() {
    static const LengthTable table = built_lengths();
    return table;
}

// What a decoder reconstructs for a level of magnitude m >= 1 with weight w, as a magnitude
// saturated at `bound`.
template <bool INTRA, bool MPEG1>
inline int reconstructed(int m, int q, int w, int bound) {
    const int v = INTRA ? m * q * w >> 4 : (2 * m + 1) * q * w >> 5;
    const int odd = MPEG1 ? (v - 1) | 1 : v;
    return odd < bound ? odd : bound;
}

// The magnitudes a search weighs at one position, with their change of distortion against a
// zero level: at most two, largest first.
struct Candidates {
    int magnitude[2];
    double delta[2];
    int count;
};

template <bool INTRA, bool MPEG1>
Candidates candidates_at(const RdQuantiser& r, int x, int plain, int w) {
    Candidates c;
    const int ax = std::abs(x);
    const int bound = COEFFICIENT_MAX + (x < 0);
    const double zero = squared(ax);
    int m = plain;
    int here = reconstructed<INTRA, MPEG1>(m, r.q, w, bound);
    // The intra quantiser rounds down (by 3/8 of a step); one step up may lie nearer. The
    // non-intra one already picks the nearest non-zero reconstruction.
    if (INTRA && m < r.t->level_limit) {
        const int up = reconstructed<INTRA, MPEG1>(m + 1, r.q, w, bound);
        if (std::abs(up - ax) < std::abs(here - ax)) {
            ++m;
            here = up;
        }
    }
    c.magnitude[0] = m;
    c.delta[0] = squared(ax - here) - zero;
    c.count = 1;
    if (m > 1) {
        c.magnitude[1] = m - 1;
        c.delta[1] = squared(ax - reconstructed<INTRA, MPEG1>(m - 1, r.q, w, bound)) - zero;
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

// Writes the search's levels over the plain ones at the scan positions of `mask` (the plain
// quantiser's non-zero levels; every other level stays zero); returns the positions left
// non-zero. The plain levels are one of the paths searched, and the states
// dropped can never lead to a cheaper one (codes never shorten as runs grow), so the result
// costs no more than they do.
template <bool INTRA, bool MPEG1>
uint64_t search_block(const RdQuantiser& r, const int16_t* coef, int16_t* level, uint64_t mask,
                      double overhead_bits) {
    const auto& length = lengths().bits[MPEG1 ? 1 : 0];
    const int long_escape_bits = MPEG1 ? MPEG1_LONG_ESCAPE_LENGTH - MPEG1_ESCAPE_LENGTH : 0;
    const uint8_t* weight = INTRA ? r.t->intra_matrix : r.t->non_intra_matrix;
    const int first = INTRA ? 1 : 0;
    const double lambda = r.lambda;
    const double end_bits = END_OF_BLOCK_LENGTH + (INTRA ? 0 : overhead_bits);
    const double longest_code = lambda * (MPEG1 ? MPEG1_LONG_ESCAPE_LENGTH : MPEG2_ESCAPE_LENGTH);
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
        const Candidates c = candidates_at<INTRA, MPEG1>(r, coef[j], std::abs(level[j]), weight[j]);
        double best = INFINITE_COST;
        int best_from = 0, best_magnitude = 0;
        for (int s = 0; s < count; ++s) {
            const int from = survivors[s];
            const int run = i - from;  // a state's index is its position plus one
            // A non-intra block's first level of run 0 and magnitude 1 has the short code.
            const int first_saving = !INTRA && from == 0 && run == 0;
            for (int k = 0; k < c.count; ++k) {
                const int mk = c.magnitude[k];
                const int bits = length[run][std::min(mk, ESCAPED)] +
                                 (mk >= MPEG1_LONG_ESCAPE_MAGNITUDE ? long_escape_bits : 0) -
                                 (first_saving & (mk == 1));
                const double cost = path.score[from] + c.delta[k] + lambda * bits;
                if (cost < best) {
                    best = cost;
                    best_from = from;
                    best_magnitude = mk;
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
    double best = INTRA ? lambda * END_OF_BLOCK_LENGTH : 0;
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
    for (uint64_t m = mask; m != 0; m &= m - 1) level[r.scan[std::countr_zero(m)]] = 0;
    uint64_t coded = 0;
    for (int s = last; s != none; s = path.previous[s]) {
        const int j = r.scan[s - 1];
        level[j] = static_cast<int16_t>(coef[j] < 0 ? -path.magnitude[s] : path.magnitude[s]);
        coded |= uint64_t{1} << (s - 1);
    }
    return coded;
}

// Bits saved by coding |level| m - 1 instead of m after a run, by [syntax][run][m]: 0 for m
// below 2, and at SAVED_ESCAPED for every m from there on, both escaped alike (but for the
// longer MPEG-1 escape from 128 on, which saved_by_step adds).
constexpr int SAVED_ESCAPED = SHORT_RUN_LEVEL_MAX + 2;
struct SavedBits {
    int8_t bits[2][BLOCK_SIZE][SAVED_ESCAPED + 1];
};

SavedBits built_saved_bits() {
    SavedBits t{};
    for (int mpeg1 = 0; mpeg1 < 2; ++mpeg1)
        for (int run = 0; run < BLOCK_SIZE; ++run)
            for (int m = 2; m < SAVED_ESCAPED; ++m)
                t.bits[mpeg1][run][m] =
                    static_cast<int8_t>(coefficient_code_length(run, m, mpeg1) -
                                        coefficient_code_length(run, m - 1, mpeg1));
    return t;
}

// Bits saved by a step down of a non-intra level of magnitude m >= 2 after a run.
template <bool MPEG1>
inline int saved_by_step(const SavedBits& table, int run, int m) {
    const int long_escape_bits = MPEG1 ? MPEG1_LONG_ESCAPE_LENGTH - MPEG1_ESCAPE_LENGTH : 0;
    return table.bits[MPEG1 ? 1 : 0][run][std::min(m, SAVED_ESCAPED)] +
           (m == MPEG1_LONG_ESCAPE_MAGNITUDE ? long_escape_bits : 0);
}

// From this many levels of magnitude 2 and more on the lowering slot takes the block: it weighs
// all 64 positions at once where the loop below visits those levels one at a time (measured on
// the blocks of the test pattern, the zoom and the pan at q6: 8 gains on each).
constexpr int SLOT_LOWERING_MIN_LEVELS = 8;
// The slot's worth is 32-bit: lambda16 times at most the longest code's bits.
constexpr int64_t SLOT_LOWERING_LAMBDA16_MAX = int64_t{1} << 24;

// The slot's form of lower_levels: what each step would save, in 1/16 of squared error, at
// every non-zero position, then the slot's choice.
template <bool MPEG1>
void lower_levels_by_slot(const RdQuantiser& r, const SavedBits& table, const int16_t* coef,
                          int16_t* level, uint64_t mask, int64_t lambda16) {
    alignas(32) int32_t worth[BLOCK_SIZE] = {};
    int next = 0;  // the scan position the run counts from
    for (; mask != 0; mask &= mask - 1) {
        const int i = std::countr_zero(mask);
        const int j = r.scan[i];
        const int m = std::abs(level[j]);
        worth[j] = static_cast<int32_t>(lambda16 * saved_by_step<MPEG1>(table, i - next, m));
        next = i + 1;
    }
    r.lower(r.t, coef, level, worth, r.q);
}

// Non-intra levels of magnitude 2 and more one step down where the bits saved are worth more
// than the distortion added. A level that stays non-zero keeps every run, so each choice is
// exact on its own. Branch-free, as the choice goes either way at random; only the positions of
// such levels are visited, found like the non-zero ones.
template <bool MPEG1>
void lower_levels(const RdQuantiser& r, const int16_t* coef, int16_t* level, uint64_t mask) {
    static const SavedBits table = built_saved_bits();
    // Lambda in units of 1/16 of squared error, rounded down so that every step taken pays,
    // and the choice stays in integers.
    const int64_t lambda16 = static_cast<int64_t>(r.lambda * 16);
    alignas(32) int16_t large[BLOCK_SIZE];
    for (int k = 0; k < BLOCK_SIZE; ++k)
        large[k] = static_cast<int16_t>(static_cast<uint16_t>(level[k] + 1) > 2);
    // Most blocks at the usual quantisers have no such level; the scan order is needed only
    // for the loop.
    const uint64_t raster_large = r.raster_mask(large);
    if (raster_large == 0) return;
    if (r.lower && std::popcount(raster_large) >= SLOT_LOWERING_MIN_LEVELS &&
        lambda16 <= SLOT_LOWERING_LAMBDA16_MAX) {
        lower_levels_by_slot<MPEG1>(r, table, coef, level, mask, lambda16);
        return;
    }
    uint64_t todo = nonzero_scan_mask_of(raster_large, large, r.scan) & mask;
    const int q = r.q;
    const uint8_t* weight = r.t->non_intra_matrix;
    for (; todo != 0; todo &= todo - 1) {
        const int i = std::countr_zero(todo);
        // The bit below the mask's levels before i stands for position -1, so no level before i
        // needs no branch: the run is i less the position after the last of them.
        const uint64_t before = ((mask & ((uint64_t{1} << i) - 1)) << 1) | 1;
        const int run = i + 1 - std::bit_width(before);
        const int j = r.scan[i];
        const int x = coef[j];
        const int ax = std::abs(x);
        const int bound = COEFFICIENT_MAX + (x < 0);
        const int v = level[j];
        const int m = std::abs(v);
        const int w = weight[j];
        const int here = reconstructed<false, MPEG1>(m, q, w, bound);
        const int down = reconstructed<false, MPEG1>(m - 1, q, w, bound);
        const int64_t added = static_cast<int64_t>(here - down) * (2 * ax - here - down);
        const int step = 16 * added < lambda16 * saved_by_step<MPEG1>(table, run, m);
        // Towards zero by the sign's mask (0 or -1), not by a branch on the sign.
        const int sign = v >> 15;
        level[j] = static_cast<int16_t>(v - ((step ^ sign) - sign));
    }
}

// The magnitude a decoder reconstructs for a level of magnitude 1 with weight w.
template <bool INTRA, bool MPEG1>
inline int unit_magnitude(int q, int w) {
    const int v = INTRA ? q * w >> 4 : 3 * q * w >> 5;
    return MPEG1 ? (v - 1) | 1 : v;
}

// The cheap choice: trailing levels of magnitude 1 are dropped, last first, while each one's
// distortion gain is worth less than its code (and, when it is a non-intra block's only level,
// the block's end of block and share of the coded block pattern). Returns the levels of `mask`
// left.
template <bool INTRA, bool MPEG1>
uint64_t trim_trailing_ones(const RdQuantiser& r, const int16_t* coef, int16_t* level,
                            uint64_t mask, double overhead_bits) {
    // In units of 1/16 of squared error, rounded down so that every drop pays.
    const int64_t lambda16 = static_cast<int64_t>(r.lambda * 16);
    const int64_t empty_bits16 =
        static_cast<int64_t>(r.lambda * 16 * (END_OF_BLOCK_LENGTH + overhead_bits));
    const uint8_t* weight = INTRA ? r.t->intra_matrix : r.t->non_intra_matrix;
    const int first = INTRA ? 1 : 0;
    while (mask != 0) {
        const int last = 63 - std::countl_zero(mask);
        const int j = r.scan[last];
        const int v = level[j];
        const uint64_t rest = mask & ~(uint64_t{1} << last);
        const bool only = rest == 0;
        const int previous = only ? first - 1 : 63 - std::countl_zero(rest);
        const int bits = code_length(r, last - previous - 1, 1, !INTRA && only);
        const int rec = unit_magnitude<INTRA, MPEG1>(r.q, weight[j]);
        const int64_t gain = static_cast<int64_t>(rec) * (2 * std::abs(coef[j]) - rec);
        const int64_t worth = lambda16 * bits + (!INTRA && only ? empty_bits16 : 0);
        // Both conditions weighed before one branch, which no predictor follows: the drop is
        // costed as if the level were 1 and kept unless it is.
        if (!((v == 1) | (v == -1)) | (16 * gain > worth)) return mask;
        level[j] = 0;
        mask = rest;
    }
    return 0;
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

uint64_t rd_quantise_block(const RdQuantiser& r, const int16_t* coef, int16_t* level, bool intra,
                           double overhead_bits) {
    uint64_t mask = nonzero_scan_mask(level, r.scan, r.raster_mask);
    if (intra) mask &= ~uint64_t{1};  // the DC is coded apart
    if (mask == 0) return 0;
    if (r.effort == RdEffort::TRELLIS) {
        if (intra) {
            return r.mpeg1_syntax ? search_block<true, true>(r, coef, level, mask, overhead_bits)
                                  : search_block<true, false>(r, coef, level, mask, overhead_bits);
        }
        return r.mpeg1_syntax ? search_block<false, true>(r, coef, level, mask, overhead_bits)
                              : search_block<false, false>(r, coef, level, mask, overhead_bits);
    }
    if (intra) {
        return r.mpeg1_syntax
                   ? trim_trailing_ones<true, true>(r, coef, level, mask, overhead_bits)
                   : trim_trailing_ones<true, false>(r, coef, level, mask, overhead_bits);
    }
    if (r.mpeg1_syntax) {
        lower_levels<true>(r, coef, level, mask);
        return trim_trailing_ones<false, true>(r, coef, level, mask, overhead_bits);
    }
    lower_levels<false>(r, coef, level, mask);
    return trim_trailing_ones<false, false>(r, coef, level, mask, overhead_bits);
}

int rd_quantise_macroblock(const RdQuantiser& r, const int16_t* coef, int16_t* levels, bool intra,
                           int cbp, uint64_t* coded) {
    // The cheap choice measured no better on intra blocks (lowering none, dropping trailing ones
    // +0.06 dB at best, SSIM mixed), so they keep the plain levels.
    if (intra && r.effort != RdEffort::TRELLIS) return cbp;
    // A non-intra block the plain quantiser leaves empty stays so: a lone level nearer than
    // zero seldom pays its codes. The coded blocks are visited by their pattern bits (in any
    // order, as each choice is its own), with no branch on each block's bit.
    int out = 0;
    for (unsigned todo = intra ? ALL_BLOCKS : static_cast<unsigned>(cbp); todo != 0;
         todo &= todo - 1) {
        const int bit = std::countr_zero(todo);
        const int b = BLOCKS - 1 - bit;
        const int offset = BLOCK_SIZE * b;
        const uint64_t left = rd_quantise_block(r, coef + offset, levels + offset, intra,
                                                intra ? 0 : RD_CODED_BLOCK_OVERHEAD_BITS);
        if (coded) coded[b] = left;
        if (left) out |= 1 << bit;
    }
    return intra ? cbp : out;
}

}  // namespace qv
