// Frame store: allocation of the picture buffers, their rotation, input copy, half-sample
// reference slots and the reorder queue.
#include "engine/frames/frame_store.h"

#include <cstring>
#include <utility>

#include "engine/common/aligned_alloc.h"

namespace qv {

namespace {

constexpr int64_t PLANE_ALIGNMENT = 32;
constexpr int64_t PHASE_ALIGNMENT = 16;
constexpr int64_t QUEUE_ALIGNMENT = 16;
// Pictures up to this height are progressive formats; only taller ones get the blend.
constexpr int DEINTERLACE_MIN_HEIGHT = 288;
constexpr int COMPONENTS = 3;
constexpr int32_t HALF_SAMPLE_BAND_ROWS = 16;

// Sizes derived from the coded picture, chroma halved both ways. 720 x 576 gives luma 414720 and
// chroma 103680, so luma + 2 * chroma = 622080 is one whole picture.
struct Geometry {
    int width;          // W
    int height;         // H
    int chroma_width;   // W/2
    int chroma_height;  // H/2
    int64_t luma;       // W*H
    int64_t chroma;     // (W/2)*(H/2)
};

Geometry geometry(const SequenceParameters& s) {
    Geometry g;
    g.width = s.coded_width;
    g.height = s.coded_height;
    g.chroma_width = g.width / 2;
    g.chroma_height = g.height / 2;
    // Widened before multiplying, so that the product is formed in 64 bits and not in int.
    g.luma = static_cast<int64_t>(g.width) * g.height;
    g.chroma = static_cast<int64_t>(g.chroma_width) * g.chroma_height;
    return g;
}

// Returns null when the allocation fails; the callers have to check for it.
uint8_t* alloc_zeroed(int64_t bytes, int64_t alignment) {
    auto* p = static_cast<uint8_t*>(engine_alloc(bytes, alignment));
    // Cleared once so that the slack rows the half-sample builder reads are defined.
    if (p) std::memset(p, 0, static_cast<size_t>(bytes));
    return p;
}

// Three separate buffers: luminance, Cb, Cr.
bool alloc_plane_set(PlaneSet* set, int64_t luma_bytes, int64_t chroma_bytes, int64_t alignment) {
    // All three allocations are tried even if an early one fails. After a false result the set may
    // hold some buffers, which the caller still has to release.
    set->y = alloc_zeroed(luma_bytes, alignment);
    set->cb = alloc_zeroed(chroma_bytes, alignment);
    set->cr = alloc_zeroed(chroma_bytes, alignment);
    return set->y && set->cb && set->cr;
}

// Clearing the set afterwards keeps a second call from freeing the same buffers again.
void free_plane_set(PlaneSet* set) {
    engine_free(set->y);
    engine_free(set->cb);
    engine_free(set->cr);
    *set = PlaneSet{};
}

uint8_t* component(const PlaneSet& set, int c) {
    return c == 0 ? set.y : (c == 1 ? set.cb : set.cr);
}

}  // namespace

// Overwrites the store's pointers without freeing them, so buffers from an earlier call must be
// released first. After -1 the sets already obtained stay in the store for frame_store_free.
int frame_store_alloc_planes(FrameStore* store, const SequenceParameters& s) {
    FrameStore& fs = *store;
    const Geometry g = geometry(s);
    if (g.width <= 0 || g.height <= 0) return -1;
    // Two rows of slack after every plane keep the half-sample builder's reads inside.
    const int64_t luma_bytes = g.luma + 2 * g.chroma + 2 * static_cast<int64_t>(g.width);
    // For 720 x 576 this is 103680 + 2 * 360 = 104400 bytes.
    const int64_t chroma_bytes = g.chroma + 2 * static_cast<int64_t>(g.chroma_width);
    PlaneSet* sets[] = {&fs.newer_reference, &fs.older_reference, &fs.newer_source,
                        &fs.older_source, &fs.prediction};
    for (PlaneSet* set : sets) {
        if (!alloc_plane_set(set, luma_bytes, chroma_bytes, PLANE_ALIGNMENT)) return -1;
    }
    // The first rotation turns these into the older sets, so the first picture lands in the
    // other buffers and the older ones hold the cleared samples.
    fs.current = fs.newer_source;
    // current and reconstruction are copies of the pointers and own nothing; freeing through them
    // as well would release the same buffers twice.
    fs.reconstruction = fs.newer_reference;
    return 0;
}

// Allocates just the interpolated planes, for two slots of three components. As with the picture
// planes, a failure leaves the earlier ones in the table for frame_store_free.
int frame_store_alloc_reference_planes(FrameStore* store, const SequenceParameters& s) {
    FrameStore& fs = *store;
    const Geometry g = geometry(s);
    if (g.width <= 0 || g.height <= 0) return -1;
    for (int slot = 0; slot < 2; ++slot) {
        for (int c = 0; c < COMPONENTS; ++c) {
            // The full-sample entry stays null until build_half_sample_planes points it at an
            // existing picture plane.
            fs.reference_planes[reference_plane_index(slot, c, PHASE_FULL)] = nullptr;
            for (int phase = PHASE_HALF_H; phase <= PHASE_HALF_HV; ++phase) {
                uint8_t*& entry = fs.reference_planes[reference_plane_index(slot, c, phase)];
                // Assigned through the reference before the check, so a failed entry is null in
                // the table and not stale.
                entry = alloc_zeroed(c == 0 ? g.luma : g.chroma, PHASE_ALIGNMENT);
                if (!entry) return -1;
            }
        }
    }
    return 0;
}

// Resets the queue without freeing it, so an old one must be released first. Unlike the other two
// allocators, this one cleans up after itself on failure.
int frame_store_alloc_queue(FrameStore* store, const SequenceParameters& s) {
    ReorderQueue& q = store->reorder_queue;
    const Geometry g = geometry(s);
    q = ReorderQueue{};
    // An anchor distance of 3 needs 2 entries. A distance of 1 needs none and succeeds with an
    // empty queue, which push and pop recognise by count 0.
    const int count = s.anchor_distance - 1;
    if (count < 0 || g.width <= 0 || g.height <= 0) return -1;
    if (count == 0) return 0;
    q.entries = static_cast<PlaneSet*>(engine_alloc(
        static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(PlaneSet)), QUEUE_ALIGNMENT));
    if (!q.entries) return -1;
    for (int i = 0; i < count; ++i) q.entries[i] = PlaneSet{};
    q.count = count;
    for (int i = 0; i < count; ++i) {
        if (!alloc_plane_set(&q.entries[i], g.luma + 2 * g.chroma, g.chroma, QUEUE_ALIGNMENT)) {
            // Entry i is included because its allocation may have succeeded for some of its
            // planes.
            for (int j = 0; j <= i; ++j) free_plane_set(&q.entries[j]);
            engine_free(q.entries);
            q = ReorderQueue{};
            return -1;
        }
    }
    return 0;
}

