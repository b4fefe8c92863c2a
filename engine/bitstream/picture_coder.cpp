// Picture coder: slices and macroblocks, with transform, quantisation, syntax and reconstruction.
#include "engine/bitstream/picture_coder.h"

#include "engine/bitstream/headers.h"
#include "engine/bitstream/macroblock_writer.h"
#include "engine/bitstream/scan.h"
#include "engine/core/context.h"
#include "engine/core/kernel_table.h"
#include "engine/ratecontrol/rate_control.h"

namespace {

constexpr uint32_t SLICE_START_CODE_FIRST = 0x00000101;
constexpr int INTRA_CBP = 63;
// Beyond this many lines the slice start code needs slice_vertical_position_extension.
constexpr int MAX_HEIGHT_WITHOUT_SLICE_EXTENSION = 2800;

// Top-left samples of the six blocks of the macroblock at (x, y) in one plane set.
struct BlockPointers {
    uint8_t* p[6];
};

BlockPointers block_pointers(const PlaneSet& planes, int x, int y, int width) {
    const int cw = width / 2;
    uint8_t* luma = planes.y + static_cast<int64_t>(y) * width + x;
    const int64_t chroma = static_cast<int64_t>(y / 2) * cw + x / 2;
    return {{luma, luma + 8, luma + 8 * width, luma + 8 * width + 8, planes.cb + chroma,
             planes.cr + chroma}};
}

int block_stride(int block, int width) { return block < 4 ? width : width / 2; }

void transform_intra_macroblock(EncoderContext* c, const BlockPointers& cur, int16_t* coef) {
    for (int b = 0; b < 6; ++b) {
        int16_t* block = coef + 64 * b;
        kernels.sub_intra_8x8(nullptr, cur.p[b], block_stride(b, c->coded_width), block);
        kernels.fdct_8x8(block);
    }
}

void transform_inter_macroblock(EncoderContext* c, const BlockPointers& cur,
                                const BlockPointers& pred, int16_t* coef) {
    for (int b = 0; b < 6; ++b) {
        int16_t* block = coef + 64 * b;
        kernels.sub_pred_8x8(pred.p[b], cur.p[b], block_stride(b, c->coded_width), block);
        kernels.fdct_8x8(block);
    }
}

void reconstruct_intra_macroblock(EncoderContext* c, const BlockPointers& rec, int16_t* coef) {
    for (int b = 0; b < 6; ++b) {
        int16_t* block = coef + 64 * b;
        kernels.idct_8x8(block);
        kernels.add_intra_8x8(nullptr, rec.p[b], block_stride(b, c->coded_width), block);
    }
}

void reconstruct_inter_macroblock(EncoderContext* c, const BlockPointers& pred,
                                  const BlockPointers& rec, int16_t* coef) {
    for (int b = 0; b < 6; ++b) {
        int16_t* block = coef + 64 * b;
        kernels.idct_8x8(block);
        kernels.add_pred_8x8(pred.p[b], rec.p[b], block_stride(b, c->coded_width), block);
    }
}

void start_slice(EncoderContext* c, int row, int q_cur) {
    BitWriter* w = &c->bit_writer;
    put_start_code(w, SLICE_START_CODE_FIRST + static_cast<uint32_t>(row & 0x7F));
    if (!c->mpeg1_syntax && c->vertical_size > MAX_HEIGHT_WITHOUT_SLICE_EXTENSION)
        put_bits(w, static_cast<uint32_t>(row >> 7), 3);  // slice_vertical_position_extension
    put_bits(w, static_cast<uint32_t>(q_cur / 2), 5);     // quantiser_scale_code
    put_bits(w, 0, 1);                                    // extra_bit_slice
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
                      const int16_t* levels) {
    BitWriter* w = &c->bit_writer;
    put_address_increment(w, increment);
    put_macroblock_type(w, c->picture_coding_type, mb.mode);
    if (mb.mode & MB_QUANT) {
        put_bits(w, static_cast<uint32_t>(mb.quantiser / 2), 5);  // quantiser_scale_code
        *q_cur = mb.quantiser;
    }
    if (mb.mode & MB_FORWARD) {
        put_motion_component(w, mb.forward_mv.x - c->mv_predictor[0].x, c->f_code[0][0]);
        put_motion_component(w, mb.forward_mv.y - c->mv_predictor[0].y, c->f_code[0][1]);
        c->mv_predictor[0] = mb.forward_mv;
    }
    if (mb.mode & MB_BACKWARD) {
        put_motion_component(w, mb.backward_mv.x - c->mv_predictor[1].x, c->f_code[1][0]);
        put_motion_component(w, mb.backward_mv.y - c->mv_predictor[1].y, c->f_code[1][1]);
        c->mv_predictor[1] = mb.backward_mv;
    }
    if (mb.mode & MB_PATTERN) put_coded_block_pattern(w, mb.coded_block_pattern);
    const uint8_t* scan = c->alternate_scan ? ALTERNATE_SCAN : ZIGZAG_SCAN;
    const bool intra = mb.mode & MB_INTRA;
    for (int b = 0; b < 6; ++b) {
        if (!(mb.coded_block_pattern & (1 << (5 - b)))) continue;
        if (intra)
            put_intra_block(w, levels + 64 * b, b < 4 ? 0 : b - 3, c->dc_predictor,
                            c->mpeg1_syntax, scan);
        else
            put_non_intra_block(w, levels + 64 * b, c->mpeg1_syntax, scan);
    }
    if (intra) c->mv_predictor[0] = c->mv_predictor[1] = MotionVector{};
    else c->dc_predictor[0] = c->dc_predictor[1] = c->dc_predictor[2] = 0;
}

}  // namespace

