// Motion search strategies: zero vector, and predictive diamond with its vector store.
#pragma once
#include <cstdint>

struct EncoderContext;

constexpr int SEARCH_ZERO_VECTOR = 1;
constexpr int SEARCH_PREDICTIVE_DIAMOND = 2;

// One direction's reference as the strategies see it.
struct SearchReference {
    const uint8_t* const* phases;  // 4 luminance phase planes (PHASE_FULL .. PHASE_HALF_HV)
    const uint8_t* source;         // reference picture before coding
    const uint8_t* reconstructed;  // decoded reference picture (= phase 0)
};

struct SearchResult {
    int32_t x = 0;  // best position, absolute, half-sample units
    int32_t y = 0;
    int32_t cost = 0;
};

using SearchFn = SearchResult (*)(EncoderContext* ctx, const SearchReference& ref,
                                  const uint8_t* cur, int stride, int x, int y, int range_h,
                                  int range_v, int block_height, int width, int height);

SearchResult search_zero_vector(EncoderContext* ctx, const SearchReference& ref,
                                const uint8_t* cur, int stride, int x, int y, int range_h,
                                int range_v, int block_height, int width, int height);
SearchResult search_predictive_diamond(EncoderContext* ctx, const SearchReference& ref,
                                       const uint8_t* cur, int stride, int x, int y, int range_h,
                                       int range_v, int block_height, int width, int height);

// Vector store entry: integer displacement and its recorded cost.
struct VectorStoreEntry {
    int32_t dx;
    int32_t dy;
    int32_t cost;
};

int search_open(EncoderContext* ctx);  // allocates the vector store
void search_close(EncoderContext* ctx);
