// Motion estimation driver: per-macroblock search and mode decision, intra-share report.
#include "engine/motion/motion_estimation.h"

#include <algorithm>
#include <cstdlib>

#include "engine/frames/frame_store.h"
#include "engine/motion/field_search.h"
#include "engine/motion/vector_scaling.h"

namespace qv {

namespace {

constexpr int MB_SIZE = 16;
// The slot numbers select phase planes through reference_plane_index and also the quarter-size
// references in GlobalMotionBuffers, where 0 is past and 1 is future, so the two uses must keep
// the same numbering.
constexpr int SLOT_PAST = 0;
constexpr int SLOT_FUTURE = 1;
constexpr int PERCENT = 100;

// The search gets the address of the slot's phase 0 entry in the plane table, not the plane
// itself. Hints keep their defaults until apply_hints fills them.
SearchReference reference_for(uint8_t* const* planes, int slot, const uint8_t* source,
                              const uint8_t* reconstructed) {
    return SearchReference{&planes[reference_plane_index(slot, 0, 0)], source, reconstructed};
}

// Enhanced coding's hints for one direction: its own store, the last P picture's vectors scaled
// by distance / anchor distance (negated looking back from the future reference), the global
// motion.
struct DirectionHints {
    VectorStoreEntry* store = nullptr;
    int32_t temporal_num = 0;
    GlobalVector global;
    int32_t slot = 0;
    int64_t typical_cost = 0;
};

void apply_hints(const MotionSearch& ms, const SequenceParameters& s, const DirectionHints& h,
                 SearchReference* r) {
    if (!ms.enhanced) return;
    r->store = h.store;
    if (ms.temporal_valid && h.temporal_num != 0) {
        r->temporal = ms.temporal_store;
        r->temporal_num = h.temporal_num;
        r->temporal_den = s.anchor_distance;
    }
    r->global = h.global;
    r->coarse = &ms.global;
    r->coarse_slot = h.slot;
    r->typical_cost = h.typical_cost;
}

// The 16x16 luminance block a half-sample position designates in a slot's phase planes.
const uint8_t* block_at(uint8_t* const* planes, int width, int slot, const SearchResult& pos) {
    // The low bits of the position choose the phase plane and the remaining bits the whole-sample
    // offset. Position (33, 18) gives phase 1 at column 16, row 9.
    const int phase = (pos.y & 1) * 2 + (pos.x & 1);
    const uint8_t* plane = planes[reference_plane_index(slot, 0, phase)];
    return plane + (pos.x >> 1) + width * (pos.y >> 1);
}

// A prediction is kept when it is cheap, or not much worse than coding the block on its own.
bool prediction_acceptable(const BlockMatchDsp& k, int cost, const uint8_t* cur, int stride) {
    // The deviation is computed only when the cost alone fails. A cost 500 above the threshold
    // still passes if the block's own deviation is 600, since the difference then lies 100 below
    // the threshold.
    if (cost <= MODE_DECISION_THRESHOLD) return true;
    return cost - k.mean_abs_deviation_16x16(cur, stride) <= MODE_DECISION_THRESHOLD;
}

// Search results are absolute half-sample positions, while x and y are whole samples, hence the
// doubling. For a macroblock at x = 32, position 67 becomes 67 - 64 = 3, or one and a half samples
// to the right.
MotionVector vector_from(const SearchResult& pos, int x, int y) {
    return MotionVector{pos.x - 2 * x, pos.y - 2 * y};
}

void clear_records(MacroblockInfo* mb_info, int mb_count, uint32_t mode) {
    for (int i = 0; i < mb_count; ++i) {
        // Resetting the whole record first keeps vectors of an earlier picture from surviving
        // beside the new mode.
        mb_info[i] = MacroblockInfo{};
        mb_info[i].mode = mode;
    }
}

}  // namespace

namespace {

// One macroblock's search against the picture's references.
struct MacroblockSearch {
    // Everything here is borrowed, so the hints and references must outlive the search calls.
    const MotionSearch& ms;
    const SequenceParameters& s;
    uint8_t* const* planes;
    const MotionReferences& refs;
    const DirectionHints& past_hints;
    const DirectionHints& future_hints;
    const uint8_t* cur;
    // Here x and y are the macroblock's corner in whole samples, and cur already points at that
    // corner. The coded width w doubles as the row stride of cur.
    int x, y, w, h;