// Releases what the three allocators obtained and nulls every pointer, so the store can be
// allocated again afterwards.
void frame_store_free(FrameStore* store) {
    FrameStore& fs = *store;
    free_plane_set(&fs.newer_reference);
    free_plane_set(&fs.older_reference);
    free_plane_set(&fs.newer_source);
    free_plane_set(&fs.older_source);
    free_plane_set(&fs.prediction);
    fs.current = PlaneSet{};
    fs.reconstruction = PlaneSet{};
    for (int slot = 0; slot < 2; ++slot) {
        for (int c = 0; c < COMPONENTS; ++c) {
            // Phase 0 points at a reference plane the store does not own separately.
            fs.reference_planes[reference_plane_index(slot, c, PHASE_FULL)] = nullptr;
            for (int phase = PHASE_HALF_H; phase <= PHASE_HALF_HV; ++phase) {
                uint8_t*& entry = fs.reference_planes[reference_plane_index(slot, c, phase)];
                engine_free(entry);
                entry = nullptr;
            }
        }
    }
    ReorderQueue& q = fs.reorder_queue;
    if (q.entries) {
        // The planes go before the array, because the array holds the only pointers to them.
        for (int i = 0; i < q.count; ++i) free_plane_set(&q.entries[i]);
        engine_free(q.entries);
    }
    q = ReorderQueue{};
}

// Exchanges pointers and moves no samples. With newer = A and older = B, the call gives newer = B
// and older = A: the last picture becomes the older one and the buffers of the one before are
// reused.
void rotate_picture_buffers(FrameStore* store) {
    FrameStore& fs = *store;
    std::swap(fs.newer_reference, fs.older_reference);
    // reconstruction and current are copies, so they must be taken again after each swap or they
    // would still name the previous picture's buffers.
    fs.reconstruction = fs.newer_reference;
    std::swap(fs.newer_source, fs.older_source);
    fs.current = fs.newer_source;
}

