// Picture coder: slices and macroblocks, with transform, quantisation, syntax and reconstruction.
#include "engine/bitstream/picture_coder.h"

#include <cstddef>
#include <cstring>

#include "engine/bitstream/headers.h"
#include "engine/bitstream/macroblock_writer.h"
#include "engine/bitstream/scan.h"
#include "engine/core/context.h"
#include "engine/core/kernel_table.h"
#include "engine/ratecontrol/buffer_guard.h"
#include "engine/ratecontrol/rate_control.h"

namespace {

constexpr uint32_t SLICE_START_CODE_FIRST = 0x00000101;
constexpr int INTRA_CBP = 63;
// Beyond this many lines the slice start code needs slice_vertical_position_extension.
constexpr int MAX_HEIGHT_WITHOUT_SLICE_EXTENSION = 2800;
constexpr int BLOCKS = 6;
constexpr int LUMA_BLOCKS = 4;
constexpr int BLOCK_SIZE = 64;
constexpr int BLOCK_WIDTH = 8;
constexpr int MB_SIZE = 16;
// Above the largest coded macroblock: six blocks of 64 escape-coded levels (at most 28 bits each),
// DC and end-of-block codes, type, quantiser, four motion components and address escapes.
constexpr double MACROBLOCK_MAX_BITS = 16384;

constexpr int cbp_bit(int block) {
    return 1 << (BLOCKS - 1 - block);
}

// Where the blocks of a macroblock lie in every plane set of a picture: the macroblock's luma
// and chroma offsets plus fixed offsets of Y0..Y3, so no block pointer is formed from scratch.
struct BlockLayout {
    ptrdiff_t luma[LUMA_BLOCKS];
    int luma_stride;
    int chroma_stride;
};

BlockLayout block_layout(int width) {
    const ptrdiff_t down = static_cast<ptrdiff_t>(BLOCK_WIDTH) * width;
    return {{0, BLOCK_WIDTH, down, down + BLOCK_WIDTH}, width, width / 2};
}

struct MacroblockOrigin {
    ptrdiff_t luma;
    ptrdiff_t chroma;
};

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

void transform_intra_macroblock(const KernelTable& k, const BlockLayout& l, const PlaneSet& cur,
                                MacroblockOrigin at, int16_t* coef) {
#pragma GCC unroll 6
    for (int b = 0; b < BLOCKS; ++b) {
        int16_t* block = coef + BLOCK_SIZE * b;
        k.sub_intra_8x8(nullptr, block_at(cur, l, at, b), stride_of(l, b), block);
        k.fdct_8x8(block);
    }
}

void transform_inter_macroblock(const KernelTable& k, const BlockLayout& l, const PlaneSet& cur,
                                const PlaneSet& pred, MacroblockOrigin at, int16_t* coef) {
#pragma GCC unroll 6
    for (int b = 0; b < BLOCKS; ++b) {
        int16_t* block = coef + BLOCK_SIZE * b;
        k.sub_pred_8x8(block_at(pred, l, at, b), block_at(cur, l, at, b), stride_of(l, b), block);
        k.fdct_8x8(block);
    }
}

void reconstruct_intra_macroblock(const KernelTable& k, const BlockLayout& l, const PlaneSet& rec,
                                  MacroblockOrigin at, int16_t* coef) {
#pragma GCC unroll 6
    for (int b = 0; b < BLOCKS; ++b) {
        int16_t* block = coef + BLOCK_SIZE * b;
        k.idct_8x8(block);
        k.add_intra_8x8(nullptr, block_at(rec, l, at, b), stride_of(l, b), block);
    }
}

// Uncoded blocks need no inverse steps: a decoder leaves their coefficients at zero (no mismatch
// control), every inverse transform variant maps zero to zero and prediction plus zero is the
// prediction. Coded blocks always take the full path, even when all their levels are zero,
// since MPEG-2 mismatch control then makes the last coefficient non-zero.
void reconstruct_inter_macroblock(const KernelTable& k, const QuantTables* quant,
                                  const BlockLayout& l, const PlaneSet& pred, const PlaneSet& rec,
                                  MacroblockOrigin at, const int16_t* levels, int16_t* coef, int q,
                                  int cbp) {
    if (cbp == 0) {
        copy_rows<MB_SIZE, MB_SIZE>(pred.y + at.luma, rec.y + at.luma, l.luma_stride);
        copy_rows<BLOCK_WIDTH, BLOCK_WIDTH>(pred.cb + at.chroma, rec.cb + at.chroma,
                                            l.chroma_stride);
        copy_rows<BLOCK_WIDTH, BLOCK_WIDTH>(pred.cr + at.chroma, rec.cr + at.chroma,
                                            l.chroma_stride);
        return;
    }
    k.dequantise_non_intra(quant, levels, coef, q, cbp);
#pragma GCC unroll 6
    for (int b = 0; b < BLOCKS; ++b) {
        const uint8_t* p = block_at(pred, l, at, b);
        uint8_t* r = block_at(rec, l, at, b);
        if (cbp & cbp_bit(b)) {
            int16_t* block = coef + BLOCK_SIZE * b;
            k.idct_8x8(block);
            k.add_pred_8x8(p, r, stride_of(l, b), block);
        } else {
            copy_rows<BLOCK_WIDTH, BLOCK_WIDTH>(p, r, stride_of(l, b));
        }
    }
}

void start_slice(EncoderContext* c, int row, int q_cur) {
    BitWriter* w = &c->bit_writer;
    // Up to 2800 lines the start code carries the whole row (0x101 .. 0x1AF); taller MPEG-2
    // pictures carry its low 7 bits there and the rest in slice_vertical_position_extension.
    const bool extension =
        !c->mpeg1_syntax && c->vertical_size > MAX_HEIGHT_WITHOUT_SLICE_EXTENSION;
    put_start_code(w, SLICE_START_CODE_FIRST + static_cast<uint32_t>(extension ? row & 0x7F : row));
    if (extension) put_bits(w, static_cast<uint32_t>(row >> 7), 3);
    put_bits(w, static_cast<uint32_t>(q_cur / 2), 5);  // quantiser_scale_code
    put_bits(w, 0, 1);                                 // extra_bit_slice
    c->dc_predictor[0] = c->dc_predictor[1] = c->dc_predictor[2] = 0;
    c->mv_predictor[0] = c->mv_predictor[1] = MotionVector{};
}

// A B-picture macroblock with no coefficients inside its row is skipped when a decoder would
// rebuild the same prediction from the previous macroblock's type and the vector predictors.
bool can_skip(const EncoderContext* c, const MacroblockInfo& mb, const MacroblockInfo& prev) {
    constexpr uint32_t directions = MB_FORWARD | MB_BACKWARD;
    if ((mb.mode & directions) != (prev.mode & directions) || (prev.mode & MB_INTRA)) return false;
    if ((mb.mode & MB_FORWARD) && !(mb.forward_mv == c->mv_predictor[0])) return false;
    if ((mb.mode & MB_BACKWARD) && !(mb.backward_mv == c->mv_predictor[1])) return false;
    return true;
}

void write_macroblock(EncoderContext* c, MacroblockInfo& mb, int increment, int* q_cur,
                      const int16_t* levels, const uint8_t* scan) {
    BitWriter* w = &c->bit_writer;
    const uint32_t mode = mb.mode;
    const int cbp = mb.coded_block_pattern;
    put_address_increment(w, increment);
    put_macroblock_type(w, c->picture_coding_type, mode);
    if (mode & MB_QUANT) {
        put_bits(w, static_cast<uint32_t>(mb.quantiser / 2), 5);  // quantiser_scale_code
        *q_cur = mb.quantiser;
    }
    if (mode & MB_FORWARD) {
        put_motion_component(w, mb.forward_mv.x - c->mv_predictor[0].x, c->f_code[0][0]);
        put_motion_component(w, mb.forward_mv.y - c->mv_predictor[0].y, c->f_code[0][1]);
        c->mv_predictor[0] = mb.forward_mv;
    }
    if (mode & MB_BACKWARD) {
        put_motion_component(w, mb.backward_mv.x - c->mv_predictor[1].x, c->f_code[1][0]);
        put_motion_component(w, mb.backward_mv.y - c->mv_predictor[1].y, c->f_code[1][1]);
        c->mv_predictor[1] = mb.backward_mv;
    }
    if (mode & MB_PATTERN) put_coded_block_pattern(w, cbp);
    const int mpeg1_syntax = c->mpeg1_syntax;
    if (mode & MB_INTRA) {
        for (int b = 0; b < BLOCKS; ++b) {
            put_intra_block(w, levels + BLOCK_SIZE * b, b < LUMA_BLOCKS ? 0 : b - 3,
                            c->dc_predictor, mpeg1_syntax, scan);
        }
        c->mv_predictor[0] = c->mv_predictor[1] = MotionVector{};
        return;
    }
    for (int b = 0; b < BLOCKS; ++b) {
        if (cbp & cbp_bit(b)) put_non_intra_block(w, levels + BLOCK_SIZE * b, mpeg1_syntax, scan);
    }
    c->dc_predictor[0] = c->dc_predictor[1] = c->dc_predictor[2] = 0;
}

// What a macroblock's coding changes outside the bit writer's bytes, to take it back.
struct CoderSnapshot {
    BitWriter writer;
    int32_t dc_predictor[3];
    MotionVector mv_predictor[2];
    int32_t last_quantiser, quantiser_sum;
    uint32_t mode;
    int increment, q_cur;
};

CoderSnapshot take_snapshot(const EncoderContext* c, const MacroblockInfo& mb, int increment,
                            int q_cur) {
    return {c->bit_writer,
            {c->dc_predictor[0], c->dc_predictor[1], c->dc_predictor[2]},
            {c->mv_predictor[0], c->mv_predictor[1]},
            c->rc.last_quantiser,
            c->rc.quantiser_sum,
            mb.mode,
            increment,
            q_cur};
}

void restore_snapshot(EncoderContext* c, MacroblockInfo& mb, const CoderSnapshot& s, int* increment,
                      int* q_cur) {
    c->bit_writer = s.writer;
    std::memcpy(c->dc_predictor, s.dc_predictor, sizeof s.dc_predictor);
    c->mv_predictor[0] = s.mv_predictor[0];
    c->mv_predictor[1] = s.mv_predictor[1];
    c->rc.last_quantiser = s.last_quantiser;
    c->rc.quantiser_sum = s.quantiser_sum;
    mb.mode = s.mode;
    *increment = s.increment;
    *q_cur = s.q_cur;
}

// The picture-wide pieces the coding of a macroblock works with.
struct MacroblockCoder {
    EncoderContext* c;
    const KernelTable& k;
    const BlockLayout& layout;
    const QuantTables* quant;
    const PlaneSet& rec_planes;
    bool reconstruct;
    bool prune;
    bool b_picture;
    bool skip_picture;
    int16_t* levels;
    int16_t* coef;
    const uint8_t* scan;
};

void copy_macroblock(const PlaneSet& from, const PlaneSet& to, const BlockLayout& l,
                     MacroblockOrigin at) {
    copy_rows<MB_SIZE, MB_SIZE>(from.y + at.luma, to.y + at.luma, l.luma_stride);
    copy_rows<BLOCK_WIDTH, BLOCK_WIDTH>(from.cb + at.chroma, to.cb + at.chroma, l.chroma_stride);
    copy_rows<BLOCK_WIDTH, BLOCK_WIDTH>(from.cr + at.chroma, to.cr + at.chroma, l.chroma_stride);
}

// Intra macroblock of DC levels only: the true DC while the budget allows it, else each DC
// equal to its predictor, which costs LEAST_INTRA_MACROBLOCK_BITS of the guard exactly.
void code_intra_cheaply(const MacroblockCoder& e, MacroblockInfo& mb, MacroblockOrigin at,
                        double reserve, double limit, int q_cur) {
    EncoderContext* c = e.c;
    transform_intra_macroblock(e.k, e.layout, c->frames.current, at, e.coef);
    int q = q_cur;
    e.k.quantise_intra(e.quant, e.coef, e.levels, c->intra_dc_precision, &q);
    for (int b = 0; b < BLOCKS; ++b)
        std::memset(e.levels + BLOCK_SIZE * b + 1, 0, 2 * (BLOCK_SIZE - 1));
    mb.mode = MB_INTRA;
    mb.quantiser = q_cur;
    mb.coded_block_pattern = INTRA_CBP;
    mb.skipped = 0;
    const CoderSnapshot before = take_snapshot(c, mb, 1, q_cur);
    int unused_q = q_cur;
    write_macroblock(c, mb, 1, &unused_q, e.levels, e.scan);
    if (static_cast<double>(bit_position(&c->bit_writer)) + reserve > limit) {
        int increment = 1;
        restore_snapshot(c, mb, before, &increment, &unused_q);
        for (int b = 0; b < BLOCKS; ++b)
            e.levels[BLOCK_SIZE * b] =
                static_cast<int16_t>(c->dc_predictor[b < LUMA_BLOCKS ? 0 : b - 3]);
        write_macroblock(c, mb, 1, &unused_q, e.levels, e.scan);
    }
    if (e.reconstruct) {
        e.k.dequantise_intra(e.quant, e.levels, e.coef, c->intra_dc_precision, q_cur);
        reconstruct_intra_macroblock(e.k, e.layout, e.rec_planes, at, e.coef);
    }
}

// Predicted macroblock with a zero vector and no coefficients: forward in P pictures (where a
// skipped macroblock means exactly that), backward in B pictures (skipped while the previous
// macroblock was the same); only the first and last of a row are coded.
void code_predicted_cheaply(const MacroblockCoder& e, MacroblockInfo& mb,
                            const MacroblockInfo* row_info, int col, MacroblockOrigin at,
                            int* increment, int q_cur) {
    EncoderContext* c = e.c;
    const bool p_picture = c->picture_coding_type == PICTURE_P;
    mb.mode = p_picture ? MB_FORWARD : MB_BACKWARD;
    mb.forward_mv = MotionVector{};
    mb.backward_mv = MotionVector{};
    mb.quantiser = q_cur;
    mb.coded_block_pattern = 0;
    if (e.reconstruct) {
        const FrameStore& fs = c->frames;
        copy_macroblock(p_picture ? fs.older_reference : fs.newer_reference, e.rec_planes, e.layout,
                        at);
    }
    const bool edge = col == 0 || col == c->mb_width - 1;
    if (!edge && (p_picture || can_skip(c, mb, row_info[col - 1]))) {
        mb.skipped = 1;
        ++*increment;
        // A decoder resets these at a skipped macroblock of a P picture.
        if (p_picture) c->mv_predictor[0] = MotionVector{};
        c->dc_predictor[0] = c->dc_predictor[1] = c->dc_predictor[2] = 0;
        return;
    }
    int unused_q = q_cur;
    write_macroblock(c, mb, *increment, &unused_q, e.levels, e.scan);
    *increment = 1;
    mb.skipped = 0;
}

// The stated coding of one macroblock: transform, quantise, reconstruct, skip or write.
void code_normally(const MacroblockCoder& e, MacroblockInfo& mb, const MacroblockInfo* row_info,
                   int col, int n, MacroblockOrigin at, int* increment, int* q_cur) {
    int q = *q_cur;
    int cbp = 0;
    if (e.skip_picture) {
        mb.quantiser = q;
        rc_macroblock_done(e.c, q);
    } else {
        q = rc_macroblock_quantiser(e.c, n);
        if (mb.mode & MB_INTRA) {
            transform_intra_macroblock(e.k, e.layout, e.c->frames.current, at, e.coef);
            e.k.quantise_intra(e.quant, e.coef, e.levels, e.c->intra_dc_precision, &q);
            if (e.prune) prune_high_frequencies(e.levels, q, 1, INTRA_CBP);
            cbp = INTRA_CBP;
            if (e.reconstruct) {
                e.k.dequantise_intra(e.quant, e.levels, e.coef, e.c->intra_dc_precision, q);
                reconstruct_intra_macroblock(e.k, e.layout, e.rec_planes, at, e.coef);
            }
        } else {
            transform_inter_macroblock(e.k, e.layout, e.c->frames.current, e.c->frames.prediction,
                                       at, e.coef);
            cbp = e.k.quantise_non_intra(e.quant, e.coef, e.levels, &q);
            if (cbp && e.prune) cbp = prune_high_frequencies(e.levels, q, 0, cbp);
            if (cbp) mb.mode |= MB_PATTERN;
            if (e.reconstruct) {
                reconstruct_inter_macroblock(e.k, e.quant, e.layout, e.c->frames.prediction,
                                             e.rec_planes, at, e.levels, e.coef, q, cbp);
            }
        }
        mb.quantiser = q;
        rc_macroblock_done(e.c, q);
    }
    mb.coded_block_pattern = cbp;
    if (cbp && q != *q_cur) mb.mode |= MB_QUANT;

    const bool coded = col == 0 || col == e.c->mb_width - 1 || cbp != 0 || !e.b_picture;
    if (!coded && can_skip(e.c, mb, row_info[col - 1])) {
        mb.skipped = 1;
        ++*increment;
    } else {
        write_macroblock(e.c, mb, *increment, q_cur, e.levels, e.scan);
        *increment = 1;
        mb.skipped = 0;
    }
}

void code_cheaply(const MacroblockCoder& e, MacroblockInfo& mb, const MacroblockInfo* row_info,
                  int col, MacroblockOrigin at, double reserve, double limit, int* increment,
                  int q_cur) {
    if (e.c->picture_coding_type == PICTURE_I)
        code_intra_cheaply(e, mb, at, reserve, limit, q_cur);
    else
        code_predicted_cheaply(e, mb, row_info, col, at, increment, q_cur);
    rc_macroblock_done(e.c, q_cur);
}

}  // namespace

