// Adaptive GOP plan: anchors every M frames, an I picture every N, and a new closed GOP without
// leading B pictures at a scene cut or a frame the host marked. The frames held since the last
// anchor are coded first then: the newest of them as a P picture, the others as B pictures
// between it and the anchor before, so every picture before the new GOP stays in the old one.
#include "engine/core/gop_planner.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/core/encoder_state.h"
#include "engine/core/sequencing.h"
#include "engine/input/invert_mask.h"

namespace qv {

namespace {

constexpr int HISTOGRAM_BINS = 32;
constexpr int HISTOGRAM_SHIFT = 3;  // 256 / 32
// A cut: the block means change several times as much as between the frames before, and far
// more than noise moves them, or the histogram itself changes a lot. Pans move block means too
// but keep the histogram; flashes are two cuts, the second within CUT_MIN_DISTANCE.
constexpr double CUT_LEAST_BLOCK_CHANGE = 8.0;
constexpr double CUT_BLOCK_CHANGE_RATIO = 3.0;
constexpr double CUT_LEAST_HISTOGRAM_CHANGE = 0.25;
constexpr double CUT_HISTOGRAM_ALONE = 0.5;
constexpr double CHANGE_AVERAGE_KEEP = 0.75;
// A cut on the picture right after an I picture (the flash after a cut) gets none of its own.
constexpr int CUT_MIN_DISTANCE = 2;

// Mean of each macroblock's luminance, and a histogram of every second sample of every second row.
void frame_signature(const Encoder* ctx, const uint8_t* luma, uint8_t* means, int32_t* histogram) {
    const SequenceParameters& s = ctx->seq;
    const int w = s.coded_width;
    std::fill(histogram, histogram + HISTOGRAM_BINS, 0);
    for (int row = 0; row < s.mb_height; ++row) {
        for (int col = 0; col < s.mb_width; ++col) {
            const uint8_t* block = luma + static_cast<int64_t>(row) * 16 * w + col * 16;
            int sum = 0;
            for (int y = 0; y < 16; ++y) {
                const uint8_t* line = block + static_cast<int64_t>(y) * w;
                for (int x = 0; x < 16; ++x) sum += line[x];
                if (y % 2 == 0)
                    for (int x = 0; x < 16; x += 2) ++histogram[line[x] >> HISTOGRAM_SHIFT];
            }
            means[row * s.mb_width + col] = static_cast<uint8_t>((sum + 128) >> 8);
        }
    }
}

// Compares the frame with the last one and keeps its signature; true at a scene cut.
bool detect_cut(Encoder* ctx, const uint8_t* luma) {
    GopPlanner& g = ctx->planner;
    const int mb_count = ctx->seq.mb_count;
    uint8_t* old_means = g.block_means;
    uint8_t* new_means = g.block_means + mb_count;
    int32_t* old_histogram = g.histogram;
    int32_t* new_histogram = g.histogram + HISTOGRAM_BINS;
    frame_signature(ctx, luma, new_means, new_histogram);
    bool cut = false;
    if (g.have_previous && mb_count > 0) {
        int64_t change = 0, moved = 0, samples = 0;
        for (int i = 0; i < mb_count; ++i) change += std::abs(new_means[i] - old_means[i]);
        for (int b = 0; b < HISTOGRAM_BINS; ++b) {
            moved += std::abs(new_histogram[b] - old_histogram[b]);
            samples += new_histogram[b];
        }
        const double block_change = static_cast<double>(change) / mb_count;
        const double histogram_change = samples > 0 ? 0.5 * moved / samples : 0.0;
        cut = is_scene_cut(block_change, g.change_average, histogram_change);
        // A cut says nothing of the motion of the scene it starts.
        g.change_average = cut ? block_change
                               : CHANGE_AVERAGE_KEEP * g.change_average +
                                     (1.0 - CHANGE_AVERAGE_KEEP) * block_change;
    }
    std::copy(new_means, new_means + mb_count, old_means);
    std::copy(new_histogram, new_histogram + HISTOGRAM_BINS, old_histogram);
    g.have_previous = 1;
    return cut;
}

// The P and B counts of a GOP for its budget: a restarted GOP runs N - M + 1 pictures from its
// I picture, a regular one N with its leading B pictures.
void set_gop_counts(const SequenceParameters& s, bool restarted, PictureRole* role) {
    const int m = s.anchor_distance;
    const int length = restarted ? s.gop_size - m + 1 : s.gop_size;
    role->p_count = restarted ? (length + 2 * m - 2) / m - 1 : (length + m - 1) / m - 1;
    role->b_count = length - role->p_count - 1;
}

void code(Encoder* ctx, const PlaneSet& picture, const PictureRole& role) {
    encode_picture_as(ctx, picture, role);
    ++ctx->pictures_coded;
}

// The held frames as B pictures between the anchor before them (previous) and the one just
// coded (next), oldest first; count of them are popped.
void code_held_b_pictures(Encoder* ctx, int previous, int next, int count) {
    GopPlanner& g = ctx->planner;
    for (int i = 0; i < count; ++i) {
        const PlaneSet entry = reorder_queue_pop(&ctx->frames);
        PictureRole r;
        r.type = PICTURE_B;
        r.display = previous + 1 + i;
        r.gop_display = g.gop_start;
        r.past_distance = r.display - previous;
        r.future_distance = next - r.display;
        // The leading B pictures of a closed GOP may not reach into the GOP before.
        r.backward_only = ctx->seq.closed_gops && !g.restarted && r.display < g.gop_i ? 1 : 0;
        code(ctx, entry, r);
    }
}

// Codes the held frames so that the next picture can open a GOP: the newest becomes a P picture.
void code_held_frames(Encoder* ctx) {
    GopPlanner& g = ctx->planner;
    const int held = g.pending;
    if (held == 0) return;
    ReorderQueue& q = ctx->frames.reorder_queue;
    const PlaneSet newest = q.entries[(q.write_index + q.count - 1) % q.count];
    const int previous = g.last_anchor;
    PictureRole r;
    r.type = PICTURE_P;
    r.display = previous + held;
    r.gop_display = g.gop_start;
    r.past_distance = held;
    r.from_queue = 1;
    // The budget counted the newest held frame as a B picture.
    rc_change_planned_type(&ctx->rc, PICTURE_B, PICTURE_P);
    const int32_t blank = ctx->blank_after_copy;
    ctx->blank_after_copy = 0;  // queue entries are blanked already
    code(ctx, newest, r);
    code_held_b_pictures(ctx, previous, r.display, held - 1);
    reorder_queue_pop(&ctx->frames);  // the newest, coded above
    ctx->blank_after_copy = blank;
    g.last_anchor = r.display;
    g.pending = 0;
}

// Holds a frame for the next anchor; a frame taken straight from the caller is blanked in its
// queue entry.
void hold(Encoder* ctx, const PlaneSet& picture) {
    ReorderQueue& q = ctx->frames.reorder_queue;
    const PlaneSet entry = q.entries[q.write_index];
    reorder_queue_push(&ctx->frames, ctx->seq, ctx->kernels.copy, picture);
    if (ctx->blank_after_copy)
        blank_bottom_rows(entry, ctx->seq.coded_width, ctx->seq.coded_height, ctx->blank_rows);
    ++ctx->planner.pending;
}

// An I picture at display d that restarts the pattern: a GOP without leading B pictures.
void open_restarted_gop(Encoder* ctx, const PlaneSet& picture, int d, bool forced) {
    GopPlanner& g = ctx->planner;
    PictureRole r;
    r.type = PICTURE_I;
    r.display = r.gop_display = d;
    r.closed = 1;  // nothing before it in display order belongs to it
    r.sequence_header = forced ? 1 : 0;
    set_gop_counts(ctx->seq, true, &r);
    g.gop_i = g.gop_start = g.last_anchor = d;
    g.restarted = 1;
    code(ctx, picture, r);
}

// The anchor M frames after the last one: the I picture of a regular GOP every N frames from
// the last I picture, else a P picture; then the frames held before it as B pictures.
void code_regular_anchor(Encoder* ctx, const PlaneSet& picture, int d) {
    GopPlanner& g = ctx->planner;
    const SequenceParameters& s = ctx->seq;
    const int previous = g.last_anchor;
    PictureRole r;
    r.display = d;
    if (d - g.gop_i >= s.gop_size) {
        r.type = PICTURE_I;
        g.gop_i = d;
        g.gop_start = d - g.pending;
        g.restarted = 0;
        r.closed = s.closed_gops ? 1 : 0;
        set_gop_counts(s, false, &r);
    } else {
        r.type = PICTURE_P;
        r.past_distance = d - previous;
    }
    r.gop_display = g.gop_start;
    code(ctx, picture, r);
    g.last_anchor = d;
    const int held = g.pending;
    g.pending = 0;
    code_held_b_pictures(ctx, previous, d, held);
}

}  // namespace

bool is_scene_cut(double block_change, double change_average, double histogram_change) {
    if (histogram_change >= CUT_HISTOGRAM_ALONE) return true;
    return block_change >= CUT_LEAST_BLOCK_CHANGE &&
           block_change >= CUT_BLOCK_CHANGE_RATIO * change_average &&
           histogram_change >= CUT_LEAST_HISTOGRAM_CHANGE;
}

int gop_planner_open(Encoder* ctx) {
    gop_planner_close(ctx);
    GopPlanner& g = ctx->planner;
    const int32_t scene_cuts = g.scene_cuts;
    g = GopPlanner{};
    g.scene_cuts = scene_cuts;
    g.active = ctx->seq.adaptive_gop;
    if (!g.active) return 0;
    g.block_means = static_cast<uint8_t*>(engine_alloc(2 * int64_t{ctx->seq.mb_count}, 16));
    g.histogram =
        static_cast<int32_t*>(engine_alloc(2 * HISTOGRAM_BINS * int64_t{sizeof(int32_t)}, 16));
    return g.block_means && g.histogram ? 0 : -1;
}

void gop_planner_close(Encoder* ctx) {
    GopPlanner& g = ctx->planner;
    engine_free(g.block_means);
    engine_free(g.histogram);
    g.block_means = nullptr;
    g.histogram = nullptr;
}

void gop_planner_feed(Encoder* ctx, const PlaneSet& picture) {
    GopPlanner& g = ctx->planner;
    const int d = ctx->frames_received;
    const bool forced = g.force_next != 0;
    g.force_next = 0;
    // The signature is kept only to find cuts; a stream without them skips it.
    const bool cut = g.scene_cuts && detect_cut(ctx, picture.y);
    ++ctx->frames_received;
    if (d == 0) {
        open_restarted_gop(ctx, picture, d, false);
        return;
    }
    if (forced || (cut && d - g.gop_i >= CUT_MIN_DISTANCE)) {
        if (forced)
            ++g.forced;
        else
            ++g.cuts;
        code_held_frames(ctx);
        open_restarted_gop(ctx, picture, d, forced);
        return;
    }
    if (d - g.last_anchor >= ctx->seq.anchor_distance) {
        code_regular_anchor(ctx, picture, d);
        return;
    }
    hold(ctx, picture);
}

void gop_planner_finish(Encoder* ctx) {
    code_held_frames(ctx);
}

}  // namespace qv
