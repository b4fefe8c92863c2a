// Picture sequencing: type and display position from the coding-order index, GOP headers, and
// the order of the coding steps for one picture.
#include "engine/core/sequencing.h"

#include <algorithm>

#include "engine/bitstream/headers.h"
#include "engine/coder/picture_coder.h"
#include "engine/core/context.h"
#include "engine/input/invert_mask.h"
#include "engine/motion/motion_estimation.h"
#include "engine/frames/prediction.h"

namespace {

constexpr int32_t F_CODE_UNUSED = 15;

void copy_flags_for_type(EncoderContext* ctx) {
    const int t = ctx->picture_coding_type - 1;
    ctx->frame_pred_frame_dct = ctx->frame_pred_frame_dct_by_type[t];
    ctx->q_scale_type = ctx->q_scale_type_by_type[t];
    ctx->intra_vlc_format = ctx->intra_vlc_format_by_type[t];
    ctx->alternate_scan = ctx->alternate_scan_by_type[t];
}

}  // namespace

int gop_start(int n, int gop_size, int anchor_distance) {
    const int g = ((n + anchor_distance - 1) / gop_size) * gop_size - anchor_distance + 1;
    return std::max(g, 0);
}

int encode_picture(EncoderContext* ctx, const PlaneSet& picture) {
    const int n = ctx->pictures_coded;
    const int m = ctx->anchor_distance;
    const int g = gop_start(n, ctx->gop_size, m);
    const bool b_picture = n >= 1 && (n - 1) % m != 0;
    int ranges[4] = {0, 0, 0, 0};  // forward h, v, backward h, v
    int display = 0;
    ctx->backward_only = 0;

    if (b_picture) {
        ctx->picture_coding_type = PICTURE_B;
        const SearchParams& e = ctx->search_params[((n - 2) % m) + 1];
        ctx->f_code[0][0] = e.fwd_f_code_h;
        ctx->f_code[0][1] = e.fwd_f_code_v;
        ctx->f_code[1][0] = e.bwd_f_code_h;
        ctx->f_code[1][1] = e.bwd_f_code_v;
        ranges[0] = e.fwd_range_h;
        ranges[1] = e.fwd_range_v;
        ranges[2] = e.bwd_range_h;
        ranges[3] = e.bwd_range_v;
        display = n - 1;
        // B pictures shown before the I picture of a closed GOP may not reach into the previous
        // GOP: a player starting at this GOP has no such reference.
        ctx->backward_only = ctx->closed_gops && g > 0 && display < g + m - 1 ? 1 : 0;
    } else {
        rotate_picture_buffers(ctx);
        display = n == 0 ? 0 : std::min(n + m - 1, ctx->max_pictures - 1);
        if (n == g) {
            ctx->picture_coding_type = PICTURE_I;
            ctx->f_code[0][0] = ctx->f_code[0][1] = F_CODE_UNUSED;
            ctx->f_code[1][0] = ctx->f_code[1][1] = F_CODE_UNUSED;
            const int length = n == 0 ? ctx->gop_size - m + 1 : ctx->gop_size;
            const int t = std::min(length, ctx->max_pictures - g);
            const int p_count = n == 0 ? (t + 2 * m - 2) / m - 1 : (t + m - 1) / m - 1;
            const int b_count = t - p_count - 1;
            if (n == 0 || ctx->sequence_header_every_gop) write_sequence_header(ctx);
            if (n == 0 && ctx->identification_text[0] && ctx->identification_text[1])
                write_user_data(ctx, ctx->identification_text);
            rc_start_gop(ctx, p_count, b_count);
            write_gop_header(ctx, g, ctx->closed_gops == 1 || n == 0 ? 1 : 0);
        } else {
            ctx->picture_coding_type = PICTURE_P;
            const SearchParams& e = ctx->search_params[0];
            ctx->f_code[0][0] = e.fwd_f_code_h;
            ctx->f_code[0][1] = e.fwd_f_code_v;
            ctx->f_code[1][0] = ctx->f_code[1][1] = F_CODE_UNUSED;
            ranges[0] = e.fwd_range_h;
            ranges[1] = e.fwd_range_v;
        }
    }
    ctx->temporal_reference = display - g;
    copy_flags_for_type(ctx);

    FrameStore& fs = ctx->frames;
    if (b_picture) fs.current = picture;
    else copy_input_picture(ctx, fs.current, picture);
    // A picture taken straight from the caller's frame is blanked once it is ours.
    if (!b_picture && ctx->blank_after_copy)
        blank_bottom_rows(fs.current, ctx->coded_width, ctx->coded_height);

    ctx->skip_picture =
        ctx->qdvd_mode && b_picture && ctx->previous_picture_type == PICTURE_B ? 1 : 0;

    if (!b_picture) {
        if ((n > 0 && (ctx->previous_picture_type == PICTURE_I ||
                       ctx->picture_coding_type == PICTURE_I)) ||
            m == 1)
            build_half_sample_planes(ctx, 0, fs.older_reference);
        else
            swap_reference_slots(ctx);
    } else if (ctx->previous_picture_type != PICTURE_B) {
        build_half_sample_planes(ctx, 1, fs.newer_reference);
    }

    if (ctx->skip_picture) {
        ctx->intra_mb_percent =
            fill_fixed_mode(ctx, ctx->previous_picture_type == PICTURE_B ? MB_BACKWARD : MB_FORWARD);
    } else {
        const MotionReferences refs = {fs.older_source.y, fs.older_reference.y,
                                       fs.newer_source.y, fs.newer_reference.y};
        ctx->intra_mb_percent = estimate_motion(ctx, refs, fs.current.y, ranges[0], ranges[1],
                                                ranges[2], ranges[3]);
        if (ctx->picture_coding_type != PICTURE_I) predict_picture(ctx);
    }
    code_picture(ctx);

    if (ctx->picture_observer) {
        CodedPicture info{};
        info.picture_coding_type = ctx->picture_coding_type;
        info.display_index = display;
        info.temporal_reference = ctx->temporal_reference;
        info.bits = static_cast<uint64_t>(ctx->rc.picture_bits);
        // A skip-mode picture is the following anchor, copied.
        info.reconstruction = !b_picture            ? fs.reconstruction
                              : ctx->skip_picture ? fs.newer_reference
                                                  : ctx->b_reconstruction;
        info.width = ctx->coded_width;
        info.height = ctx->coded_height;
        ctx->picture_observer(ctx->observer_user, info);
    }
    ctx->previous_picture_type = ctx->picture_coding_type;
    return 0;
}