    SearchResult past(int range_h, int range_v) const {
        SearchReference r =
            reference_for(planes, SLOT_PAST, refs.past_source, refs.past_reconstructed);
        apply_hints(ms, s, past_hints, &r);
        return ms.search(ms, r, cur, w, x, y, range_h, range_v, MB_SIZE, w, h);
    }
    SearchResult future(int range_h, int range_v) const {
        SearchReference r =
            reference_for(planes, SLOT_FUTURE, refs.future_source, refs.future_reconstructed);
        apply_hints(ms, s, future_hints, &r);
        return ms.search(ms, r, cur, w, x, y, range_h, range_v, MB_SIZE, w, h);
    }
    bool acceptable(int cost) const { return prediction_acceptable(*ms.match, cost, cur, w); }
};

// Ties go to the simpler prediction: forward, then backward, then interpolated.
uint32_t cheapest_direction(int forward, int backward, int interpolated, int* cost) {
    // Interpolation wins only when strictly cheaper than both single directions. Costs 800, 700,
    // 700 give backward, and three equal costs give forward.
    if (forward <= backward && forward <= interpolated) {
        *cost = forward;
        return MB_FORWARD;
    }
    if (backward <= interpolated) {
        *cost = backward;
        return MB_BACKWARD;
    }
    *cost = interpolated;
    return MB_FORWARD | MB_BACKWARD;
}

// Where the coder decides the modes, it may predict an intra record with the vectors the search
// found: such intra records keep them. Elsewhere an intra record's vectors stay as they were.
bool keeps_searched_vectors(const MotionSearch& ms) {
    return search_leaves_modes_to_coder(ms);
}

void estimate_p(const MacroblockSearch& m, MacroblockInfo* record, int range_h, int range_v) {
    const SearchResult pf = m.past(range_h, range_v);
    const bool accepted = m.acceptable(pf.cost);
    record->mode = accepted ? MB_FORWARD : MB_INTRA;
    if (accepted || keeps_searched_vectors(m.ms)) record->forward_mv = vector_from(pf, m.x, m.y);
}

// Leading B pictures of a closed GOP must not reach into the previous GOP: backward or intra
// only, so the forward search is not needed.
void estimate_backward_only(const MacroblockSearch& m, MacroblockInfo* record, int range_h,
                            int range_v) {
    const SearchResult pb = m.future(range_h, range_v);
    const bool accepted = m.acceptable(pb.cost);
    record->mode = accepted ? MB_BACKWARD : MB_INTRA;
    if (!accepted && !keeps_searched_vectors(m.ms)) return;
    record->forward_mv = MotionVector{0, 0};
    record->backward_mv = vector_from(pb, m.x, m.y);
}

// A forward vector scaled to the backward distance, as if the motion continued through the
// picture (zero without a distance).
MotionVector mirrored(MotionVector v, const MotionReferences& refs) {
    const int32_t num = -refs.future_distance, den = refs.past_distance;
    if (den <= 0) return MotionVector{};
    return MotionVector{scaled_rounded(v.x, num, den), scaled_rounded(v.y, num, den)};
}

// A B-picture macroblock the forward search settled: forward, with no backward search. Its
// backward store entry (enhanced coding) takes the forward entry mirrored, at the forward cost,
// for the neighbours' predictors and the direction's typical cost.
void settle_forward(const MacroblockSearch& m, MacroblockInfo* record, const SearchResult& pf) {
    record->mode = MB_FORWARD;
    record->forward_mv = vector_from(pf, m.x, m.y);
    record->backward_mv = mirrored(record->forward_mv, m.refs);
    if (!m.past_hints.store || !m.future_hints.store) return;
    const int index = m.y / MB_SIZE * (m.w / MB_SIZE) + m.x / MB_SIZE;
    const VectorStoreEntry& f = m.past_hints.store[index];
    const MotionVector b = mirrored(MotionVector{f.dx, f.dy}, m.refs);
    m.future_hints.store[index] = VectorStoreEntry{b.x, b.y, f.cost};
}

void estimate_b(const MacroblockSearch& m, MacroblockInfo* record, int fwd_range_h, int fwd_range_v,
                int bwd_range_h, int bwd_range_v) {
    const SearchResult pf = m.past(fwd_range_h, fwd_range_v);
    // A forward residual that mostly quantises to zero leaves the other predictions little to
    // win but vector bits.
    if (search_settles(m.ms, pf.cost) && m.acceptable(pf.cost)) {
        settle_forward(m, record, pf);
        return;
    }
    const SearchResult pb = m.future(bwd_range_h, bwd_range_v);
    const int ci =
        m.ms.match->sad_16x16_bidir(block_at(m.planes, m.w, SLOT_PAST, pf),
                                    block_at(m.planes, m.w, SLOT_FUTURE, pb), m.cur, m.w);
    int cost = 0;
    const uint32_t mode = cheapest_direction(pf.cost, pb.cost, ci, &cost);
    const bool accepted = m.acceptable(cost);
    record->mode = accepted ? mode : MB_INTRA;
    if (!accepted && !keeps_searched_vectors(m.ms)) return;
    record->forward_mv = vector_from(pf, m.x, m.y);
    record->backward_mv = vector_from(pb, m.x, m.y);
}

// The part of an anchor-to-anchor vector that a picture num / den of the way along moves
// (rounded, halves away from zero).
GlobalVector share_of(const GlobalVector& v, int32_t num, int32_t den) {
    GlobalVector r = v;
    if (den <= 0) return r;
    r.dx = scaled_rounded(v.dx, num, den);
    r.dy = scaled_rounded(v.dy, num, den);
    return r;
}

// A P picture's global motion. The first after an I picture searches its whole range; the
// others follow the last one: the square the exhaustive pass covers up to TRACKED_RANGE when the
// last one lay well inside it, else only near the last one. Searching the whole of a wide range
// each time costs a few percent of the coding time for pans no faster than that.
constexpr int TRACKED_RANGE = 32;
constexpr int TRACKED_INSIDE = 24;

GlobalVector anchor_global_motion(const MotionSearch& ms, const uint8_t* ref,
                                  const uint8_t* current, int w, int h, int range) {
    const GlobalVector& last = ms.anchor_global;
    if (!last.valid)
        return estimate_global_motion_taken(ms.global, SLOT_PAST, *ms.match, current, ref, w, h,
                                            range);
    if (std::max(std::abs(last.dx), std::abs(last.dy)) <= TRACKED_INSIDE)
        return estimate_global_motion_taken(ms.global, SLOT_PAST, *ms.match, current, ref, w, h,
                                            std::min(range, TRACKED_RANGE));
    return estimate_global_motion_near(ms.global, SLOT_PAST, *ms.match, current, ref, w, h, range,
                                       last);
}

// The picture's hints per direction (enhanced coding; empty otherwise). Computed before the
// macroblocks, so the rows share them read-only.
struct PictureHints {
    DirectionHints past, future;
};

PictureHints picture_hints(MotionSearch& ms, const SequenceParameters& s,
                           const PictureParameters& p, const MotionReferences& refs,
                           const uint8_t* current, int fwd_range, int bwd_range) {
    PictureHints h;
    if (!ms.enhanced) return h;
    h.past.store = ms.vector_store;
    h.past.temporal_num = refs.past_distance;
    h.future.store = ms.backward_store;
    h.past.slot = SLOT_PAST;
    h.future.slot = SLOT_FUTURE;
    h.future.temporal_num = -refs.future_distance;
    h.past.typical_cost = ms.typical_cost[SLOT_PAST];
    h.future.typical_cost = ms.typical_cost[SLOT_FUTURE];
    // Global motion serves the predictive search; the zero-vector search has no use for it.
    if (ms.search != search_predictive_diamond) return h;
    const int w = s.coded_width, ht = s.coded_height;
    global_motion_take_current(ms.global, *ms.match, current, w);
    const bool b_picture = p.picture_coding_type == PICTURE_B;
    if (!p.backward_only) {
        global_motion_take_reference(&ms.global, *ms.match, SLOT_PAST, refs.past_reconstructed, w);
        if (b_picture) {
            h.past.global =
                ms.anchor_global.valid
                    ? estimate_global_motion_refined(
                          *ms.match, current, refs.past_reconstructed, w, ht, fwd_range,
                          share_of(ms.anchor_global, refs.past_distance, s.anchor_distance))
                    : estimate_global_motion_taken(ms.global, SLOT_PAST, *ms.match, current,
                                                   refs.past_reconstructed, w, ht, fwd_range);
        } else {
            h.past.global =
                anchor_global_motion(ms, refs.past_reconstructed, current, w, ht, fwd_range);
            ms.anchor_global = h.past.global;
        }
    }
    if (b_picture) {
        global_motion_take_reference(&ms.global, *ms.match, SLOT_FUTURE, refs.future_reconstructed,
                                     w);
        h.future.global =
            ms.anchor_global.valid
                ? estimate_global_motion_refined(
                      *ms.match, current, refs.future_reconstructed, w, ht, bwd_range,
                      share_of(ms.anchor_global, -refs.future_distance, s.anchor_distance))
                : estimate_global_motion_taken(ms.global, SLOT_FUTURE, *ms.match, current,
                                               refs.future_reconstructed, w, ht, bwd_range);
    }
    return h;
}

// An anchor's reconstruction replaces a reference once it is coded. The P picture's own past
// reference stays for the B pictures between the two (with B pictures in the stream).
void forget_replaced_reference(MotionSearch& ms, const SequenceParameters& s,
                               const PictureParameters& p, const MotionReferences& refs) {
    if (!ms.enhanced) return;
    const bool past_stays = p.picture_coding_type == PICTURE_P && s.anchor_distance > 1;
    global_motion_reference_replaced(&ms.global, past_stays ? refs.past_reconstructed : nullptr);
}

// The mean cost a store holds after a picture's search.
int64_t mean_cost(const VectorStoreEntry* store, int mb_count) {
    int64_t sum = 0;
    for (int i = 0; i < mb_count; ++i) sum += store[i].cost;
    return mb_count > 0 ? sum / mb_count : 0;
}

// Enhanced coding: the typical costs of the directions the picture searched, for the next
// picture's coarse searches.
void keep_typical_costs(MotionSearch& ms, const SequenceParameters& s, const PictureParameters& p) {
    if (!ms.enhanced || ms.search != search_predictive_diamond) return;
    if (!p.backward_only) ms.typical_cost[SLOT_PAST] = mean_cost(ms.vector_store, s.mb_count);
    if (p.picture_coding_type == PICTURE_B)
        ms.typical_cost[SLOT_FUTURE] = mean_cost(ms.backward_store, s.mb_count);
}

void estimate_with_hints(const MotionSearch& ms, const SequenceParameters& s,
                         const PictureParameters& p, uint8_t* const* planes, int x, int y,
                         MacroblockInfo* record, const MotionReferences& refs,
                         const PictureHints& hints, const uint8_t* current, int fwd_range_h,
                         int fwd_range_v, int bwd_range_h, int bwd_range_v) {
    const int w = s.coded_width;
    // The initialiser is positional, so its order must follow the member order of
    // MacroblockSearch.
    const MacroblockSearch m{
        ms, s, planes, refs,          hints.past, hints.future, current + y * w + x,
        x,  y, w,      s.coded_height};
    // The P test comes first, so backward_only matters just for the other types, and whatever is
    // not P takes a B path.
    if (p.picture_coding_type == PICTURE_P) {
        estimate_p(m, record, fwd_range_h, fwd_range_v);
    } else if (p.backward_only) {
        estimate_backward_only(m, record, bwd_range_h, bwd_range_v);
    } else {
        estimate_b(m, record, fwd_range_h, fwd_range_v, bwd_range_h, bwd_range_v);
    }
}

}  // namespace

void estimate_macroblock(const MotionSearch& ms, const SequenceParameters& s,
                         const PictureParameters& p, uint8_t* const* planes, int x, int y,
                         MacroblockInfo* record, const MotionReferences& refs,
                         const uint8_t* current, int fwd_range_h, int fwd_range_v, int bwd_range_h,
                         int bwd_range_v) {
    // The empty hints carry no store, no temporal candidate and an invalid global vector. The
    // temporary lives until the call returns, which covers the references MacroblockSearch keeps
    // to it.
    estimate_with_hints(ms, s, p, planes, x, y, record, refs, PictureHints{}, current, fwd_range_h,
                        fwd_range_v, bwd_range_h, bwd_range_v);
}

namespace {

// Field prediction is kept where its SAD is below this share (percent) of the frame
// prediction's, for its second vector and field selects: at 4 Mbit/s a vertical pan gained
// 0.49 dB, a horizontal pan and a zoom lost 0.05-0.08 dB (any field SAD below the frame's: +0.64,
// -0.04 and -0.42 dB).
constexpr int FIELD_MOTION_SHARE_PERCENT = 70;

// A macroblock predicted from one direction in a frame picture of an interlaced sequence
// predicts each field on its own where that costs less: the fields of a moving object lie apart.
void choose_field_motion(const MotionSearch& ms, const SequenceParameters& s,
                         uint8_t* const* planes, const uint8_t* current, int x, int y,
                         MacroblockInfo* record) {
    record->field_motion = 0;
    if (record->mode != MB_FORWARD && record->mode != MB_BACKWARD) return;
    const int d = record->mode == MB_FORWARD ? 0 : 1;
    const int slot = d == 0 ? SLOT_PAST : SLOT_FUTURE;
    const MotionVector v = d == 0 ? record->forward_mv : record->backward_mv;
    const int w = s.coded_width;
    const uint8_t* cur = current + static_cast<ptrdiff_t>(y) * w + x;
    const SearchResult pos{2 * x + v.x, 2 * y + v.y, 0};
    const int frame_cost = ms.match->sad_16x16(block_at(planes, w, slot, pos), cur, w);
    const FieldMotion f = search_field_motion(
        *ms.match, planes[reference_plane_index(slot, 0, PHASE_FULL)],
        planes[reference_plane_index(slot, 0, PHASE_HALF_H)], current, w, s.coded_height, x, y, v);
    if (f.cost == INT32_MAX || static_cast<int64_t>(f.cost) * PERCENT >=
                                   static_cast<int64_t>(frame_cost) * FIELD_MOTION_SHARE_PERCENT)
        return;
    record->field_motion = 1;
    for (int r = 0; r < 2; ++r) {
        record->field_mv[d][r] = f.mv[r];
        record->field_select[d][r] = f.select[r];
    }
}

}  // namespace

int estimate_motion(MotionSearch& ms, const SequenceParameters& s, const PictureParameters& p,
                    uint8_t* const* planes, MacroblockInfo* mb_info, const MotionReferences& refs,
                    const uint8_t* current, int fwd_range_h, int fwd_range_v, int bwd_range_h,
                    int bwd_range_v) {
    const int type = p.picture_coding_type;
    if (type == PICTURE_I) {
        forget_replaced_reference(ms, s, p, refs);
        ms.anchor_global = GlobalVector{};
        clear_records(mb_info, s.mb_count, MB_INTRA);
        return 0;
    }
    if (type != PICTURE_P && type != PICTURE_B) return -1;

    const PictureHints hints =
        picture_hints(ms, s, p, refs, current, std::min(fwd_range_h, fwd_range_v),
                      std::min(bwd_range_h, bwd_range_v));
    if (type == PICTURE_P) forget_replaced_reference(ms, s, p, refs);
    const bool report = ms.intra_share_report && type == PICTURE_P;
    const int columns = s.coded_width / MB_SIZE, rows = s.coded_height / MB_SIZE;
    auto row = [&](int32_t r, bool wavefront) {
        const int y = r * MB_SIZE;
        MacroblockInfo* record = mb_info + r * columns;
        for (int c = 0; c < columns; ++c, ++record) {
            if (wavefront && r > 0)
                row_progress_wait(&ms.wavefront, r - 1, std::min(c + 2, columns));
            estimate_with_hints(ms, s, p, planes, c * MB_SIZE, y, record, refs, hints, current,
                                fwd_range_h, fwd_range_v, bwd_range_h, bwd_range_v);
            record->field_motion = 0;
            if (s.interlaced && !p.frame_pred_frame_dct)
                choose_field_motion(ms, s, planes, current, c * MB_SIZE, y, record);
            if (wavefront) row_progress_set(&ms.wavefront, r, c + 1);
        }
    };
    if (ms.pool && ms.pool->threads > 1 && rows > 1 && ms.wavefront.rows == rows) {
        row_progress_reset(&ms.wavefront);
        worker_pool_for(ms.pool, rows, [&](int32_t r) { row(r, true); });
    } else {
        for (int r = 0; r < rows; ++r) row(r, false);
    }
    keep_typical_costs(ms, s, p);
    // Once the count passes the threshold it stays past it: the share is reported when the
    // final count does.
    int intra_count = 0;
    if (report)
        for (int i = 0; i < s.mb_count; ++i) intra_count += mb_info[i].mode == MB_INTRA;
    if (report && intra_count > ms.intra_mb_threshold && s.mb_count > 0)
        return intra_count * PERCENT / s.mb_count;
    return 0;
}

// Gives every macroblock the same mode without any search, with default values in the other
// fields.
int fill_fixed_mode(MacroblockInfo* mb_info, int mb_count, uint32_t mode) {
    clear_records(mb_info, mb_count, mode);
    return 0;
}

}  // namespace qv
