// The stream operations: input format, open, encode frame, fetch output, finish, close.
#include "engine/encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/bitstream/headers.h"
#include "engine/core/encoder_state.h"
#include "engine/core/gop_planner.h"
#include "engine/core/host_entry.h"
#include "engine/core/presets.h"
#include "engine/core/sequencing.h"
#include "engine/core/stream_messages.h"
#include "engine/core/validation.h"
#include "engine/dsp/kernels.h"
#include "engine/input/invert_mask.h"
#include "engine/ratecontrol/buffer_guard.h"

namespace qv {

namespace {

constexpr int MPEG1_MAX_MB_ROWS = 175;
// The longest GOP taken; temporal_reference counts up to 1023 within one.
constexpr int32_t MAX_GOP_SIZE = 1024;

void release_all(Encoder* ctx) {
    worker_pool_close(&ctx->workers);
    engine_free(ctx->output_buffer);
    engine_free(ctx->search_params);
    engine_free(ctx->mb_info);
    engine_free(ctx->block_buffer);
    engine_free(ctx->block_buffer2);
    engine_free(ctx->b_reconstruction.y);
    ctx->output_buffer = nullptr;
    ctx->search_params = nullptr;
    ctx->mb_info = nullptr;
    ctx->block_buffer = ctx->block_buffer2 = nullptr;
    ctx->b_reconstruction = PlaneSet{};
    frame_store_free(&ctx->frames);
    input_close(&ctx->input);
    resize_close(&ctx->resize);
    scaler_close(&ctx->scaler);
    search_close(&ctx->motion);
    rc_close(&ctx->rc);
    gop_planner_close(ctx);
    ctx->bit_writer = BitWriter{};
}

int fail_open(Encoder* ctx) {
    release_all(ctx);
    ctx->is_open = 0;
    return -1;
}

// The picture B-picture reconstructions are written into for the observer.
int alloc_b_reconstruction(Encoder* ctx) {
    const int64_t bytes = static_cast<int64_t>(ctx->seq.luma_size) + 2 * ctx->seq.chroma_size;
    uint8_t* p = static_cast<uint8_t*>(engine_alloc(bytes, 32));
    if (!p) return -1;
    ctx->b_reconstruction =
        PlaneSet{p, p + ctx->seq.luma_size, p + ctx->seq.luma_size + ctx->seq.chroma_size};
    return 0;
}

// The newest picture the drain feeds: the entry read last once a picture has been popped (the
// newest received picture was copied into that slot), else the entry written last. The first
// pop happens at the call that receives picture M + 1.
PlaneSet drain_picture(Encoder* ctx) {
    ReorderQueue& q = ctx->frames.reorder_queue;
    if (q.count <= 0) return ctx->input.picture;
    if (ctx->frames_received >= ctx->seq.anchor_distance + 2)
        return reorder_queue_last_read(&ctx->frames);
    return q.entries[(q.write_index + q.count - 1) % q.count];
}

// Pushes a picture; a picture that already sits in the slot to be written is kept in place.
void push_picture(Encoder* ctx, const PlaneSet& p) {
    ReorderQueue& q = ctx->frames.reorder_queue;
    if (q.count > 0 && q.entries[q.write_index].y == p.y) {
        q.write_index = (q.write_index + 1) % q.count;
        return;
    }
    const PlaneSet entry = q.entries[q.write_index];
    reorder_queue_push(&ctx->frames, ctx->seq, ctx->kernels.copy, p);
    if (ctx->blank_after_copy)
        blank_bottom_rows(entry, ctx->seq.coded_width, ctx->seq.coded_height, ctx->blank_rows);
}

// A planar frame of the coded size that nothing but the blanking changes is not converted:
// the picture is taken from the frame itself and blanked where it is copied to (the queue
// entry or the current picture), which gives the same samples one copy sooner. The blend
// reads the blanked rows, so it rules this out.
bool takes_frame_directly(const Encoder* ctx, const EncoderSettings* s) {
    const bool planar = ctx->input_format == INPUT_I420 || ctx->input_format == INPUT_IYUV ||
                        ctx->input_format == INPUT_YV12;
    const bool blend = ctx->seq.deinterlace && ctx->seq.coded_height > 288;
    const bool scaled = ctx->resize.needs_resize || ctx->scaler.needs_scaling;
    return planar && !scaled && !s->invert && !s->mask_enable && !blend;
}

PlaneSet frame_planes(const Encoder* ctx, const uint8_t* data) {
    // The engine only reads through these pointers.
    uint8_t* y = const_cast<uint8_t*>(data);
    uint8_t* second = y + ctx->seq.luma_size;
    uint8_t* third = second + ctx->seq.chroma_size;
    if (ctx->input_format == INPUT_YV12) return PlaneSet{y, third, second};
    return PlaneSet{y, second, third};
}

// Turns the input frame into a picture of the coded size: convert, invert, mask, blank, resize.
int prepare_input_picture(Encoder* ctx, const EncoderSettings* s, const uint8_t* data,
                          PlaneSet* out) {
    if (data && takes_frame_directly(ctx, s)) {
        *out = frame_planes(ctx, data);
        ctx->blank_after_copy = 1;
        return 0;
    }
    PlaneSet pic;
    if (convert_input(&ctx->input, ctx->kernels.input_rows, ctx->input_format, data, &pic) != 0)
        return -1;
    const int w = ctx->input_width, h = ctx->input_height;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (s->invert) {
        invert_plane(pic.y, w, h, ctx->input.invert_temp);
        invert_plane(pic.cb, cw, ch, ctx->input.invert_temp);
        invert_plane(pic.cr, cw, ch, ctx->input.invert_temp);
    }
    if (s->mask_enable)
        mask_picture(&pic, w, h, s->mask_left, s->mask_top, s->mask_right, s->mask_bottom);
    blank_bottom_rows(pic, w, h, ctx->blank_rows);
    if (ctx->seq.enhanced) return scale_picture(&ctx->scaler, &pic, out);
    return resize_picture(&ctx->resize, &pic, out);
}

// The queue decision for one picture: code it now, or code the oldest and queue it, or queue it.
void queue_or_code(Encoder* ctx, const PlaneSet& p) {
    const int n = ctx->pictures_coded, r = ctx->frames_received, m = ctx->seq.anchor_distance;
    if (n == 0 || (r >= m && (n - 1) % m == 0)) {
        encode_picture(ctx, p);
        ++ctx->pictures_coded;
    } else if (r >= m) {
        const PlaneSet oldest = reorder_queue_pop(&ctx->frames);
        encode_picture(ctx, oldest);
        ++ctx->pictures_coded;
        push_picture(ctx, p);
    } else {
        push_picture(ctx, p);
    }
    ++ctx->frames_received;
}

// The search options of the quality level; half-sample and zero-seed search belong to the
// predictive search only.
void set_search_modes(Encoder* ctx, const SearchOptions* q) {
    MotionSearch& m = ctx->motion;
    m.search =
        search_strategy_for(q->predictive_search ? SEARCH_PREDICTIVE_DIAMOND : SEARCH_ZERO_VECTOR);
    m.half_sample_search = q->predictive_search && q->half_sample;
    m.zero_seed_search = q->predictive_search && q->zero_seed;
    m.intra_share_report = q->intra_report;
}

// Enhanced coding searches at least this far at every level with a search: a pan of a few
// samples a picture moves further than the low levels' ranges between anchors, and the
// predictive search costs the same whatever its range. B pictures get the P pictures' floor: the
// edges of a zoom and fast objects move further than 16 samples between a B picture and its
// farther reference. P pictures search twice the level's range, up to the widest, for the same
// reason over the longer anchor distance.
constexpr int32_t ENHANCED_LEAST_P_RANGE = 32;
constexpr int32_t ENHANCED_LEAST_B_RANGE = 32;
constexpr int32_t WIDEST_RANGE = 64;

int32_t enhanced_p_range(int32_t level_range) {
    return std::max(ENHANCED_LEAST_P_RANGE, 2 * std::clamp(level_range, 0, WIDEST_RANGE / 2));
}

// A range of 0 or less stays as it is, for the parameter checks to refuse.
int32_t raised(int32_t range, int32_t least) {
    return range > 0 ? std::max(range, least) : range;
}

SearchOptions options_for_mode(const SearchOptions& q, int enhanced) {
    SearchOptions o = q;
    if (!enhanced || !o.predictive_search) return o;
    o.p_range_h = raised(o.p_range_h, enhanced_p_range(o.p_range_h));
    o.p_range_v = raised(o.p_range_v, enhanced_p_range(o.p_range_v));
    o.b_range_h = raised(o.b_range_h, ENHANCED_LEAST_B_RANGE);
    o.b_range_v = raised(o.b_range_v, ENHANCED_LEAST_B_RANGE);
    return o;
}

// Longest GOP a disc player takes, in pictures: 18 at 30 pictures per second, 15 at 25; and
// the most B pictures between anchors.
constexpr int32_t DISC_MAX_GOP_30 = 18;
constexpr int32_t DISC_MAX_GOP_25 = 15;
constexpr int32_t DISC_MAX_B_PICTURES = 2;

bool fixes_gop(int32_t preset) {
    return preset != PRESET_MPEG1_NTSC && preset != PRESET_MPEG1_PAL &&
           preset != PRESET_MPEG2_NTSC && preset != PRESET_MPEG2_PAL;
}

// Enhanced coding takes the host's N and M on the disc presets within the disc's limits; -1
// (reported) for a choice beyond them.
int take_disc_gop(Encoder* ctx, EncoderSettings* s) {
    const StreamOptions& o = ctx->options;
    if (!ctx->seq.enhanced || !fixes_gop(s->preset_type)) return 0;
    if (o.gop_size <= 0 && o.b_pictures < 0) return 0;
    const int32_t m = o.b_pictures >= 0 ? o.b_pictures + 1 : s->anchor_distance;
    const int32_t n = o.gop_size > 0 ? o.gop_size : s->gop_size / m * m;
    const int32_t longest = s->frame_rate_code == 3 ? DISC_MAX_GOP_25 : DISC_MAX_GOP_30;
    char text[200];
    if (m - 1 > DISC_MAX_B_PICTURES || n > longest || n < m || n % m != 0) {
        std::snprintf(text, sizeof text,
                      "GOP of %d pictures with %d B pictures between anchors: disc players take "
                      "at most %d pictures (a multiple of the anchor distance) and %d B pictures",
                      n, m - 1, longest, DISC_MAX_B_PICTURES);
        report_check(ctx, CHECK_DISC_GOP, text);
        return -1;
    }
    s->gop_size = n;
    s->anchor_distance = m;
    return 0;
}

// Enhanced disc video as the disc tools take it. The multiplexers decode the first picture a
// fixed run-in after the first byte (VCD 0.2 s, SVCD a third of a second), earlier than a buffer
// filled to 7/8 would, so the stream starts no later; DVD's sends the first picture within its
// run-in at the multiplex rate, so the first fill is bounded in bits. The VCD and SVCD image
// builders read user data as tagged records of their own and warn at ours, so the
// identification is left out there.
void take_disc_video_choices(SequenceParameters* seq, int32_t preset_type) {
    const bool vcd = preset_type == PRESET_VCD_NTSC || preset_type == PRESET_VCD_PAL;
    const bool svcd = preset_type == PRESET_SVCD_NTSC || preset_type == PRESET_SVCD_PAL;
    const bool dvd = preset_type == PRESET_DVD_NTSC || preset_type == PRESET_DVD_PAL ||
                     preset_type == PRESET_QDVD_NTSC || preset_type == PRESET_QDVD_PAL;
    if (dvd) seq->first_fill_bits_max = DVD_FIRST_FILL_BITS;
    if (!vcd && !svcd) return;
    seq->identification_user_data = 0;
    seq->first_decoding_ticks_max = vcd ? VCD_FIRST_DECODING_TICKS : SVCD_FIRST_DECODING_TICKS;
}

// The user's N and M are checked whatever the preset; the preset then fills the settings.
int take_settings(Encoder* ctx, EncoderSettings* s) {
    if (s->user_gop_size <= 0 || s->user_anchor_distance <= 0 ||
        s->user_gop_size % s->user_anchor_distance != 0) {
        report_check(ctx, CHECK_USER_GOP);
        return -1;
    }
    // QVCD has no parameters of its own and is refused.
    if (s->preset_type == PRESET_QVCD_NTSC || s->preset_type == PRESET_QVCD_PAL) return -1;
    if (apply_preset(ctx, s) != 0) return -1;
    // The rate check and the buffer guard look a GOP ahead from every picture.
    if (s->gop_size > MAX_GOP_SIZE) {
        report_check(ctx, CHECK_GOP_SIZE);
        return -1;
    }
    // Sequencing ends the last GOP at the planned number of pictures.
    if (s->max_pictures < 1) {
        report_check(ctx, CHECK_MAX_PICTURES);
        return -1;
    }
    ctx->seq.deinterlace = s->deinterlace;
    ctx->seq.enhanced = ctx->coding_mode == CODING_ENHANCED ? 1 : 0;
    // Compatible coding always blanks its two rows; enhanced coding keeps every row unless asked.
    const int32_t asked_blank = ctx->options.blank_bottom_rows;
    ctx->blank_rows = !ctx->seq.enhanced ? COMPATIBLE_BLANK_ROWS
                      : asked_blank < 0  ? 0
                                         : asked_blank;
    if (take_disc_gop(ctx, s) != 0) return -1;
    if (ctx->seq.enhanced) take_disc_video_choices(&ctx->seq, s->preset_type);
    ctx->seq.sequence_header_every_gop = s->sequence_header_every_gop;
    ctx->seq.closed_gops = s->closed_gops;
    ctx->seq.qdvd_mode = (s->preset_type == PRESET_QDVD_NTSC || s->preset_type == PRESET_QDVD_PAL);
    if (s->input_width <= 0 || s->input_height <= 0 || s->input_width > INPUT_MAX_DIMENSION ||
        s->input_height > INPUT_MAX_DIMENSION)
        return -1;
    ctx->input_width = s->input_width;
    ctx->input_height = s->input_height;
    ctx->input_format = s->input_format;
    return 0;
}

// Enhanced coding keeps the source's display shape: the area it fills follows from its size and
// sample aspect and the stream's display aspect.
int open_scaler(Encoder* ctx, const EncoderSettings* s) {
    const SequenceParameters& seq = ctx->seq;
    const StreamOptions& o = ctx->options;
    const double source =
        source_display_aspect(ctx->input_width, ctx->input_height, o.source_sample_aspect_num,
                              o.source_sample_aspect_den);
    const double stream =
        stream_display_aspect(seq.aspect_ratio_code, seq.mpeg1_syntax, s->width, s->height);
    // A source of the stream's size is coded as it stands: its samples are the stream's, and
    // the header's aspect says how they are shown.
    const bool same_size = ctx->input_width == s->width && ctx->input_height == s->height;
    ActiveArea area = same_size ? ActiveArea{0, 0, s->width, s->height}
                                : fit_active_area(source, stream, s->width, s->height);
    // An interlaced stream's fields are scaled apart: its bands take whole pairs of rows.
    const int fields = seq.interlaced != 0;
    if (fields) {
        area.y = area.y / 4 * 4;
        area.height = area.height / 4 * 4;
    }
    return scaler_open(&ctx->scaler, ctx->input_width, ctx->input_height, s->width, s->height, area,
                       seq.mpeg1_syntax, fields, seq.luma_size, seq.chroma_size,
                       ctx->kernels.scale_rows);
}

// Everything a stream needs besides the per-sequence buffers of the parameter derivation.
int allocate_stream(Encoder* ctx, const EncoderSettings* s) {
    const SequenceParameters& seq = ctx->seq;
    if (bit_writer_init(&ctx->bit_writer, ctx->output_buffer,
                        static_cast<int32_t>(ctx->output_buffer_size)) != 0)
        return -1;
    if (frame_store_alloc_reference_planes(&ctx->frames, seq) != 0) return -1;
    if (input_open(&ctx->input, ctx->input_width, ctx->input_height, ctx->input_format) != 0)
        return -1;
    if (seq.enhanced) {
        if (open_scaler(ctx, s) != 0) return -1;
    } else if (resize_open(&ctx->resize, ctx->input_width, ctx->input_height, s->width, s->height,
                           seq.luma_size, seq.chroma_size, ctx->cpu_features,
                           ctx->kernels.resize_rows) != 0) {
        return -1;
    }
    if (frame_store_alloc_queue(&ctx->frames, seq) != 0) return -1;
    if (ctx->picture_observer && alloc_b_reconstruction(ctx) != 0) return -1;
    return 0;
}

// The sequence as the decoder buffer sees it: a variable-rate stream fills it at the peak.
SequenceParameters buffer_view(const SequenceParameters& s) {
    SequenceParameters view = s;
    if (s.variable_rate) view.bit_rate = s.peak_bit_rate;
    return view;
}

// Rates too low for the cheapest picture sequence are refused with the least rate that holds.
int check_rate(Encoder* ctx) {
    char message[320];
    const int verdict = rc_check_rate(buffer_view(ctx->seq), message, sizeof message);
    if (verdict == 0) return 0;
    report_check(ctx, verdict == RATE_ABOVE_BUFFER ? CHECK_RATE_ABOVE_BUFFER : CHECK_RATE_TOO_LOW,
                 message);
    return -1;
}

// The largest bit rate of an MPEG-2 level (profile and level limits), and the peak a disc player
// takes: DVD 9.8 Mbit/s of video, SVCD 2.6 Mbit/s.
double level_max_bit_rate(int level) {
    switch (level) {
        case LEVEL_HIGH:
            return 80e6;
        case LEVEL_HIGH_1440:
            return 60e6;
        case LEVEL_LOW:
            return 4e6;
        default:
            return 15e6;
    }
}
constexpr double DVD_MAX_BIT_RATE = 9.8e6;
constexpr double SVCD_MAX_BIT_RATE = 2.6e6;
// The MPEG-2 presets' default peak, as a multiple of the average.
constexpr double DEFAULT_PEAK_SHARE = 2.0;

double disc_max_bit_rate(int32_t preset) {
    switch (preset) {
        case PRESET_DVD_NTSC:
        case PRESET_DVD_PAL:
        case PRESET_QDVD_NTSC:
        case PRESET_QDVD_PAL:
            return DVD_MAX_BIT_RATE;
        case PRESET_SVCD_NTSC:
        case PRESET_SVCD_PAL:
            return SVCD_MAX_BIT_RATE;
        default:
            return 0;
    }
}

// Enhanced MPEG-2 coding at a variable rate: the average of the settings and a peak, by default
// the disc's (or twice the average within the level). MPEG-1 streams stay constant-rate. -1
// (reported) for a peak beyond the disc or the level, or below the average.
int take_rate_control(Encoder* ctx, int32_t preset) {
    SequenceParameters& s = ctx->seq;
    const StreamOptions& o = ctx->options;
    s.variable_rate = 0;
    s.peak_bit_rate = 0;
    if (!s.enhanced || o.rate_control != RATE_CONTROL_VBR || s.mpeg1_syntax) return 0;
    const double disc = disc_max_bit_rate(preset);
    const double level = level_max_bit_rate(s.level);
    const double limit = disc > 0 ? disc : level;
    const double peak = o.max_bit_rate > 0 ? o.max_bit_rate
                        : disc > 0         ? disc
                                           : std::min(level, DEFAULT_PEAK_SHARE * s.bit_rate);
    char text[240];
    if (peak > limit || peak < s.bit_rate) {
        std::snprintf(text, sizeof text,
                      "peak bit rate %.0f bit/s: a variable-rate stream here peaks at %.0f bit/s "
                      "at most (%s) and at no less than its average of %.0f bit/s",
                      peak, limit, disc > 0 ? "what disc players take" : "the level's limit",
                      s.bit_rate);
        report_check(ctx, CHECK_PEAK_RATE, text);
        return -1;
    }
    s.variable_rate = 1;
    s.peak_bit_rate = peak;
    return 0;
}

// A second pass plans the title's bits over the first pass's pictures (variable rate only); -1
// (reported with the least and most it can reach) when the size is out of reach.
int open_second_pass(Encoder* ctx) {
    if (ctx->first_pass_count <= 0) return 0;
    if (!ctx->seq.variable_rate) {
        report_check(ctx, CHECK_SECOND_PASS,
                     "a second pass codes at a variable rate: enhanced MPEG-2 coding with "
                     "rate_control RATE_CONTROL_VBR");
        return -1;
    }
    const int planned = plan_second_pass(ctx->first_pass, ctx->first_pass_count,
                                         ctx->first_pass_target_bits, ctx->seq, &ctx->rc.plan);
    ctx->plan_least_bits = ctx->rc.plan.least;
    ctx->plan_most_bits = ctx->rc.plan.most;
    if (planned == 0) return 0;
    if (planned > 0) {
        char text[240];
        std::snprintf(text, sizeof text,
                      "a stream of %.0f bytes is out of reach: these pictures take %.0f to %.0f "
                      "bytes within the peak of %.0f bit/s and the buffer",
                      ctx->first_pass_target_bits / 8, std::ceil(ctx->plan_least_bits / 8),
                      std::floor(ctx->plan_most_bits / 8), ctx->seq.peak_bit_rate);
        report_check(ctx, CHECK_SECOND_PASS, text);
    }
    free_second_pass(&ctx->rc.plan);
    return -1;
}

// The search scores with the stream's block-matching kernels; -1 when the vector store cannot be
// allocated.
int open_motion_search(Encoder* ctx, const SearchOptions* q) {
    MotionSearch& m = ctx->motion;
    m.match = &ctx->kernels.match;
    const double intra_share_fraction = q->intra_share_percent / 100.0;
    m.intra_mb_threshold = static_cast<int32_t>(ctx->seq.mb_count * intra_share_fraction);
    m.enhanced = ctx->seq.enhanced;
    // Enhanced coding starts from the last P picture's vectors and the global motion, which
    // leave the second descent from the zero vector nothing to find: dropping it measured
    // 0 to +0.01 dB and an eighth of the time on the zoom.
    if (m.enhanced) m.zero_seed_search = 0;
    // The levels with the widest ranges spend more on each macroblock: an exhaustive square
    // around the search's result, 3 x 3 (P range 64) or 5 x 5 (B range 64 too).
    if (m.enhanced && q->predictive_search)
        m.refine_reach = q->b_range_h >= WIDEST_RANGE ? 2 : q->p_range_h >= WIDEST_RANGE ? 1 : 0;
    return search_open(&m, ctx->seq.mb_count, ctx->seq.coded_width, ctx->seq.coded_height);
}

// The stream's workers, lent to the stages whose work they share: the input conversion, the
// phase planes, the motion search. None of them changes a result by it.
int start_workers(Encoder* ctx) {
    const int32_t threads = ctx->options.threads > 0 ? ctx->options.threads : 1;
    if (worker_pool_open(&ctx->workers, threads) != 0) return -1;
    WorkerPool* pool = ctx->workers.threads > 1 ? &ctx->workers : nullptr;
    ctx->input.pool = pool;
    ctx->frames.pool = pool;
    ctx->motion.pool = pool;
    return 0;
}

}  // namespace

ENGINE_ENTRY Encoder* encoder_create() {
    return new (std::nothrow) Encoder{};
}

ENGINE_ENTRY void encoder_destroy(Encoder* encoder) {
    if (!encoder) return;
    encoder_close(encoder);
    engine_free(encoder->first_pass);
    delete encoder;
}

ENGINE_ENTRY void encoder_set_picture_observer(Encoder* ctx, PictureObserver observer, void* user) {
    if (!ctx) return;
    ctx->next_observer = observer;
    ctx->next_observer_user = user;
}

ENGINE_ENTRY void encoder_set_message_callback(Encoder* ctx, MessageCallback callback, void* user) {
    if (!ctx) return;
    ctx->message_callback = callback;
    ctx->message_user = user;
}

ENGINE_ENTRY int encoder_set_coding_mode(Encoder* ctx, int32_t mode) {
    if (!ctx || (mode != CODING_COMPATIBLE && mode != CODING_ENHANCED)) return -1;
    ctx->coding_mode = mode;
    return 0;
}

ENGINE_ENTRY int encoder_set_stream_options(Encoder* ctx, const StreamOptions* options) {
    if (!ctx || !options) return -1;
    if (options->blank_bottom_rows < -1 || options->blank_bottom_rows > INPUT_MAX_DIMENSION)
        return -1;
    if (options->field_order < FIELD_ORDER_PROGRESSIVE ||
        options->field_order > FIELD_ORDER_BOTTOM_FIRST)
        return -1;
    // A sample aspect is both parts positive, or unknown (both 0).
    const int32_t num = options->source_sample_aspect_num, den = options->source_sample_aspect_den;
    if (num < 0 || den < 0 || (num == 0) != (den == 0)) return -1;
    if (options->threads < 0 || options->threads > MAX_STREAM_THREADS) return -1;
    ctx->options = *options;
    return 0;
}

ENGINE_ENTRY int encoder_set_frame_field_order(Encoder* ctx, int32_t field_order) {
    if (!ctx || !ctx->is_open || field_order < FIELD_ORDER_PROGRESSIVE ||
        field_order > FIELD_ORDER_BOTTOM_FIRST)
        return -1;
    ctx->next_field_order = field_order + 1;
    return 0;
}

ENGINE_ENTRY int encoder_force_gop(Encoder* ctx) {
    if (!ctx || !ctx->is_open || !ctx->planner.active || ctx->flushing) return -1;
    ctx->planner.force_next = 1;
    return 0;
}

ENGINE_ENTRY int encoder_set_first_pass(Encoder* ctx, const FirstPassPicture* pictures,
                                        int64_t count, double target_bits) {
    if (!ctx || count < 0 || (count > 0 && (!pictures || !(target_bits > 0)))) return -1;
    FirstPassPicture* copy = nullptr;
    if (count > 0) {
        copy = static_cast<FirstPassPicture*>(
            engine_alloc(count * static_cast<int64_t>(sizeof(FirstPassPicture)), 16));
        if (!copy) return -1;
        std::copy(pictures, pictures + count, copy);
    }
    engine_free(ctx->first_pass);
    ctx->first_pass = copy;
    ctx->first_pass_count = count;
    ctx->first_pass_target_bits = count > 0 ? target_bits : 0;
    return 0;
}

ENGINE_ENTRY int encoder_stream_info(const Encoder* ctx, StreamInfo* info) {
    if (!ctx || !info) return -1;
    const SequenceParameters& s = ctx->seq;
    info->width = s.horizontal_size;
    info->height = s.vertical_size;
    info->coded_width = s.coded_width;
    info->coded_height = s.coded_height;
    info->frame_rate_code = s.frame_rate_code;
    info->frame_rate = s.frame_rate;
    info->bit_rate = s.bit_rate;
    info->mpeg1_syntax = s.mpeg1_syntax;
    info->vbv_buffer_bits = static_cast<int64_t>(s.vbv_buffer_size) * VBV_BUFFER_UNIT_BITS;
    if (s.enhanced) {
        const ActiveArea& a = ctx->scaler.area;
        info->active_x = a.x;
        info->active_y = a.y;
        info->active_width = a.width;
        info->active_height = a.height;
    } else {
        const int band =
            ctx->resize.needs_resize ? resize_band(s.vertical_size, RESIZE_LUMA_BAND) : 0;
        info->active_x = 0;
        info->active_y = band;
        info->active_width = s.horizontal_size;
        info->active_height = s.vertical_size - 2 * band;
    }
    info->frames_received = ctx->frames_received;
    info->pictures_coded = ctx->pictures_coded;
    info->fields_coded = ctx->fields_coded;
    info->refused_check = ctx->refused_check;
    info->adaptive_gop = ctx->seq.adaptive_gop;
    info->plan_least_bits = ctx->plan_least_bits;
    info->plan_most_bits = ctx->plan_most_bits;
    info->rate_control = ctx->seq.variable_rate ? RATE_CONTROL_VBR : RATE_CONTROL_CBR;
    info->max_bit_rate = ctx->seq.variable_rate ? ctx->seq.peak_bit_rate : ctx->seq.bit_rate;
    info->scene_cuts = ctx->planner.cuts;
    info->forced_gops = ctx->planner.forced;
    return ctx->is_open ? 0 : -1;
}

ENGINE_ENTRY int encoder_set_input_format(const InputPictureHeader* h, EncoderSettings* s) {
    if (!h || !s) return -1;
    int format;
    if (h->compression == FOURCC_YUY2)
        format = INPUT_YUY2;
    else if (h->compression == 0 && h->bits_per_pixel == 24)
        format = INPUT_RGB24;
    else if (h->compression == 0 && h->bits_per_pixel == 32)
        format = INPUT_RGB32;
    else if (h->compression == FOURCC_I420)
        format = INPUT_I420;
    else if (h->compression == FOURCC_YV12)
        format = INPUT_YV12;
    else if (h->compression == FOURCC_IYUV)
        format = INPUT_IYUV;
    else if (h->compression == FOURCC_UYVY)
        format = INPUT_UYVY;
    else
        return -1;
    const int64_t w = std::llabs(static_cast<int64_t>(h->width));
    const int64_t ht = std::llabs(static_cast<int64_t>(h->height));
    // The resizer and the conversion buffers size themselves from the input.
    if (w > INPUT_MAX_DIMENSION || ht > INPUT_MAX_DIMENSION) return -1;
    s->input_width = static_cast<int32_t>(w);
    s->input_height = static_cast<int32_t>(ht);
    s->input_format = format;
    return 0;
}

ENGINE_ENTRY int encoder_open(Encoder* ctx, EncoderSettings* s, const SearchOptions* q) {
    const EngineFpuScope fpu;
    if (!ctx) return -1;
    // One stream per record: a second open leaves the running stream alone.
    if (ctx->is_open) return -1;
    if (!s || !q) return -1;
    // A new stream starts from a clean record; the observer choice belongs to the Encoder.
    const PictureObserver observer = ctx->next_observer;
    void* const observer_user = ctx->next_observer_user;
    const int32_t coding_mode = ctx->coding_mode;
    const StreamOptions stream_options = ctx->options;
    const MessageCallback message_callback = ctx->message_callback;
    void* const message_user = ctx->message_user;
    FirstPassPicture* const first_pass = ctx->first_pass;
    const int64_t first_pass_count = ctx->first_pass_count;
    const double first_pass_target = ctx->first_pass_target_bits;
    *ctx = Encoder{};
    ctx->first_pass = first_pass;
    ctx->first_pass_count = first_pass_count;
    ctx->first_pass_target_bits = first_pass_target;
    ctx->message_callback = message_callback;
    ctx->message_user = message_user;
    ctx->next_observer = ctx->picture_observer = observer;
    ctx->next_observer_user = ctx->observer_user = observer_user;
    ctx->coding_mode = coding_mode;
    ctx->options = stream_options;
    set_search_modes(ctx, q);
    if (q->intra_share_percent < 0 || q->intra_share_percent > 100) {
        report_check(ctx, CHECK_INTRA_SHARE);
        return fail_open(ctx);
    }
    if (take_settings(ctx, s) != 0) return fail_open(ctx);
    ctx->cpu_features = detect_cpu_features();
    kernel_table_init(&ctx->kernels, ctx->cpu_features, ctx->seq.qdvd_mode);
    const SearchOptions options = options_for_mode(*q, ctx->seq.enhanced);
    if (derive_sequence_parameters(ctx, s, &options) != 0) return fail_open(ctx);
    // MPEG-1 slice start codes address at most 175 macroblock rows.
    if (ctx->seq.mpeg1_syntax && ctx->seq.mb_height > MPEG1_MAX_MB_ROWS) {
        report_check(ctx, CHECK_MPEG1_ROWS,
                     "picture too tall for MPEG-1: its slices address at most 175 macroblock "
                     "rows (2800 lines)");
        return fail_open(ctx);
    }
    if (allocate_stream(ctx, s) != 0) return fail_open(ctx);
    // Enhanced coding plans picture types by the content where the rate allows an I picture
    // anywhere.
    if (take_rate_control(ctx, s->preset_type) != 0) return fail_open(ctx);
    ctx->seq.adaptive_gop =
        ctx->seq.enhanced && rc_any_picture_may_be_intra(buffer_view(ctx->seq)) ? 1 : 0;
    ctx->planner.scene_cuts = ctx->options.scene_cuts;
    if (check_rate(ctx) != 0) return fail_open(ctx);
    rc_open(&ctx->rc, ctx->seq);
    if (gop_planner_open(ctx) != 0) return fail_open(ctx);
    if (rc_open_profiles(&ctx->rc, ctx->seq.mb_count) != 0) return fail_open(ctx);
    if (open_second_pass(ctx) != 0) return fail_open(ctx);
    ctx->previous_picture_type = PICTURE_I;
    build_quant_tables(&ctx->quant, ctx->seq.intra_matrix, ctx->seq.non_intra_matrix,
                       ctx->seq.mpeg1_syntax, ctx->cpu_features);
    if (open_motion_search(ctx, q) != 0) return fail_open(ctx);
    if (start_workers(ctx) != 0) return fail_open(ctx);
    ctx->is_open = 1;
    return 0;
}

ENGINE_ENTRY int encoder_encode_frame(Encoder* ctx, EncoderSettings* s, const uint8_t* data) {
    const EngineFpuScope fpu;
    if (!ctx || !ctx->is_open || !s) return -1;
    // Nothing follows the end of the stream, and the last GOP ends at the planned count.
    if (ctx->flushing || ctx->frames_received >= ctx->seq.max_pictures) return -1;
    PlaneSet p;
    ctx->blank_after_copy = 0;
    if (prepare_input_picture(ctx, s, data, &p) != 0) return -1;  // nothing counted or coded
    // The frame's display index is the count of frames received before it.
    ctx->frame_field_orders[ctx->frames_received % Encoder::FRAME_FIELD_ORDERS] =
        static_cast<int8_t>(ctx->next_field_order);
    ctx->next_field_order = 0;
    if (ctx->planner.active)
        gop_planner_feed(ctx, p);
    else
        queue_or_code(ctx, p);
    return 0;
}

ENGINE_ENTRY void encoder_fetch_output(Encoder* ctx, const uint8_t** data, size_t* length) {
    if (!ctx || !ctx->bit_writer.start) {
        *data = nullptr;
        *length = 0;
        return;
    }
    take_output(&ctx->bit_writer, data, length);
}

ENGINE_ENTRY int encoder_finish(Encoder* ctx, EncoderSettings* s) {
    const EngineFpuScope fpu;
    if (!ctx || !ctx->is_open || !s) return -1;
    // A stream ends once, after at least one picture.
    if (ctx->flushing || ctx->frames_received == 0) return -1;
    if (ctx->planner.active) {
        ctx->flushing = 1;
        gop_planner_finish(ctx);
        write_sequence_end(&ctx->bit_writer, s->write_end_code);
        return 0;
    }
    ctx->flushing = 1;
    // The drain repeats the newest picture to push the queue out; the last anchor it codes is
    // that picture and takes its display position, not the one a full anchor period would give.
    ctx->final_display_index = ctx->frames_received - 1;
    // Every picture the drain copies comes from the queue and was blended when it was queued.
    ctx->seq.deinterlace = 0;
    for (int reps = 0; reps < ctx->frames_received - ctx->pictures_coded; ++reps)
        queue_or_code(ctx, drain_picture(ctx));
    write_sequence_end(&ctx->bit_writer, s->write_end_code);
    return 0;
}

ENGINE_ENTRY void encoder_close(Encoder* ctx) {
    if (!ctx || !ctx->is_open) return;
    release_all(ctx);
    ctx->is_open = 0;
}

}  // namespace qv
