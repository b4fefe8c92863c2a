// Derived quantiser tables (16-bit reciprocals, offsets, weight products, limits) built at open.
#include <algorithm>
#include <cstring>

#include "engine/dsp/quantise.h"

namespace qv {

namespace {

constexpr int32_t UINT16_TOP = 65535;

// Integer quotient kept in 16 bits; the few entries outside the engine's q range (q = 1, a weight
// of 1 or 0) saturate instead of wrapping to a small number.
uint16_t ratio16(int64_t num, int64_t den) {
    if (den <= 0) return UINT16_TOP;
    return static_cast<uint16_t>(std::min<int64_t>(num / den, UINT16_TOP));
}

// The MMX-form entries are evaluated in floating point and truncated.
uint16_t ratio16_float(double num, double den) {
    if (den <= 0.0) return UINT16_TOP;
    return static_cast<uint16_t>(std::min(num / den, static_cast<double>(UINT16_TOP)));
}

void fill_lanes(uint16_t lanes[8], uint16_t value) {
    std::fill(lanes, lanes + 8, value);
}

}  // namespace

void build_quant_tables(QuantTables* t, const uint8_t intra[64], const uint8_t non_intra[64],
                        int mpeg1_syntax, CpuFeatures features) {
    const bool mmx_form =
        (features & CPU_MMX) != 0 && (features & CPU_SSE) == 0 && (features & CPU_SSE2) == 0;

    t->mpeg1_syntax = mpeg1_syntax ? 1 : 0;
    t->level_limit = mpeg1_syntax ? MPEG1_LEVEL_LIMIT : MPEG2_LEVEL_LIMIT;
    t->mmx_form = mmx_form ? 1 : 0;
    std::memcpy(t->intra_matrix, intra, 64);
    std::memcpy(t->non_intra_matrix, non_intra, 64);

    // Entry 0 of the q-indexed tables is no quantiser and stays 0.
    fill_lanes(t->quant_reciprocal_table[0], 0);
    fill_lanes(t->intra_offset_table[0], 0);
    fill_lanes(t->intra_reciprocal_2q_table[0], 0);
    for (int q = 1; q < QUANT_TABLE_ENTRIES; ++q) {
        uint16_t reciprocal;
        uint16_t reciprocal_2q;
        if (mmx_form) {
            reciprocal = ratio16_float(65536.0 - q / 2.0, q);
            reciprocal_2q = ratio16_float(16384.0 + q / 2.0, q);
        } else {
            reciprocal = ratio16(65536 + q / 2, q);
            reciprocal_2q = ratio16(65536 + q, 2 * q);
        }
        fill_lanes(t->quant_reciprocal_table[q], reciprocal);
        fill_lanes(t->intra_offset_table[q], static_cast<uint16_t>((3 * q + 2) / 4));
        fill_lanes(t->intra_reciprocal_2q_table[q], reciprocal_2q);
    }

    for (int j = 0; j < 64; ++j) {
        const int w = intra[j];
        t->intra_weight_reciprocal_table[j] =
            mmx_form ? ratio16_float(16384.0 + w / 2.0, w) : ratio16(65536 + w / 2, w);
    }

    for (int q = 0; q < WEIGHT_PRODUCT_ENTRIES; ++q)
        for (int j = 0; j < 64; ++j)
            t->intra_weight_product_table[q][j] = static_cast<uint16_t>(intra[j] * q);

    fill_lanes(t->max_level, static_cast<uint16_t>(t->level_limit));
    fill_lanes(t->saturation_constant, static_cast<uint16_t>(UINT16_TOP - t->level_limit));
}

}  // namespace qv
