// Frame store: the picture buffers kept between pictures, half-sample planes and reorder queue.
#pragma once
#include <cstddef>
#include <cstdint>

struct EncoderContext;

// A 4:2:0 picture: three planes, each with stride equal to its width.
struct PlaneSet {
    uint8_t* y = nullptr;
    uint8_t* cb = nullptr;
    uint8_t* cr = nullptr;
};

constexpr int PHASE_FULL = 0;
constexpr int PHASE_HALF_H = 1;
constexpr int PHASE_HALF_V = 2;
constexpr int PHASE_HALF_HV = 3;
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
};

// Allocation and release of the five buffer sets (with two rows of slack after every plane).
int frame_store_alloc_planes(EncoderContext* ctx);
// Phase planes 1..3 of both slots; phase 0 entries start empty.
int frame_store_alloc_reference_planes(EncoderContext* ctx);
// The M - 1 queue entries; on failure frees what it allocated.
int frame_store_alloc_queue(EncoderContext* ctx);
void frame_store_free(EncoderContext* ctx);

void rotate_picture_buffers(EncoderContext* ctx);
void copy_input_picture(EncoderContext* ctx, const PlaneSet& dst, const PlaneSet& src);
void build_half_sample_planes(EncoderContext* ctx, int slot, const PlaneSet& src);
void swap_reference_slots(EncoderContext* ctx);

// Queue operations: push copies the picture in; pop returns the oldest entry.
void reorder_queue_push(EncoderContext* ctx, const PlaneSet& picture);
PlaneSet reorder_queue_pop(EncoderContext* ctx);
PlaneSet reorder_queue_last_read(EncoderContext* ctx);
