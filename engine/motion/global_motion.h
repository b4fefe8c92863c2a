// Global motion: the dominant translation between a picture and its reference, a start candidate
// of every macroblock's search in enhanced coding.
#pragma once
#include <cstdint>

#include "engine/dsp/block_match.h"

namespace qv {

// Quarter-size copies of a picture and of its two references (0 past, 1 future), allocated at
// open; each estimate leaves its pair there for the coarse search of single macroblocks.
struct GlobalMotionBuffers {
    uint8_t* current = nullptr;
    uint8_t* references[2] = {};
    // The reconstruction each reference copy was taken from (null: none). A copy serves again
    // while its picture stays a reference, so each reference is shrunk once.
    const uint8_t* taken_from[2] = {};
    int32_t width = 0;  // quarter-size luminance, stride rounded up to 16
    int32_t height = 0;
    int32_t stride = 0;
};

struct GlobalVector {
    int32_t valid = 0;
    int32_t dx = 0;  // integer samples
    int32_t dy = 0;
};

int global_motion_open(GlobalMotionBuffers* g, int coded_width, int coded_height);
void global_motion_close(GlobalMotionBuffers* g);

// The quarter-size copy of the current picture (stride width), once per picture before its
// estimates.
void global_motion_take_current(const GlobalMotionBuffers& g, const BlockMatchDsp& k,
                                const uint8_t* cur, int width);
// The quarter-size copy of reference `ref` in `slot`: moved from the other slot or kept when
// that copy is of the same reconstruction, else shrunk.
void global_motion_take_reference(GlobalMotionBuffers* g, const BlockMatchDsp& k, int slot,
                                  const uint8_t* ref, int width);
// A picture that becomes a reference is coded next: its reconstruction may replace any reference
// but `kept` (null: none), whose copy alone stays valid.
void global_motion_reference_replaced(GlobalMotionBuffers* g, const uint8_t* kept);

// The translation within +-range samples (rounded to whole quarter-size samples in the first
// pass, then refined to the sample) that best matches cur (stride width) against ref, whose
// quarter-size copies were taken (the current one, and the reference in `slot`). Invalid when the
// picture is too small to hold a block clear of the search border.
GlobalVector estimate_global_motion_taken(const GlobalMotionBuffers& g, int slot,
                                          const BlockMatchDsp& k, const uint8_t* cur,
                                          const uint8_t* ref, int width, int height, int range);
// The same, its first pass only over the quarter-size displacements within 2 samples of
// `expected` (full-size samples; kept where that square lies within +-range): a picture whose
// motion another estimate already predicts.
GlobalVector estimate_global_motion_near(const GlobalMotionBuffers& g, int slot,
                                         const BlockMatchDsp& k, const uint8_t* cur,
                                         const uint8_t* ref, int width, int height, int range,
                                         GlobalVector expected);
// The full-size refinement alone, from `expected` (full-size samples, kept within +-range),
// which needs no quarter-size copies: a B picture between two anchors moves by its share of their
// motion within the few samples the refinement reaches (the same PSNR on every test clip as a
// quarter-size pass around the share, for 1 % of the time). Invalid without an expected vector.
GlobalVector estimate_global_motion_refined(const BlockMatchDsp& k, const uint8_t* cur,
                                            const uint8_t* ref, int width, int height, int range,
                                            GlobalVector expected);
// The same as estimate_global_motion_taken with both copies taken afresh.
GlobalVector estimate_global_motion(GlobalMotionBuffers* g, int slot, const BlockMatchDsp& k,
                                    const uint8_t* cur, const uint8_t* ref, int width, int height,
                                    int range);

// A macroblock's own coarse search: the displacement (full-size samples, multiples of 4) within
// +-range of the 4 x 4 quarter-size block of the macroblock at (x, y) that best matches the
// reference of `slot` as the last estimate left it; the first lowest wins, zero first.
struct CoarseVector {
    int32_t dx = 0, dy = 0;
};
CoarseVector coarse_macroblock_search(const GlobalMotionBuffers& g, const BlockMatchDsp& k,
                                      int slot, int x, int y, int range);

}  // namespace qv
