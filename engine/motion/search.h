// Motion search strategies: zero vector, and predictive diamond with its vector store.
#pragma once
#include <cstdint>

#include "engine/dsp/block_match.h"

namespace qv {

struct MotionSearch;

constexpr int SEARCH_ZERO_VECTOR = 1;
constexpr int SEARCH_PREDICTIVE_DIAMOND = 2;

// One direction's reference as the strategies see it.
struct SearchReference {
    const uint8_t* const* phases;  // 4 luminance phase planes (PHASE_FULL .. PHASE_HALF_HV)
    const uint8_t* source;         // reference picture before coding
    const uint8_t* reconstructed;  // decoded reference picture (= phase 0)
};

// Vector store entry: integer displacement and its recorded cost.
struct VectorStoreEntry {
    int32_t dx;
    int32_t dy;
    int32_t cost;
};

struct SearchResult {
    int32_t x = 0;  // best position, absolute, half-sample units
    int32_t y = 0;
    int32_t cost = 0;
};

using SearchFn = SearchResult (*)(const MotionSearch& ms, const SearchReference& ref,
                                  const uint8_t* cur, int stride, int x, int y, int range_h,
                                  int range_v, int block_height, int width, int height);

SearchResult search_zero_vector(const MotionSearch& ms, const SearchReference& ref,
                                const uint8_t* cur, int stride, int x, int y, int range_h,
                                int range_v, int block_height, int width, int height);
SearchResult search_predictive_diamond(const MotionSearch& ms, const SearchReference& ref,
                                       const uint8_t* cur, int stride, int x, int y, int range_h,
                                       int range_v, int block_height, int width, int height);

// One stream's motion search: strategy, options, kernels and the vector store.
struct MotionSearch {
    SearchFn search = nullptr;
    const BlockMatchDsp* match = nullptr;
    int32_t half_sample_search = 0;
    int32_t zero_seed_search = 0;
    // Report the intra share of P pictures once more than intra_mb_threshold macroblocks are
    // coded intra.
    int32_t intra_share_report = 0;
    int32_t intra_mb_threshold = 0;
    VectorStoreEntry* vector_store = nullptr;  // one entry per macroblock
};

// The strategy for a search_strategy value; null for an unknown one.
SearchFn search_strategy_for(int search_strategy);

int search_open(MotionSearch* ms, int mb_count);  // allocates the vector store
void search_close(MotionSearch* ms);

}  // namespace qv
