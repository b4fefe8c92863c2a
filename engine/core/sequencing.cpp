// Picture sequencing: type and display position from the coding-order index, GOP headers, and
// the order of the coding steps for one picture.
#include "engine/core/sequencing.h"

#include <algorithm>

#include "engine/bitstream/headers.h"
#include "engine/coder/picture_coder.h"
#include "engine/common/field_cadence.h"
#include "engine/common/quantiser_scale.h"
#include "engine/core/encoder_state.h"
#include "engine/frames/prediction.h"
#include "engine/input/invert_mask.h"
#include "engine/motion/motion_estimation.h"

namespace qv {

namespace {

constexpr int32_t F_CODE_UNUSED = 15;

// Search ranges of the picture: forward h, v, backward h, v.
struct SearchRanges {
    int fwd_h = 0, fwd_v = 0, bwd_h = 0, bwd_v = 0;
};

// The type, f_codes and ranges of one picture and where it is shown.
struct PicturePlan {
    bool b_picture = false;
    int display = 0;  // display index from 0 at the first picture
    SearchRanges ranges;
    int past_distance = 0;  // pictures from the past reference (display order)
    int future_distance = 0;
};

void copy_flags_for_type(Encoder* ctx) {
    const int t = ctx->pic.picture_coding_type - 1;
    ctx->pic.frame_pred_frame_dct = ctx->seq.frame_pred_frame_dct_by_type[t];
    ctx->pic.q_scale_type = ctx->rc.non_linear ? 1 : ctx->seq.q_scale_type_by_type[t];
    ctx->pic.intra_vlc_format = ctx->seq.intra_vlc_format_by_type[t];
    ctx->pic.alternate_scan = ctx->seq.alternate_scan_by_type[t];
    ctx->pic.intra_dc_precision =
        rc_intra_dc_precision(&ctx->rc, ctx->seq, ctx->pic.picture_coding_type);
}

// Field flags of the picture shown at display index d: a progressive frame of two fields shown
// once each, the top field second; with pulldown, in the 2:3 cadence; the frames of an
// interlaced sequence in its field order. Also the picture's time
// in fields, and the anchor's display time that the next anchor's interval will need.
void set_field_flags(Encoder* ctx, bool b_picture, int display) {
    PictureParameters& p = ctx->pic;
    p.progressive_frame = ctx->seq.interlaced ? 0 : 1;
    if (ctx->seq.interlaced) {
        // A frame the host gave its own order keeps it; a progressive one is coded as such,
        // which a frame picture may only be by frame.
        const int given = ctx->frame_field_orders[display % Encoder::FRAME_FIELD_ORDERS] - 1;
        const int order = given >= 0 ? given : ctx->seq.interlaced;
        p.top_field_first = order == FIELD_ORDER_TOP_FIRST ? 1 : 0;
        p.repeat_first_field = 0;
        p.progressive_frame = order == FIELD_ORDER_PROGRESSIVE ? 1 : 0;
        if (p.progressive_frame) p.frame_pred_frame_dct = 1;
    } else if (ctx->seq.pulldown) {
        p.top_field_first = pulldown_top_field_first(display);
        p.repeat_first_field = pulldown_repeat_first_field(display);
    } else {
        p.top_field_first = 0;
        p.repeat_first_field = 0;
    }
    p.display_fields = FIELDS_PER_FRAME + p.repeat_first_field;
    if (b_picture) {
        p.decode_interval_fields = p.display_fields;
        return;
    }
    // Before the first anchor is shown, a decoder waits one frame period.
    p.decode_interval_fields =
        ctx->anchor_display_fields > 0 ? ctx->anchor_display_fields : FIELDS_PER_FRAME;
    ctx->anchor_display_fields = p.display_fields;
}

// Fields shown by the pictures of display indices first .. first + count - 1.
int64_t fields_of(const SequenceParameters& s, int first, int count) {
    if (!s.pulldown) return static_cast<int64_t>(FIELDS_PER_FRAME) * count;
    return pulldown_fields_before(first + count) - pulldown_fields_before(first);
}

void set_f_codes(PictureParameters* p, int fwd_h, int fwd_v, int bwd_h, int bwd_v) {
    p->f_code[0][0] = fwd_h;
    p->f_code[0][1] = fwd_v;
    p->f_code[1][0] = bwd_h;
    p->f_code[1][1] = bwd_v;
}

// An I picture opens a GOP: sequence header (first picture, or every GOP when asked), the
// identification user data after the first one (where the stream carries it), the GOP's bit
// budget and its header. The budget counts the GOP's P and B pictures as far as the stream's
// picture limit allows.
void open_gop(Encoder* ctx, int n, int g) {
    const SequenceParameters& s = ctx->seq;
    const int m = s.anchor_distance;
    const int length = n == 0 ? s.gop_size - m + 1 : s.gop_size;
    const int t = std::min(length, s.max_pictures - g);
    const int p_count = n == 0 ? (t + 2 * m - 2) / m - 1 : (t + m - 1) / m - 1;
    const int b_count = t - p_count - 1;
    BitWriter* w = &ctx->bit_writer;
    if (n == 0 || s.sequence_header_every_gop) write_sequence_header(w, s);
    if (n == 0 && s.identification_user_data) write_user_data(w, IDENTIFICATION_USER_DATA);
    rc_start_gop(&ctx->rc, s, p_count, b_count, fields_of(s, g, t));
    // The time code counts frames of the display rate, which pulldown's repeated fields fill.
    const int time_code_frames = static_cast<int>(fields_of(s, 0, g) / FIELDS_PER_FRAME);
    write_gop_header(w, s.frame_rate, time_code_frames, s.closed_gops == 1 || n == 0 ? 1 : 0);
}

// Type, f_codes, ranges and display position of coding-order picture n, in the GOP whose I
// picture is picture g. Anchors rotate the frame store, and an I picture opens its GOP.
PicturePlan plan_picture(Encoder* ctx, int n, int g) {
    const SequenceParameters& s = ctx->seq;
    PictureParameters& p = ctx->pic;
    const int m = s.anchor_distance;
    PicturePlan plan;
    plan.b_picture = n >= 1 && (n - 1) % m != 0;
    p.backward_only = 0;
    if (plan.b_picture) {
        p.picture_coding_type = PICTURE_B;
        const SearchParams& e = ctx->search_params[((n - 2) % m) + 1];
        set_f_codes(&p, e.fwd_f_code_h, e.fwd_f_code_v, e.bwd_f_code_h, e.bwd_f_code_v);
        plan.ranges = {e.fwd_range_h, e.fwd_range_v, e.bwd_range_h, e.bwd_range_v};
        plan.display = n - 1;
        plan.past_distance = (n - 2) % m + 1;
        plan.future_distance = m - plan.past_distance;
        // B pictures shown before the I picture of a closed GOP may not reach into the previous
        // GOP: a player starting at this GOP has no such reference.
        p.backward_only = s.closed_gops && g > 0 && plan.display < g + m - 1 ? 1 : 0;
    } else {
        rotate_picture_buffers(&ctx->frames);
        plan.display =
            n == 0 ? 0 : std::min({n + m - 1, s.max_pictures - 1, ctx->final_display_index});
        if (n == g) {
            p.picture_coding_type = PICTURE_I;
            set_f_codes(&p, F_CODE_UNUSED, F_CODE_UNUSED, F_CODE_UNUSED, F_CODE_UNUSED);
            open_gop(ctx, n, g);
        } else {
            p.picture_coding_type = PICTURE_P;
            const SearchParams& e = ctx->search_params[0];
            set_f_codes(&p, e.fwd_f_code_h, e.fwd_f_code_v, F_CODE_UNUSED, F_CODE_UNUSED);
            plan.ranges.fwd_h = e.fwd_range_h;
            plan.ranges.fwd_v = e.fwd_range_v;
            plan.past_distance = m;
        }
    }
    p.temporal_reference = plan.display - g;
    copy_flags_for_type(ctx);
    set_field_flags(ctx, plan.b_picture, plan.display);
    return plan;
}

// The plan of a picture whose role an adaptive plan chose; anchors rotate the frame store, and
// an I picture opens its GOP.
PicturePlan plan_role(Encoder* ctx, const PictureRole& role) {
    const SequenceParameters& s = ctx->seq;
    PictureParameters& p = ctx->pic;
    PicturePlan plan;
    plan.b_picture = role.type == PICTURE_B;
    plan.display = role.display;
    plan.past_distance = role.past_distance;
    plan.future_distance = role.future_distance;
    p.backward_only = role.backward_only;
    p.picture_coding_type = role.type;
    if (plan.b_picture) {
        const SearchParams& e = ctx->search_params[std::min(1, s.anchor_distance - 1)];
        set_f_codes(&p, e.fwd_f_code_h, e.fwd_f_code_v, e.bwd_f_code_h, e.bwd_f_code_v);
        plan.ranges = {e.fwd_range_h, e.fwd_range_v, e.bwd_range_h, e.bwd_range_v};
    } else {
        rotate_picture_buffers(&ctx->frames);
        if (role.type == PICTURE_I) {
            set_f_codes(&p, F_CODE_UNUSED, F_CODE_UNUSED, F_CODE_UNUSED, F_CODE_UNUSED);
            BitWriter* w = &ctx->bit_writer;
            const bool first = ctx->pictures_coded == 0;
            if (first || role.sequence_header || s.sequence_header_every_gop)
                write_sequence_header(w, s);
            if (first && s.identification_user_data) write_user_data(w, IDENTIFICATION_USER_DATA);
            const int length = role.p_count + role.b_count + 1;
            rc_start_gop(&ctx->rc, s, role.p_count, role.b_count,
                         fields_of(s, role.gop_display, length));
            const int time_code_frames =
                static_cast<int>(fields_of(s, 0, role.gop_display) / FIELDS_PER_FRAME);
            write_gop_header(w, s.frame_rate, time_code_frames, role.closed);
        } else {
            const SearchParams& e = ctx->search_params[0];
            set_f_codes(&p, e.fwd_f_code_h, e.fwd_f_code_v, F_CODE_UNUSED, F_CODE_UNUSED);
            plan.ranges.fwd_h = e.fwd_range_h;
            plan.ranges.fwd_v = e.fwd_range_v;
        }
    }
    p.temporal_reference = plan.display - role.gop_display;
    copy_flags_for_type(ctx);
    set_field_flags(ctx, plan.b_picture, plan.display);
    return plan;
}

// B pictures are coded straight from their queue entry; anchors are copied into the frame
// store, since they stay as references.
void take_picture(Encoder* ctx, const PicturePlan& plan, const PlaneSet& picture,
                  bool from_queue = false) {
    FrameStore& fs = ctx->frames;
    if (plan.b_picture) {
        fs.current = picture;
        return;
    }
    if (from_queue) {
        // Queue entries were blended when they were queued.
        SequenceParameters unblended = ctx->seq;
        unblended.deinterlace = 0;
        copy_input_picture(unblended, ctx->kernels.copy, fs.current, picture);
        return;
    }
    copy_input_picture(ctx->seq, ctx->kernels.copy, fs.current, picture);
    // A picture taken straight from the caller's frame is blanked once it is ours.
    if (ctx->blank_after_copy)
        blank_bottom_rows(fs.current, ctx->seq.coded_width, ctx->seq.coded_height, ctx->blank_rows);
}

// The half-sample planes of the references this picture predicts from. An anchor after an I
// picture, or any anchor when there are no B pictures, builds the older slot anew from the
// reference now older; otherwise the slots only swap. The first B picture after an anchor builds
// the newer slot.
void prepare_references(Encoder* ctx, const PicturePlan& plan, int n) {
    FrameStore& fs = ctx->frames;
    const int half_sample_luma = ctx->motion.half_sample_search;
    if (!plan.b_picture) {
        const bool after_intra =
            ctx->previous_picture_type == PICTURE_I || ctx->pic.picture_coding_type == PICTURE_I;
        if ((n > 0 && after_intra) || ctx->seq.anchor_distance == 1)
            build_half_sample_planes(&fs, ctx->seq, ctx->kernels.half_sample, half_sample_luma, 0,
                                     fs.older_reference);
        else
            swap_reference_slots(&fs);
    } else if (ctx->previous_picture_type != PICTURE_B) {
        build_half_sample_planes(&fs, ctx->seq, ctx->kernels.half_sample, half_sample_luma, 1,
                                 fs.newer_reference);
    }
}

// The same for an adaptive plan, where anchors need not be M pictures apart: slot 0 must hold
// the older reference, which the last picture built into slot 1 when it was a B picture.
void prepare_role_references(Encoder* ctx, const PicturePlan& plan) {
    FrameStore& fs = ctx->frames;
    const int half_sample_luma = ctx->motion.half_sample_search;
    if (!plan.b_picture) {
        if (ctx->previous_picture_type == PICTURE_B)
            swap_reference_slots(&fs);
        else if (ctx->pictures_coded > 0)
            build_half_sample_planes(&fs, ctx->seq, ctx->kernels.half_sample, half_sample_luma, 0,
                                     fs.older_reference);
    } else if (ctx->previous_picture_type != PICTURE_B) {
        build_half_sample_planes(&fs, ctx->seq, ctx->kernels.half_sample, half_sample_luma, 1,
                                 fs.newer_reference);
    }
}

// Macroblock modes and vectors, then the prediction planes. A skip-mode picture copies the
// anchor it follows without a search.
void decide_macroblocks(Encoder* ctx, const PicturePlan& plan) {
    const FrameStore& fs = ctx->frames;
    PictureParameters& p = ctx->pic;
    if (p.skip_picture) {
        const uint32_t mode = ctx->previous_picture_type == PICTURE_B ? MB_BACKWARD : MB_FORWARD;
        p.intra_mb_percent = fill_fixed_mode(ctx->mb_info, ctx->seq.mb_count, mode);
        return;
    }
    const MotionReferences refs = {fs.older_source.y,  fs.older_reference.y,
                                   fs.newer_source.y,  fs.newer_reference.y,
                                   plan.past_distance, plan.future_distance};
    const SearchRanges& r = plan.ranges;
    const int expected_q = rc_expected_quantiser(&ctx->rc, p.picture_coding_type);
    const bool early_exit = ctx->seq.enhanced && ctx->motion.refine_reach == 0;
    ctx->motion.good_enough = early_exit ? search_good_enough(expected_q) : 0;
    ctx->motion.integer_enough = ctx->seq.enhanced ? search_integer_enough(expected_q) : 0;
    p.intra_mb_percent =
        estimate_motion(ctx->motion, ctx->seq, p, fs.reference_planes, ctx->mb_info, refs,
                        fs.current.y, r.fwd_h, r.fwd_v, r.bwd_h, r.bwd_v);
    if (p.picture_coding_type == PICTURE_P) search_keep_temporal(&ctx->motion, ctx->seq.mb_count);
    if (p.picture_coding_type != PICTURE_I)
        predict_picture(fs, ctx->seq, p, ctx->kernels.mc, ctx->mb_info);
}

// The picture the coder reconstructs into: the frame store's for anchors; for B pictures only
// when an observer wants to see them (no picture predicts from them).
PlaneSet reconstruction_target(const Encoder* ctx, const PicturePlan& plan) {
    if (!plan.b_picture) return ctx->frames.reconstruction;
    if (ctx->picture_observer && !ctx->pic.skip_picture) return ctx->b_reconstruction;
    return PlaneSet{};
}

void code(Encoder* ctx, const PicturePlan& plan) {
    const FrameStore& fs = ctx->frames;
    const PictureCoding coding{
        ctx->seq, ctx->pic, ctx->kernels, &ctx->quant, &ctx->bit_writer, &ctx->rc, ctx->mb_info,
        ctx->pictures_coded, fs.current, fs.prediction, fs.older_reference, fs.newer_reference,
        reconstruction_target(ctx, plan), ctx->block_buffer, ctx->block_buffer2,
        // The levels that refine their vectors exhaustively also search
        // their quantised levels.
        ctx->motion.refine_reach > 0, search_leaves_modes_to_coder(ctx->motion),
        reference_phase_planes(fs, fs.older_reference),
        reference_phase_planes(fs, fs.newer_reference)};
    code_picture(coding);
}

// The mean quantiser_scale_code of the picture just coded: q / 2 on the linear scale, each
// macroblock's code on the non-linear one.
double average_quantiser_scale_code(const Encoder* ctx) {
    const int mb_count = ctx->seq.mb_count;
    if (mb_count <= 0) return 0.0;
    if (!ctx->pic.q_scale_type) return 0.5 * ctx->rc.quantiser_sum / mb_count;
    int64_t codes = 0;
    for (int n = 0; n < mb_count; ++n) codes += quantiser_scale_code(ctx->mb_info[n].quantiser, 1);
    return static_cast<double>(codes) / mb_count;
}

void report_picture(const Encoder* ctx, const PicturePlan& plan) {
    const FrameStore& fs = ctx->frames;
    CodedPicture info{};
    info.picture_coding_type = ctx->pic.picture_coding_type;
    info.display_index = plan.display;
    info.temporal_reference = ctx->pic.temporal_reference;
    info.bits = static_cast<uint64_t>(ctx->rc.picture_bits);
    // A skip-mode picture is the following anchor, copied.
    info.reconstruction = !plan.b_picture         ? fs.reconstruction
                          : ctx->pic.skip_picture ? fs.newer_reference
                                                  : ctx->b_reconstruction;
    info.width = ctx->seq.coded_width;
    info.height = ctx->seq.coded_height;
    info.average_quantiser = average_quantiser_scale_code(ctx);
    info.mean_quantiser =
        ctx->seq.mb_count > 0 ? static_cast<double>(ctx->rc.quantiser_sum) / ctx->seq.mb_count : 0;
    info.vbv_fullness = static_cast<int64_t>(ctx->rc.buffer_fullness);
    info.emergency = ctx->rc.emergency;
    info.display_fields = ctx->pic.display_fields;
    ctx->picture_observer(ctx->observer_user, info);
}

// The steps after the plan and the references, alike for both ways of planning.
void code_planned(Encoder* ctx, const PicturePlan& plan) {
    decide_macroblocks(ctx, plan);
    code(ctx, plan);
    if (ctx->picture_observer) report_picture(ctx, plan);
    ctx->previous_picture_type = ctx->pic.picture_coding_type;
    ctx->fields_coded += ctx->pic.display_fields;
}

}  // namespace

int encode_picture_as(Encoder* ctx, const PlaneSet& picture, const PictureRole& role) {
    const PicturePlan plan = plan_role(ctx, role);
    take_picture(ctx, plan, picture, role.from_queue != 0);
    ctx->pic.skip_picture =
        ctx->seq.qdvd_mode && plan.b_picture && ctx->previous_picture_type == PICTURE_B ? 1 : 0;
    prepare_role_references(ctx, plan);
    code_planned(ctx, plan);
    return 0;
}

int encode_picture(Encoder* ctx, const PlaneSet& picture) {
    const int n = ctx->pictures_coded;
    const int g = gop_start(n, ctx->seq.gop_size, ctx->seq.anchor_distance);
    const PicturePlan plan = plan_picture(ctx, n, g);
    take_picture(ctx, plan, picture);
    // QDVD codes every second B picture of a run without a search.
    ctx->pic.skip_picture =
        ctx->seq.qdvd_mode && plan.b_picture && ctx->previous_picture_type == PICTURE_B ? 1 : 0;
    prepare_references(ctx, plan, n);
    code_planned(ctx, plan);
    return 0;
}

}  // namespace qv
