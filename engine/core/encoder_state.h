// The state record of one stream (qv::Encoder): parameters, stage states, buffers and kernels.
#pragma once
#include <cstdint>

#include "engine/bitstream/bit_writer.h"
#include "engine/common/aligned_alloc.h"
#include "engine/common/cpu_features.h"
#include "engine/common/first_pass.h"
#include "engine/common/macroblock.h"
#include "engine/common/message_callback.h"
#include "engine/common/picture_observer.h"
#include "engine/common/sequence.h"
#include "engine/common/settings.h"
#include "engine/common/stream_options.h"
#include "engine/common/worker_pool.h"
#include "engine/core/gop_planner.h"
#include "engine/dsp/kernels.h"
#include "engine/dsp/quantise.h"
#include "engine/frames/frame_store.h"
#include "engine/input/convert.h"
#include "engine/input/resize.h"
#include "engine/input/scaler.h"
#include "engine/motion/search.h"
#include "engine/ratecontrol/rate_control.h"

namespace qv {

constexpr int BLOCK_BUFFER_BYTES = 768;  // 6 blocks of 64 signed 16-bit values

struct Encoder {
    CpuFeatures cpu_features = 0;
    SequenceParameters seq;
    PictureParameters pic;
    SearchParams* search_params = nullptr;  // M entries, by position in the anchor period

    int32_t flushing = 0;
    // Display index of the last picture received, once the drain at finish has begun.
    int32_t final_display_index = INT32_MAX;
    int32_t frames_received = 0;
    int32_t pictures_coded = 0;
    int32_t previous_picture_type = 0;
    // Fields the last coded anchor is shown for (0 before the first): it is on display from the
    // next anchor's decoding on.
    int32_t anchor_display_fields = 0;
    int64_t fields_coded = 0;  // shown by the pictures coded so far
    int32_t is_open = 0;
    // Set while the picture being fed is the caller's frame itself, not yet blanked.
    int32_t blank_after_copy = 0;
    // Luminance rows blanked at the bottom of every input picture (the mode's or the options').
    int32_t blank_rows = 0;

    BitWriter bit_writer;
    uint8_t* output_buffer = nullptr;
    int64_t output_buffer_size = 0;
    RateControlState rc;
    FrameStore frames;
    MacroblockInfo* mb_info = nullptr;
    int16_t* block_buffer = nullptr;
    int16_t* block_buffer2 = nullptr;

    // Started at open with StreamOptions::threads, joined at close; the stages hold a pointer.
    WorkerPool workers;
    GopPlanner planner;  // enhanced coding's picture types
    MotionSearch motion;
    KernelTable kernels;
    QuantTables quant;

    // Input side.
    int32_t input_width = 0;
    int32_t input_height = 0;
    int32_t input_format = 0;
    InputBuffers input;
    ResizeState resize;  // compatible coding: the fixed bands
    ScalerState scaler;  // enhanced coding: the source's shape kept

    // Reconstruction observer (tools, tests) of the open stream; B pictures are rebuilt into
    // b_reconstruction. The host's choice waits in next_observer until the next open.
    PictureObserver picture_observer = nullptr;
    void* observer_user = nullptr;
    PictureObserver next_observer = nullptr;
    void* next_observer_user = nullptr;
    PlaneSet b_reconstruction;

    // The host's coding mode, kept across opens like the observer choice.
    int32_t coding_mode = CODING_COMPATIBLE;
    // The host's per-stream options, kept across opens in the same way.
    StreamOptions options;
    // Frames of an interlaced sequence whose host gave their own field order: FieldOrder + 1 by
    // display index modulo FRAME_FIELD_ORDERS, 0 for the stream's order; the next frame's
    // waits in next_field_order (the same coding).
    static constexpr int FRAME_FIELD_ORDERS = 256;
    int8_t frame_field_orders[FRAME_FIELD_ORDERS] = {};
    int32_t next_field_order = 0;
    // The host's first pass for a second one, kept across opens in the same way (copied).
    FirstPassPicture* first_pass = nullptr;
    int64_t first_pass_count = 0;
    double first_pass_target_bits = 0;
    double plan_least_bits = 0, plan_most_bits = 0;  // of the last open's plan
    // Where the stream's messages go (null: standard error), kept across opens.
    MessageCallback message_callback = nullptr;
    void* message_user = nullptr;
    // The parameter check that refused the last open; 0 when none did.
    int32_t refused_check = 0;
};

}  // namespace qv
