// Frame store: the picture buffers kept between pictures, half-sample planes and reorder queue.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/common/macroblock.h"
#include "engine/common/picture.h"
#include "engine/common/sequence.h"
#include "engine/common/worker_pool.h"
#include "engine/dsp/deinterlace.h"
#include "engine/dsp/half_sample.h"

namespace qv {

constexpr int REFERENCE_PLANE_ENTRIES = 24;

// Index into reference_planes: slot 0/1, component 0 (Y), 1 (Cb), 2 (Cr), phase 0..3.
constexpr int reference_plane_index(int slot, int component, int phase) {
    return slot * 12 + component * 4 + phase;
}

// Pictures held back until their references are coded.
struct ReorderQueue {
    PlaneSet* entries = nullptr;  // M - 1 entries
    int32_t count = 0;
    int32_t write_index = 0;
    int32_t read_index = 0;
    int32_t last_read = 0;  // entry read last (0 before any read)
};

struct FrameStore {
    PlaneSet current;
    PlaneSet reconstruction;
    PlaneSet newer_reference;
    PlaneSet older_reference;
    PlaneSet newer_source;
    PlaneSet older_source;
    PlaneSet prediction;
    uint8_t* reference_planes[REFERENCE_PLANE_ENTRIES] = {};
    ReorderQueue reorder_queue;
    // The stream's workers, which build the phase planes in bands of rows (null: one band).
    WorkerPool* pool = nullptr;
};

// Allocation and release of the five buffer sets (with two rows of slack after every plane), all
// of the sequence's coded size.
int frame_store_alloc_planes(FrameStore* fs, const SequenceParameters& s);
// Phase planes 1..3 of both slots; phase 0 entries start empty.
int frame_store_alloc_reference_planes(FrameStore* fs, const SequenceParameters& s);
// The M - 1 queue entries; on failure frees what it allocated.
int frame_store_alloc_queue(FrameStore* fs, const SequenceParameters& s);
void frame_store_free(FrameStore* fs);

void rotate_picture_buffers(FrameStore* fs);
// Copies a coded-size picture, luminance through the deinterlacing blend when the sequence asks
// for it and is taller than 288 lines.
void copy_input_picture(const SequenceParameters& s, const PictureCopyDsp& k, const PlaneSet& dst,
                        const PlaneSet& src);
// Makes src the full-sample plane of a reference slot and builds its half-sample phases (for
// luminance only with half_sample_luma: without half-sample search only phase 0 is read).
void build_half_sample_planes(FrameStore* fs, const SequenceParameters& s, const HalfSampleDsp& k,
                              int half_sample_luma, int slot, const PlaneSet& src);
void swap_reference_slots(FrameStore* fs);

// Queue operations: push copies the picture in; pop returns the oldest entry.
void reorder_queue_push(FrameStore* fs, const SequenceParameters& s, const PictureCopyDsp& k,
                        const PlaneSet& picture);
PlaneSet reorder_queue_pop(FrameStore* fs);
PlaneSet reorder_queue_last_read(const FrameStore* fs);

}  // namespace qv