void reconstruct_non_intra_macroblock(const EncoderContext* ctx, const PlaneSet& prediction,
                                      const PlaneSet& reconstruction, int x, int y,
                                      const int16_t* levels, int16_t* coef, int q, int cbp) {
    const BlockLayout layout = block_layout(ctx->coded_width);
    reconstruct_inter_macroblock(kernels, &ctx->quant, layout, prediction, reconstruction,
                                 macroblock_origin(layout, x, y), levels, coef, q, cbp);
}

void code_picture(EncoderContext* c) {
    FrameStore& fs = c->frames;
    // The slots are filled at open and stay put while a picture is coded; a local copy is not
    // reloaded after every kernel call.
    const KernelTable k = kernels;
    const BlockLayout layout = block_layout(c->coded_width);
    const bool b_picture = c->picture_coding_type == PICTURE_B;
    const bool skip_picture = c->skip_picture != 0;
    const bool prune = !c->qdvd_mode;
    const int mb_width = c->mb_width, mb_height = c->mb_height;
    // B pictures are reconstructed only for an observer; no picture predicts from them.
    const bool reconstruct = !b_picture || (c->picture_observer && !skip_picture);
    const PlaneSet& rec_planes = b_picture ? c->b_reconstruction : fs.reconstruction;
    int16_t* levels = c->block_buffer;
    int16_t* coef = c->block_buffer2;
    const QuantTables* quant = &c->quant;

    rc_start_picture(c, fs.current.y);
    write_picture_header(c);
    if (c->picture_coding_type == PICTURE_I && c->scan_info_user_data) write_scan_info_user_data(c);
    int q_cur = rc_initial_quantiser(c);
    const uint8_t* scan = c->alternate_scan ? ALTERNATE_SCAN : ZIGZAG_SCAN;

    // Emergency path: after every macroblock the bits spent plus the least the rest of the
    // picture can cost must stay within the buffer limit of rate control; a macroblock that
    // breaks it is taken back and it and the rest are coded as cheaply as the syntax allows.
    // In streams that never come near the limit nothing here changes a bit.
    const double limit = c->rc.picture_limit;
    const int type = c->picture_coding_type;
    bool emergency = false;
    // More than any macroblock's coding plus the least the rest of the picture needs after it.
    const double far_bits =
        MACROBLOCK_MAX_BITS + least_remaining_bits(c, type, -1) + least_remaining_bits(c, type, 0);
    MacroblockCoder coder{c,     k,         layout,       quant,  rec_planes, reconstruct,
                          prune, b_picture, skip_picture, levels, coef,       scan};

    for (int row = 0; row < mb_height; ++row) {
        start_slice(c, row, q_cur);
        int increment = 1;
        MacroblockInfo* row_info = c->mb_info + static_cast<ptrdiff_t>(row) * mb_width;
        for (int col = 0; col < mb_width; ++col) {
            const int n = row * mb_width + col;
            MacroblockInfo& mb = row_info[col];
            const MacroblockOrigin at = macroblock_origin(layout, MB_SIZE * col, MB_SIZE * row);
            // Far from the limit no macroblock can reach it: no check, nothing to take back.
            if (!emergency &&
                static_cast<double>(bit_position(&c->bit_writer)) + far_bits <= limit) {
                code_normally(coder, mb, row_info, col, n, at, &increment, &q_cur);
                continue;
            }
            const double reserve = least_remaining_bits(c, type, n);
            const CoderSnapshot before = take_snapshot(c, mb, increment, q_cur);
            if (emergency) {
                c->rc.activity_sum += mb.activity;  // as the stated path counts it
            } else {
                code_normally(coder, mb, row_info, col, n, at, &increment, &q_cur);
                if (static_cast<double>(bit_position(&c->bit_writer)) + reserve <= limit) continue;
                restore_snapshot(c, mb, before, &increment, &q_cur);
                emergency = true;
                c->rc.emergency = 1;
            }
            code_cheaply(coder, mb, row_info, col, at, reserve, limit, &increment, q_cur);
        }
    }
    rc_end_picture(c);
}
