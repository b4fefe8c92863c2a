// Picture coder: slices and macroblocks, with transform, quantisation, syntax and reconstruction.
#include "engine/coder/picture_coder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "engine/bitstream/headers.h"
#include "engine/bitstream/macroblock_writer.h"
#include "engine/coder/dct_type.h"
#include "engine/coder/macroblock_coding.h"
#include "engine/coder/prune.h"
#include "engine/coder/rd_mode_decision.h"
#include "engine/coder/rd_quantise.h"
#include "engine/coder/zero_blocks.h"
#include "engine/common/macroblock.h"
#include "engine/common/quantiser_scale.h"
#include "engine/common/scan.h"
#include "engine/dsp/kernels.h"
#include "engine/frames/prediction.h"
#include "engine/ratecontrol/buffer_guard.h"
#include "engine/ratecontrol/rate_control.h"

namespace qv {

namespace {

constexpr uint32_t SLICE_START_CODE_FIRST = 0x00000101;
constexpr uint32_t PICTURE_START_CODE_BITS = 32;
constexpr int STUFFING_WORD_BITS = 32;
constexpr int INTRA_CBP = 63;
// Beyond this many lines the slice start code needs slice_vertical_position_extension.
constexpr int MAX_HEIGHT_WITHOUT_SLICE_EXTENSION = 2800;
constexpr int BLOCKS = BLOCKS_PER_MACROBLOCK;
constexpr int LUMA_BLOCKS = LUMA_BLOCKS_PER_MACROBLOCK;
constexpr int BLOCK_SIZE = 64;
constexpr int BLOCK_WIDTH = 8;
constexpr int MB_SIZE = 16;
// Above the largest coded macroblock: six blocks of 64 escape-coded levels (at most 28 bits each),
// DC and end-of-block codes, type, quantiser, four motion components and address escapes.
constexpr double MACROBLOCK_MAX_BITS = 16384;

int smallest_weight(const uint8_t* matrix) {
    int least = matrix[0];
    for (int j = 1; j < BLOCK_SIZE; ++j) least = matrix[j] < least ? matrix[j] : least;
    return least;
}

BlockLayout block_layout(int width) {
    const ptrdiff_t down = static_cast<ptrdiff_t>(BLOCK_WIDTH) * width;
    return {{0, BLOCK_WIDTH, down, down + BLOCK_WIDTH}, width, width / 2};
}

// The luminance blocks of one field each: Y0 and Y1 of the top field's rows, Y2 and Y3 of the
// bottom field's.
BlockLayout field_block_layout(int width) {
    return {{0, BLOCK_WIDTH, width, width + BLOCK_WIDTH}, 2 * width, width / 2};
}

MacroblockOrigin macroblock_origin(const BlockLayout& l, int x, int y) {
    return {static_cast<ptrdiff_t>(y) * l.luma_stride + x,
            static_cast<ptrdiff_t>(y / 2) * l.chroma_stride + x / 2};
}

// Top-left sample of block b (Y0..Y3, Cb, Cr) of a macroblock, and that block's stride.
inline uint8_t* block_at(const PlaneSet& p, const BlockLayout& l, MacroblockOrigin at, int b) {
    if (b < LUMA_BLOCKS) return p.y + at.luma + l.luma[b];
    return (b == LUMA_BLOCKS ? p.cb : p.cr) + at.chroma;
}

inline int stride_of(const BlockLayout& l, int b) {
    return b < LUMA_BLOCKS ? l.luma_stride : l.chroma_stride;
}

// Rows of `width` samples from one plane to another of the same stride (they never overlap).
template <int WIDTH, int ROWS>
inline void copy_rows(const uint8_t* src, uint8_t* dst, int stride) {
    for (int r = 0; r < ROWS; ++r, src += stride, dst += stride) std::memcpy(dst, src, WIDTH);
}

// Blocks before `first` already hold their coefficients (the DCT choice transformed them).
void transform_intra_macroblock(const KernelTable& k, const BlockLayout& l, const PlaneSet& cur,
                                MacroblockOrigin at, int16_t* coef, int first = 0) {
#pragma GCC unroll 6
    for (int b = first; b < BLOCKS; ++b) {
        int16_t* block = coef + BLOCK_SIZE * b;
        k.diff.sub_intra_8x8(nullptr, block_at(cur, l, at, b), stride_of(l, b), block);
        k.dct.fdct_8x8(block);
    }
}

// Blocks in `zero` (coded-block-pattern bits) are known to quantise to zero: their
// coefficients are set to zero instead of transformed.
void transform_inter_macroblock(const KernelTable& k, const BlockLayout& l, const PlaneSet& cur,
                                const PlaneSet& pred, MacroblockOrigin at, int16_t* coef,
                                int zero = 0, int first = 0) {
#pragma GCC unroll 6
    for (int b = first; b < BLOCKS; ++b) {
        int16_t* block = coef + BLOCK_SIZE * b;
        if (zero & cbp_bit(b)) {
            std::memset(block, 0, BLOCK_SIZE * sizeof *block);
            continue;
        }
        k.diff.sub_pred_8x8(block_at(pred, l, at, b), block_at(cur, l, at, b), stride_of(l, b),
                            block);
        k.dct.fdct_8x8(block);
    }
}

void reconstruct_intra_macroblock(const KernelTable& k, const BlockLayout& l, const PlaneSet& rec,
                                  MacroblockOrigin at, int16_t* coef) {
#pragma GCC unroll 6
    for (int b = 0; b < BLOCKS; ++b) {
        int16_t* block = coef + BLOCK_SIZE * b;
        k.dct.idct_8x8(block);
        k.diff.add_intra_8x8(nullptr, block_at(rec, l, at, b), stride_of(l, b), block);
    }
}

}  // namespace

// Uncoded blocks need no inverse steps: a decoder leaves their coefficients at zero (no mismatch
// control), every inverse transform variant maps zero to zero and prediction plus zero is the
// prediction. Coded blocks always take the full path, even when all their levels are zero,
// since MPEG-2 mismatch control then makes the last coefficient non-zero.
void reconstruct_inter_macroblock(const KernelTable& k, const QuantTables* quant,
                                  const BlockLayout& l, const PlaneSet& pred, const PlaneSet& rec,
                                  MacroblockOrigin at, const int16_t* levels, int16_t* coef, int q,
                                  int cbp) {
    if (cbp == 0) {
        // The luminance as two halves of 8 rows, the frame's or the fields'.
        for (int half : {0, 2}) {
            const ptrdiff_t y = at.luma + l.luma[half];
            copy_rows<MB_SIZE, BLOCK_WIDTH>(pred.y + y, rec.y + y, l.luma_stride);
        }
        copy_rows<BLOCK_WIDTH, BLOCK_WIDTH>(pred.cb + at.chroma, rec.cb + at.chroma,
                                            l.chroma_stride);
        copy_rows<BLOCK_WIDTH, BLOCK_WIDTH>(pred.cr + at.chroma, rec.cr + at.chroma,
                                            l.chroma_stride);
        return;
    }
    k.quant.dequantise_non_intra(quant, levels, coef, q, cbp);
#pragma GCC unroll 6
    for (int b = 0; b < BLOCKS; ++b) {
        const uint8_t* p = block_at(pred, l, at, b);
        uint8_t* r = block_at(rec, l, at, b);
        if (cbp & cbp_bit(b)) {
            int16_t* block = coef + BLOCK_SIZE * b;
            k.dct.idct_8x8(block);
            k.diff.add_pred_8x8(p, r, stride_of(l, b), block);
        } else {
            copy_rows<BLOCK_WIDTH, BLOCK_WIDTH>(p, r, stride_of(l, b));
        }
    }
}

namespace {

void start_slice(SyntaxContext* c, int row, int q_cur) {
    BitWriter* w = c->w;
    // Up to 2800 lines the start code carries the whole row (0x101 .. 0x1AF); taller MPEG-2
    // pictures carry its low 7 bits there and the rest in slice_vertical_position_extension.
    const bool extension =
        !c->s.mpeg1_syntax && c->s.vertical_size > MAX_HEIGHT_WITHOUT_SLICE_EXTENSION;
    put_start_code(w, SLICE_START_CODE_FIRST + static_cast<uint32_t>(extension ? row & 0x7F : row));
    if (extension) put_bits(w, static_cast<uint32_t>(row >> 7), 3);
    put_bits(w, static_cast<uint32_t>(quantiser_scale_code(q_cur, c->p.q_scale_type)), 5);
    put_bits(w, 0, 1);  // extra_bit_slice
    c->slice = SliceState{};
}

}  // namespace

// A B-picture macroblock with no coefficients inside its row is skipped when a decoder would
// rebuild the same prediction from the previous macroblock's type and the vector predictors.
bool can_skip(const SliceState& slice, const MacroblockInfo& mb, const MacroblockInfo& prev) {
    constexpr uint32_t directions = MB_FORWARD | MB_BACKWARD;
    if ((mb.mode & directions) != (prev.mode & directions) || (prev.mode & MB_INTRA)) return false;
    // A skipped macroblock repeats the previous one's motion type too.
    if (mb.field_motion || prev.field_motion) return false;
    if ((mb.mode & MB_FORWARD) && !(mb.forward_mv == slice.mv_predictor[0])) return false;
    if ((mb.mode & MB_BACKWARD) && !(mb.backward_mv == slice.mv_predictor[1])) return false;
    return true;
}

namespace {

void write_vector(BitWriter* w, MotionVector v, MotionVector* predictor, const int32_t* f_code) {
    put_motion_component(w, v.x - predictor->x, f_code[0]);
    put_motion_component(w, v.y - predictor->y, f_code[1]);
    *predictor = v;
}

// The two field vectors of direction s with their field selects; a field vector's vertical
// component is predicted by half the frame-unit predictor, which keeps it doubled.
void write_field_vectors(BitWriter* w, const MacroblockInfo& mb, int s, SliceState* slice,
                         const int32_t* f_code) {
    MotionVector* predictors[2] = {&slice->mv_predictor[s], &slice->field_predictor[s]};
    for (int r = 0; r < 2; ++r) {
        const MotionVector v = mb.field_mv[s][r];
        put_bits(w, static_cast<uint32_t>(mb.field_select[s][r]), 1);
        put_motion_component(w, v.x - predictors[r]->x, f_code[0]);
        put_motion_component(w, v.y - (predictors[r]->y >> 1), f_code[1]);
        *predictors[r] = MotionVector{v.x, v.y * 2};
    }
}

void write_direction(BitWriter* w, const MacroblockInfo& mb, int s, SliceState* slice,
                     const int32_t* f_code) {
    if (mb.field_motion) {
        write_field_vectors(w, mb, s, slice, f_code);
        return;
    }
    write_vector(w, s ? mb.backward_mv : mb.forward_mv, &slice->mv_predictor[s], f_code);
    slice->field_predictor[s] = slice->mv_predictor[s];
}

// `coded`, where given, holds each coded non-intra block's scan mask (see rd_quantise_block).
void write_macroblock(SyntaxContext* c, const MacroblockInfo& mb, int increment, int* q_cur,
                      const int16_t* levels, const uint64_t* coded = nullptr) {
    BitWriter* w = c->w;
    SliceState& slice = c->slice;
    const uint32_t mode = mb.mode;
    const int cbp = mb.coded_block_pattern;
    put_address_increment(w, increment);
    put_macroblock_type(w, c->p.picture_coding_type, mode);
    if (!c->p.frame_pred_frame_dct)
        put_frame_macroblock_modes(
            w, mode, mb.field_motion ? FRAME_MOTION_FIELD : FRAME_MOTION_FRAME, mb.dct_type);
    if (mode & MB_QUANT) {
        put_bits(w, static_cast<uint32_t>(quantiser_scale_code(mb.quantiser, c->p.q_scale_type)),
                 5);
        *q_cur = mb.quantiser;
    }
    if (mode & MB_FORWARD) write_direction(w, mb, 0, &slice, c->p.f_code[0]);
    if (mode & MB_BACKWARD) write_direction(w, mb, 1, &slice, c->p.f_code[1]);
    if (mode & MB_PATTERN) put_coded_block_pattern(w, cbp);
    const int mpeg1_syntax = c->s.mpeg1_syntax;
    if (mode & MB_INTRA) {
        for (int b = 0; b < BLOCKS; ++b) {
            put_intra_block(w, levels + BLOCK_SIZE * b, b < LUMA_BLOCKS ? 0 : b - 3,
                            slice.dc_predictor, mpeg1_syntax, c->scan);
        }
        slice.mv_predictor[0] = slice.mv_predictor[1] = MotionVector{};
        slice.field_predictor[0] = slice.field_predictor[1] = MotionVector{};
        return;
    }
    for (int b = 0; b < BLOCKS; ++b) {
        if (!(cbp & cbp_bit(b))) continue;
        if (coded)
            put_non_intra_block(w, levels + BLOCK_SIZE * b, coded[b], mpeg1_syntax, c->scan);
        else
            put_non_intra_block(w, levels + BLOCK_SIZE * b, mpeg1_syntax, c->scan);
    }
    slice.dc_predictor[0] = slice.dc_predictor[1] = slice.dc_predictor[2] = 0;
}

// Where rate control times a picture from: the end of its picture start code, which begins at
// the next byte boundary.
uint64_t picture_start_code_end(const BitWriter* w) {
    return (bit_position(w) + 7) / 8 * 8 + PICTURE_START_CODE_BITS;
}

// The zero words rate control asks for, between two byte alignments.
void write_stuffing(BitWriter* w, const Stuffing& stuffing) {
    if (!stuffing.owed) return;
    byte_align(w);
    for (int64_t i = 0; i < stuffing.words; ++i) put_bits(w, 0, STUFFING_WORD_BITS);
    byte_align(w);
}

}  // namespace

void reconstruct_non_intra_macroblock(const KernelTable& k, const QuantTables* quant, int width,
                                      const PlaneSet& prediction, const PlaneSet& reconstruction,
                                      int x, int y, const int16_t* levels, int16_t* coef, int q,
                                      int cbp) {
    const BlockLayout layout = block_layout(width);
    reconstruct_inter_macroblock(k, quant, layout, prediction, reconstruction,
                                 macroblock_origin(layout, x, y), levels, coef, q, cbp);
}

namespace {

// A trial of a mode weighs its levels the cheap way: the mode the trials choose measured alike
// with the path search's levels, in less time.
RdQuantiser rd_quantiser(const PictureContext& c, int q, bool trial = false) {
    return {c.pc.quant,
            c.scan,
            c.k.mask.nonzero_mask_8x8,
            c.pc.s.mpeg1_syntax,
            q,
            rd_lambda(q),
            trial ? RdEffort::LOWER_AND_TRIM : c.rd_effort,
            c.k.quant.lower_non_intra};
}

// Blocks without residual come in runs (still or flat areas): where the limit admits no others,
// they are looked for at a row's start (no `previous`) and after a macroblock that coded none,
// which spares the search of their SADs where there are none.
int zero_blocks_of(const PictureContext& c, MacroblockOrigin at, const MacroblockInfo* previous,
                   int q) {
    const int limit = zero_block_limit(c.zero_block_weight, q);
    if (limit == EXACT_ZERO_LIMIT && previous && previous->coded_block_pattern != 0) return 0;
    const MacroblockBlocks blocks{at.luma, at.chroma, c.layout.luma_stride, c.layout.chroma_stride};
    return zero_block_pattern(c.k.match, c.pc.current, c.pc.prediction, blocks, limit);
}

// Transform, quantisation and (for reference pictures and observed B pictures) reconstruction
// of one macroblock at quantiser *q, which the quantisers may raise; returns the coded block
// pattern. Intra macroblocks code all six blocks. A trial of a mode transforms every block, keeps
// intra levels plain and reconstructs nothing: the coefficients stay for its squared error.
// Where the rate-distortion choice leaves the non-intra blocks' scan masks, *coded points to
// them (in `masks`), for the writer not to find them again; else it stays null.
inline int code_blocks(const PictureContext& c, const MacroblockPlace& place, int* q, bool trial,
                       uint64_t* masks, const uint64_t** coded) {
    MacroblockInfo& mb = place.row_info[place.col];
    const MacroblockOrigin at = place.at;
    const PictureCoding& pc = c.pc;
    const bool reconstruct = c.reconstruct && !trial;
    const int zero_block_weight = trial ? 0 : c.zero_block_weight;
    const KernelTable& k = c.k;
    int16_t* levels = pc.levels;
    int16_t* coef = pc.coef;
    const bool intra = (mb.mode & MB_INTRA) != 0;
    // The DCT choice leaves the luminance coefficients of the layout it chose.
    mb.dct_type = c.field_dct ? choose_dct_type(k, pc.current.y + at.luma,
                                                intra ? nullptr : pc.prediction.y + at.luma,
                                                c.layout.luma_stride, coef)
                              : DCT_TYPE_FRAME;
    const int first = c.field_dct ? LUMA_BLOCKS : 0;
    const BlockLayout& layout = layout_of(c, mb);
    if (intra) {
        transform_intra_macroblock(k, layout, pc.current, at, coef, first);
        k.quant.quantise_intra(pc.quant, coef, levels, c.dc_precision, q);
        if (c.prune) prune_high_frequencies(levels, *q, 1, INTRA_CBP);
        if (c.rd_quantise && !trial)
            rd_quantise_macroblock(rd_quantiser(c, *q), coef, levels, true, INTRA_CBP);
        if (reconstruct) {
            k.quant.dequantise_intra(pc.quant, levels, coef, c.dc_precision, *q);
            reconstruct_intra_macroblock(k, layout, pc.reconstruction, at, coef);
        }
        return INTRA_CBP;
    }
    const MacroblockInfo* previous = place.col > 0 ? &place.row_info[place.col - 1] : nullptr;
    // With the luminance transformed already, only the chrominance's bound serves.
    constexpr int CHROMA_BITS = cbp_bit(LUMA_BLOCKS) | cbp_bit(LUMA_BLOCKS + 1);
    const int zero = (zero_block_weight ? zero_blocks_of(c, at, previous, *q) : 0) &
                     (c.field_dct ? CHROMA_BITS : INTRA_CBP);
    int cbp = 0;
    if (zero != INTRA_CBP) {
        transform_inter_macroblock(k, layout, pc.current, pc.prediction, at, coef, zero, first);
        cbp = k.quant.quantise_non_intra(pc.quant, coef, levels, q);
    }
    if (cbp && c.prune) cbp = prune_high_frequencies(levels, *q, 0, cbp);
    if (cbp && c.rd_quantise) {
        cbp = rd_quantise_macroblock(rd_quantiser(c, *q, trial), coef, levels, false, cbp, masks);
        *coded = masks;
    }
    if (cbp) mb.mode |= MB_PATTERN;
    if (reconstruct) {
        reconstruct_inter_macroblock(k, pc.quant, layout, pc.prediction, pc.reconstruction, at,
                                     levels, coef, *q, cbp);
    }
    return cbp;
}

// What follows a macroblock's levels: rate control's count, its quantiser and pattern, then
// skipped or written.
void finish_macroblock(const PictureContext& c, SyntaxContext* syntax, const MacroblockPlace& at,
                       int q, int cbp, const uint64_t* coded, int* increment, int* q_cur) {
    const PictureCoding& pc = c.pc;
    MacroblockInfo& mb = at.row_info[at.col];
    mb.quantiser = q;
    rc_macroblock_done(pc.rc, q);
    mb.coded_block_pattern = cbp;
    if (cbp && q != *q_cur) mb.mode |= MB_QUANT;

    const bool b_picture = pc.p.picture_coding_type == PICTURE_B;
    const bool written = at.col == 0 || at.col == pc.s.mb_width - 1 || cbp != 0 || !b_picture;
    if (!written && can_skip(syntax->slice, mb, at.row_info[at.col - 1])) {
        mb.skipped = 1;
        ++*increment;
        return;
    }
    write_macroblock(syntax, mb, *increment, q_cur, pc.levels, coded);
    *increment = 1;
    mb.skipped = 0;
}

}  // namespace

// One macroblock at quantiser q: transform, quantisation, reconstruction, then skipped or
// written; with no_coefficients (a skip-mode picture) none of the first three. A trial codes as
// code_blocks says.
void code_at_quantiser(const PictureContext& c, SyntaxContext* syntax, const MacroblockPlace& at,
                       int q, bool no_coefficients, bool trial, int* increment, int* q_cur) {
    uint64_t masks[BLOCKS];
    const uint64_t* coded = nullptr;
    const int cbp = no_coefficients ? 0 : code_blocks(c, at, &q, trial, masks, &coded);
    finish_macroblock(c, syntax, at, q, cbp, coded, increment, q_cur);
}

namespace {

// One macroblock as the picture codes it: rate control's quantiser, then transform,
// quantisation, reconstruction, skipped or written; with the mode decision after its trials.
void code_normally(const PictureContext& c, SyntaxContext* syntax, const MacroblockPlace& at,
                   int* increment, int* q_cur) {
    const PictureCoding& pc = c.pc;
    // A skip-mode picture codes no coefficients, so its quantiser stays the slice's.
    if (pc.p.skip_picture) {
        code_at_quantiser(c, syntax, at, *q_cur, true, false, increment, q_cur);
        return;
    }
    const int q = rc_macroblock_quantiser(pc.rc, pc.s, bit_position(pc.w),
                                          at.row_info[at.col].activity, at.n);
    if (c.mode_decision)
        code_decided(c, syntax, at, q, increment, q_cur);
    else
        code_at_quantiser(c, syntax, at, q, false, false, increment, q_cur);
}

void copy_macroblock(const PlaneSet& from, const PlaneSet& to, const BlockLayout& l,
                     MacroblockOrigin at) {
    copy_rows<MB_SIZE, MB_SIZE>(from.y + at.luma, to.y + at.luma, l.luma_stride);
    copy_rows<BLOCK_WIDTH, BLOCK_WIDTH>(from.cb + at.chroma, to.cb + at.chroma, l.chroma_stride);
    copy_rows<BLOCK_WIDTH, BLOCK_WIDTH>(from.cr + at.chroma, to.cr + at.chroma, l.chroma_stride);
}

// Intra macroblock of DC levels only: the true DC while the budget allows it, else each DC
// equal to its predictor, which costs LEAST_INTRA_MACROBLOCK_BITS of the guard exactly.
void code_intra_cheaply(const PictureContext& c, SyntaxContext* syntax, MacroblockInfo& mb,
                        MacroblockOrigin at, double reserve, double limit, int q_cur) {
    const PictureCoding& pc = c.pc;
    int16_t* levels = pc.levels;
    transform_intra_macroblock(c.k, c.layout, pc.current, at, pc.coef);
    int q = q_cur;
    c.k.quant.quantise_intra(pc.quant, pc.coef, levels, c.dc_precision, &q);
    for (int b = 0; b < BLOCKS; ++b)
        std::memset(levels + BLOCK_SIZE * b + 1, 0, 2 * (BLOCK_SIZE - 1));
    mb.mode = MB_INTRA;
    mb.dct_type = 0;
    mb.field_motion = 0;
    mb.quantiser = q_cur;
    mb.coded_block_pattern = INTRA_CBP;
    mb.skipped = 0;
    const CoderSnapshot before = take_snapshot(pc, *syntax, mb, 1, q_cur);
    int unused_q = q_cur;
    write_macroblock(syntax, mb, 1, &unused_q, levels);
    if (static_cast<double>(bit_position(pc.w)) + reserve > limit) {
        int increment = 1;
        restore_snapshot(pc, syntax, mb, before, &increment, &unused_q);
        for (int b = 0; b < BLOCKS; ++b)
            levels[BLOCK_SIZE * b] =
                static_cast<int16_t>(syntax->slice.dc_predictor[b < LUMA_BLOCKS ? 0 : b - 3]);
        write_macroblock(syntax, mb, 1, &unused_q, levels);
    }
    if (c.reconstruct) {
        c.k.quant.dequantise_intra(pc.quant, levels, pc.coef, c.dc_precision, q_cur);
        reconstruct_intra_macroblock(c.k, c.layout, pc.reconstruction, at, pc.coef);
    }
}

// Predicted macroblock with a zero vector and no coefficients: forward in P pictures (where a
// skipped macroblock means exactly that), backward in B pictures (skipped while the previous
// macroblock was the same); only the first and last of a row are coded.
void code_predicted_cheaply(const PictureContext& c, SyntaxContext* syntax,
                            const MacroblockPlace& at, int* increment, int q_cur) {
    const PictureCoding& pc = c.pc;
    MacroblockInfo& mb = at.row_info[at.col];
    const bool p_picture = pc.p.picture_coding_type == PICTURE_P;
    mb.mode = p_picture ? MB_FORWARD : MB_BACKWARD;
    mb.forward_mv = MotionVector{};
    mb.backward_mv = MotionVector{};
    mb.dct_type = 0;
    mb.field_motion = 0;
    mb.quantiser = q_cur;
    mb.coded_block_pattern = 0;
    if (c.reconstruct) {
        copy_macroblock(p_picture ? pc.forward_reference : pc.backward_reference, pc.reconstruction,
                        c.layout, at.at);
    }
    const bool edge = at.col == 0 || at.col == pc.s.mb_width - 1;
    if (!edge && (p_picture || can_skip(syntax->slice, mb, at.row_info[at.col - 1]))) {
        mb.skipped = 1;
        ++*increment;
        // A decoder resets these at a skipped macroblock of a P picture.
        if (p_picture) syntax->slice.mv_predictor[0] = syntax->slice.field_predictor[0] = {};
        SliceState& slice = syntax->slice;
        slice.dc_predictor[0] = slice.dc_predictor[1] = slice.dc_predictor[2] = 0;
        return;
    }
    int unused_q = q_cur;
    write_macroblock(syntax, mb, *increment, &unused_q, pc.levels);
    *increment = 1;
    mb.skipped = 0;
}

void code_cheaply(const PictureContext& c, SyntaxContext* syntax, const MacroblockPlace& at,
                  double reserve, double limit, int* increment, int q_cur) {
    if (c.pc.p.picture_coding_type == PICTURE_I)
        code_intra_cheaply(c, syntax, at.row_info[at.col], at.at, reserve, limit, q_cur);
    else
        code_predicted_cheaply(c, syntax, at, increment, q_cur);
    rc_macroblock_done(c.pc.rc, q_cur);
}

// The decoder-buffer guard of the picture. After every macroblock the bits spent plus the least
// the rest of the picture can cost must stay within rate control's limit; a macroblock that
// breaks it is taken back, and it and the rest are coded as cheaply as the syntax allows. In
// streams that never come near the limit nothing here changes a bit.
struct BufferGuard {
    double limit;
    // More than any macroblock's coding plus the least the rest of the picture needs after it.
    double far_bits;
    int f_code;
    bool emergency = false;
};

// One slice: its header, then every macroblock of the row, coded or skipped.
void code_row(const PictureContext& c, SyntaxContext* syntax, BufferGuard* guard, int row,
              int* q_cur) {
    const PictureCoding& pc = c.pc;
    const int mb_width = pc.s.mb_width;
    const int type = pc.p.picture_coding_type;
    start_slice(syntax, row, *q_cur);
    int increment = 1;
    MacroblockInfo* row_info = pc.mb_info + static_cast<ptrdiff_t>(row) * mb_width;
    for (int col = 0; col < mb_width; ++col) {
        const MacroblockPlace at{row_info, col, row * mb_width + col,
                                 macroblock_origin(c.layout, MB_SIZE * col, MB_SIZE * row)};
        MacroblockInfo& mb = row_info[col];
        // Far from the limit no macroblock can reach it: no check, nothing to take back.
        if (!guard->emergency &&
            static_cast<double>(bit_position(pc.w)) + guard->far_bits <= guard->limit) {
            code_normally(c, syntax, at, &increment, q_cur);
            continue;
        }
        const double reserve = least_remaining_bits(pc.s, type, at.n, guard->f_code);
        const CoderSnapshot before = take_snapshot(pc, *syntax, mb, increment, *q_cur);
        if (guard->emergency) {
            pc.rc->activity_sum += mb.activity;  // as the compatible path counts it
        } else {
            code_normally(c, syntax, at, &increment, q_cur);
            if (static_cast<double>(bit_position(pc.w)) + reserve <= guard->limit) continue;
            restore_snapshot(pc, syntax, mb, before, &increment, q_cur);
            guard->emergency = true;
            pc.rc->emergency = 1;
        }
        code_cheaply(c, syntax, at, reserve, guard->limit, &increment, *q_cur);
    }
}

}  // namespace

void code_picture(const PictureCoding& pc) {
    const SequenceParameters& s = pc.s;
    const PictureParameters& p = pc.p;
    BitWriter* w = pc.w;
    RateControlState* rc = pc.rc;
    const PictureContext c{pc,
                           pc.kernels,
                           block_layout(s.coded_width),
                           // Pruning above q 24 cost 0.7-2.1 dB where measured; the buffer
                           // guard, not pruning, keeps the buffer, so enhanced coding keeps
                           // every coefficient.
                           !s.qdvd_mode && !s.enhanced,
                           pc.reconstruction.y != nullptr,
                           p.intra_dc_precision,
                           s.enhanced != 0,
                           pc.rd_trellis ? RdEffort::TRELLIS : RdEffort::LOWER_AND_TRIM,
                           p.alternate_scan ? ALTERNATE_SCAN : ZIGZAG_SCAN,
                           s.enhanced ? smallest_weight(pc.quant->non_intra_matrix) : 0,
                           pc.rd_mode_decision != 0 && p.picture_coding_type != PICTURE_I,
                           {pc.forward_planes, pc.backward_planes},
                           s.interlaced != 0 && !p.frame_pred_frame_dct,
                           field_block_layout(s.coded_width)};

    rc_start_picture(rc, s, p, bit_position(w), pc.current.y, pc.mb_info,
                     c.k.variance.min_variance_16x16);
    const int vbv_delay = rc_picture_header(rc, s, picture_start_code_end(w), pc.picture_index);
    write_picture_header(w, s, p, vbv_delay);
    if (p.picture_coding_type == PICTURE_I && s.scan_info_user_data) write_scan_info_user_data(w);
    int q_cur = rc_initial_quantiser(rc);
    SyntaxContext syntax{w, s, p, {c.scan, c.k.mask.nonzero_mask_8x8}, {}};
    const int type = p.picture_coding_type;
    const int f_code = emergency_f_code(p);
    BufferGuard guard{rc->picture_limit,
                      MACROBLOCK_MAX_BITS + least_remaining_bits(s, type, -1, f_code) +
                          least_remaining_bits(s, type, 0, f_code),
                      f_code};
    for (int row = 0; row < s.mb_height; ++row) code_row(c, &syntax, &guard, row, &q_cur);
    const uint64_t body_end = bit_position(w);
    write_stuffing(w, rc_stuffing(rc, body_end));
    rc_end_picture(rc, s, p, bit_position(w), bit_position(w) - body_end);
}

}  // namespace qv