void code_picture(EncoderContext* c) {
    FrameStore& fs = c->frames;
    const int width = c->coded_width;
    const bool b_picture = c->picture_coding_type == PICTURE_B;
    // B pictures are reconstructed only for an observer; no picture predicts from them.
    const bool reconstruct = !b_picture || (c->picture_observer && !c->skip_picture);
    const PlaneSet& rec_planes = b_picture ? c->b_reconstruction : fs.reconstruction;
    int16_t* levels = c->block_buffer;
    int16_t* coef = c->block_buffer2;

    rc_start_picture(c, fs.current.y);
    write_picture_header(c);
    if (c->picture_coding_type == PICTURE_I && c->scan_info_user_data) write_scan_info_user_data(c);
    int q_cur = rc_initial_quantiser(c);

    int increment = 1;
    for (int row = 0; row < c->mb_height; ++row) {
        for (int col = 0; col < c->mb_width; ++col) {
            const int n = row * c->mb_width + col;
            MacroblockInfo& mb = c->mb_info[n];
            const int x = 16 * col, y = 16 * row;
            if (col == 0) {
                start_slice(c, row, q_cur);
                increment = 1;
            }
            const BlockPointers cur = block_pointers(fs.current, x, y, width);
            const BlockPointers pred = block_pointers(fs.prediction, x, y, width);
            int q = q_cur;
            int cbp = 0;
            if (c->skip_picture) {
                mb.quantiser = q;
                rc_macroblock_done(c, q);
            } else {
                q = rc_macroblock_quantiser(c, n);
                mb.quantiser = q;
                if (mb.mode & MB_INTRA) {
                    transform_intra_macroblock(c, cur, coef);
                    kernels.quantise_intra(&c->quant, coef, levels, c->intra_dc_precision, &q);
                    mb.quantiser = q;
                    if (!c->qdvd_mode) prune_high_frequencies(levels, q, 1, INTRA_CBP);
                    cbp = INTRA_CBP;
                    if (reconstruct) {
                        kernels.dequantise_intra(&c->quant, levels, coef, c->intra_dc_precision, q);
                        reconstruct_intra_macroblock(c, block_pointers(rec_planes, x, y, width), coef);
                    }
                } else {
                    transform_inter_macroblock(c, cur, pred, coef);
                    cbp = kernels.quantise_non_intra(&c->quant, coef, levels, &q);
                    mb.quantiser = q;
                    if (cbp && !c->qdvd_mode) cbp = prune_high_frequencies(levels, q, 0, cbp);
                    if (cbp) mb.mode |= MB_PATTERN;
                    if (reconstruct) {
                        kernels.dequantise_non_intra(&c->quant, levels, coef, q, cbp);
                        reconstruct_inter_macroblock(c, pred, block_pointers(rec_planes, x, y, width),
                                                     coef);
                    }
                }
                rc_macroblock_done(c, q);
            }
            mb.coded_block_pattern = cbp;
            if (cbp && q != q_cur) mb.mode |= MB_QUANT;

            const bool coded = col == 0 || col == c->mb_width - 1 || cbp != 0 || !b_picture;
            if (!coded && can_skip(c, mb, c->mb_info[n - 1])) {
                mb.skipped = 1;
                ++increment;
                continue;
            }
            write_macroblock(c, mb, increment, &q_cur, levels);
            increment = 1;
            mb.skipped = 0;
        }
    }
    rc_end_picture(c);
}
