// Motion search strategies: zero vector, and predictive diamond with its vector store.
#pragma once
#include <cstdint>

#include "engine/common/row_progress.h"
#include "engine/common/worker_pool.h"
#include "engine/dsp/block_match.h"
#include "engine/motion/global_motion.h"

namespace qv {

struct MotionSearch;

constexpr int SEARCH_ZERO_VECTOR = 1;
constexpr int SEARCH_PREDICTIVE_DIAMOND = 2;

// Vector store entry: integer displacement and its recorded cost.
struct VectorStoreEntry {
    int32_t dx;
    int32_t dy;
    int32_t cost;
};

// One direction's reference as the strategies see it.
struct SearchReference {
    const uint8_t* const* phases;  // 4 luminance phase planes (PHASE_FULL .. PHASE_HALF_HV)
    const uint8_t* source;         // reference picture before coding
    const uint8_t* reconstructed;  // decoded reference picture (= phase 0)
    // Enhanced coding only (see MotionSearch::enhanced): the direction's own vector store, the
    // last P picture's vectors scaled by temporal_num / temporal_den to this direction's
    // distance, and the picture's global motion.
    VectorStoreEntry* store = nullptr;
    const VectorStoreEntry* temporal = nullptr;
    int32_t temporal_num = 0;
    int32_t temporal_den = 1;
    GlobalVector global{};
    // The quarter-size pictures of the global estimate (valid with `global`), reference slot.
    const GlobalMotionBuffers* coarse = nullptr;
    int32_t coarse_slot = 0;
    // The mean cost this direction's last picture ended with (0: none yet): a macroblock's own
    // coarse search needs a cost well above it.
    int64_t typical_cost = 0;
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
    // Enhanced coding: further start candidates, a store per B-picture direction, and the
    // half-sample centre costed like its neighbours. The backward store and the last P
    // picture's vectors (temporal_store, valid once a P picture was searched) are allocated at
    // open like the vector store.
    int32_t enhanced = 0;
    int32_t refine_reach = 0;  // exhaustive integer refinement around the result, in samples
    // The start candidates' cost below which no further search is made; set per picture from
    // the quantiser expected (search_good_enough), 0 for the original threshold.
    int32_t good_enough = 0;
    // Enhanced coding: the integer result's cost below which it is kept without a half-sample
    // refinement (search_integer_enough; 0: never).
    int32_t integer_enough = 0;
    VectorStoreEntry* backward_store = nullptr;
    VectorStoreEntry* temporal_store = nullptr;
    int32_t temporal_valid = 0;
    // The last P picture's global motion (invalid after an I picture): B pictures between its
    // references refine their share of it.
    GlobalVector anchor_global;
    GlobalMotionBuffers global;
    // The mean best cost of the last picture searched forward and backward (0: none yet).
    int64_t typical_cost[2] = {0, 0};
    // The stream's workers (null or one thread: the rows one after another) and the wavefront's
    // progress per macroblock row (allocated at open).
    WorkerPool* pool = nullptr;
    RowProgress wavefront;
};

// The cost below which enhanced coding keeps the best start candidate, for a picture expected
// at quantiser q: a search for lower residuals pays little once most blocks quantise to zero.
int32_t search_good_enough(int q);

// The cost below which enhanced coding keeps an integer vector, for a picture expected at
// quantiser q: such a residual quantises to zero, and a half-sample vector would only cost
// vector bits and the macroblock's skip.
int32_t search_integer_enough(int q);

// Enhanced coding at quality 9 (the widest refinement): the coder decides each macroblock's mode
// by rate and distortion, trying the searched vectors even for an intra record.
inline bool search_leaves_modes_to_coder(const MotionSearch& ms) {
    return ms.refine_reach > 1;
}

// Enhanced coding below quality 7: a result under the early exit's good_enough cost leaves
// little to code, which settles its macroblock; a B picture then makes no search in the other
// direction (measured alike from 4 to 16 x q, the zoom a little better and faster at 16).
inline bool search_settles(const MotionSearch& ms, int32_t cost) {
    return ms.good_enough > 0 && cost < ms.good_enough;
}

// The strategy for a search_strategy value; null for an unknown one.
SearchFn search_strategy_for(int search_strategy);

// Allocates the vector store, and with `enhanced` set the stores and buffers of enhanced coding
// for a coded_width x coded_height picture.
int search_open(MotionSearch* ms, int mb_count, int coded_width = 0, int coded_height = 0);
void search_close(MotionSearch* ms);

// Enhanced coding: keeps a P picture's vectors, just searched, as the temporal candidates of the
// pictures that follow.
void search_keep_temporal(MotionSearch* ms, int mb_count);

}  // namespace qv