void copy_input_picture(const SequenceParameters& s, const PictureCopyDsp& k, const PlaneSet& dst,
                        const PlaneSet& src) {
    const Geometry g = geometry(s);
    const bool blend = s.deinterlace && g.height > DEINTERLACE_MIN_HEIGHT;
    if (blend) {
        k.blend_copy_luma(dst.y, src.y, g.width, g.height);
    } else {
        k.copy_plane(dst.y, src.y, static_cast<size_t>(g.luma));
    }
    // Enhanced coding blends the chrominance too, whose rows alternate between the fields
    // like the luminance's: left alone it keeps the combs of moving colour.
    if (blend && s.enhanced) {
        k.blend_copy_chroma(dst.cb, src.cb, g.chroma_width, g.chroma_height);
        k.blend_copy_chroma(dst.cr, src.cr, g.chroma_width, g.chroma_height);
        return;
    }
    k.copy_plane(dst.cb, src.cb, static_cast<size_t>(g.chroma));
    k.copy_plane(dst.cr, src.cr, static_cast<size_t>(g.chroma));
}

void build_half_sample_planes(FrameStore* store, const SequenceParameters& s,
                              const HalfSampleDsp& k, int half_sample_luma, int slot,
                              const PlaneSet& src) {
    FrameStore& fs = *store;
    const Geometry g = geometry(s);
    for (int c = 0; c < COMPONENTS; ++c) {
        uint8_t* plane = component(src, c);
        fs.reference_planes[reference_plane_index(slot, c, PHASE_FULL)] = plane;
        // Without half-sample search every luminance vector is even and only phase 0 is read;
        // chroma vectors are halved and can still be odd.
        if (c == 0 && !half_sample_luma) continue;
        const int w = c == 0 ? g.width : g.chroma_width;
        const int h = c == 0 ? g.height : g.chroma_height;
        const HalfSamplePlanesFn build = half_sample_for(k, w, h);
        uint8_t* const* phases = &fs.reference_planes[reference_plane_index(slot, c, PHASE_FULL)];
        // Every sample depends on the source alone, read as the flat plane it is, so bands of
        // whole rows give the plane's own result. Bands of 16 rows keep every band's rows on the
        // alignment the vector kernels need.
        const RowBands bands = row_bands(fs.pool, h, HALF_SAMPLE_BAND_ROWS);
        worker_pool_for(fs.pool, bands.count, [&](int32_t i) {
            const int32_t first = bands.first(i), rows = bands.first(i + 1) - first;
            const ptrdiff_t at = static_cast<ptrdiff_t>(first) * w;
            build(phases[PHASE_HALF_H] + at, phases[PHASE_HALF_V] + at, phases[PHASE_HALF_HV] + at,
                  plane + at, w, rows);
        });
    }
}

// Exchanges the two halves of the table entry by entry, which relies on each slot filling one
// half. Only pointers move, so the interpolated planes need no rebuilding.
void swap_reference_slots(FrameStore* store) {
    uint8_t** planes = store->reference_planes;
    for (int i = 0; i < REFERENCE_PLANE_ENTRIES / 2; ++i) {
        std::swap(planes[i], planes[i + REFERENCE_PLANE_ENTRIES / 2]);
    }
}

// Copies the samples into the ring, so the caller may reuse picture at once. Nothing here detects
// a full ring: with 2 entries the write index runs 0, 1, 0, and a third push without a pop
// overwrites the first picture.
void reorder_queue_push(FrameStore* store, const SequenceParameters& s, const PictureCopyDsp& k,
                        const PlaneSet& picture) {
    ReorderQueue& q = store->reorder_queue;
    if (q.count <= 0) return;  // M = 1: nothing is ever held back
    copy_input_picture(s, k, q.entries[q.write_index], picture);
    q.write_index = (q.write_index + 1) % q.count;
}

// Returns the entry's pointers, not a copy of its samples. The queue keeps ownership, and the
// samples last until a push comes round to that entry. An empty ring is not detected; a null set
// means only that the queue has no entries.
PlaneSet reorder_queue_pop(FrameStore* store) {
    ReorderQueue& q = store->reorder_queue;
    if (q.count <= 0) return PlaneSet{};
    // Remembered before the index advances, so reorder_queue_last_read can return the same entry
    // again.
    q.last_read = q.read_index;
    const PlaneSet entry = q.entries[q.read_index];
    q.read_index = (q.read_index + 1) % q.count;
    return entry;
}

PlaneSet reorder_queue_last_read(const FrameStore* store) {
    const ReorderQueue& q = store->reorder_queue;
    if (q.count <= 0) return PlaneSet{};
    return q.entries[q.last_read];
}

}  // namespace qv
