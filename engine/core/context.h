// The engine's single state record: sequence parameters, picture values, buffers and sub-records.
#pragma once
#include <cstdint>

#include "engine/bitstream/bit_writer.h"
#include "engine/core/picture_observer.h"
#include "engine/dsp/quantise.h"
#include "engine/common/cpu_features.h"
#include "engine/common/settings.h"
#include "engine/input/convert.h"
#include "engine/input/resize.h"
#include "engine/common/macroblock.h"
#include "engine/motion/search.h"
#include "engine/ratecontrol/rate_control.h"
#include "engine/frames/frame_store.h"

constexpr int IDENTIFICATION_TEXT_CAPACITY = 2048;
constexpr int BLOCK_BUFFER_BYTES = 768;  // 6 blocks of 64 signed 16-bit values

constexpr int PICTURE_I = 1;
constexpr int PICTURE_P = 2;
constexpr int PICTURE_B = 3;

// Per position in the anchor period: f_codes and search ranges of both directions.
struct SearchParams {
    int32_t fwd_f_code_h, fwd_f_code_v;
    int32_t fwd_range_h, fwd_range_v;
    int32_t bwd_f_code_h, bwd_f_code_v;
    int32_t bwd_range_h, bwd_range_v;
};

// Engine-wide search mode values, set from SearchOptions at open.
struct SearchModes {
    int32_t search_strategy = 0;
    int32_t half_sample_search = 0;
    int32_t zero_seed_search = 0;
    int32_t intra_share_report = 0;
};

struct EncoderContext {
    CpuFeatures cpu_features = 0;
    int32_t intra_mb_percent = 0;
    int32_t sequence_header_every_gop = 0;
    int32_t closed_gops = 0;
    int32_t mb_count = 0;
    int32_t flushing = 0;
    int32_t frames_received = 0;
    int32_t pictures_coded = 0;
    int32_t is_open = 0;
    int32_t luma_size = 0;
    int32_t chroma_size = 0;
    double intra_share_fraction = 0;
    int32_t intra_mb_threshold = 0;

    BitWriter bit_writer;
    RateControlState rc;
    RateControlModel rc_model;
    FrameStore frames;

    alignas(16) uint8_t intra_matrix[64] = {};
    alignas(16) uint8_t non_intra_matrix[64] = {};
    MacroblockInfo* mb_info = nullptr;
    SearchParams* search_params = nullptr;
    char identification_text[IDENTIFICATION_TEXT_CAPACITY] = {};

    int32_t gop_size = 0;
    int32_t anchor_distance = 0;
    int32_t max_pictures = 0;
    int32_t mpeg1_syntax = 0;
    int32_t time_code_offset = 0;
    int32_t horizontal_size = 0;
    int32_t vertical_size = 0;
    int32_t coded_width = 0;
    int32_t coded_height = 0;
    int32_t chroma_width = 0;
    int32_t chroma_height = 0;
    int32_t blocks_per_mb = 0;
    int32_t mb_width = 0;
    int32_t mb_height = 0;
    int32_t aspect_ratio_code = 0;
    int32_t frame_rate_code = 0;
    double frame_rate = 0;
    double bit_rate = 0;

    // Sequence syntax values.
    int32_t vbv_buffer_size = 0;
    int32_t constrained_parameters_flag = 0;
    int32_t load_intra_matrix = 0;
    int32_t load_non_intra_matrix = 0;
    int32_t profile = 0;
    int32_t level = 0;
    int32_t progressive_sequence = 0;
    int32_t chroma_format = 0;
    int32_t video_format = 0;
    int32_t colour_primaries = 0;
    int32_t transfer_characteristics = 0;
    int32_t matrix_coefficients = 0;
    int32_t display_horizontal_size = 0;
    int32_t display_vertical_size = 0;

    // Picture syntax values.
    int32_t temporal_reference = 0;
    int32_t picture_coding_type = 0;
    int32_t vbv_delay = 0;
    int32_t f_code[2][2] = {};  // [forward/backward][horizontal/vertical]
    int32_t intra_dc_precision = 0;
    int32_t picture_structure = 0;
    int32_t top_field_first = 0;
    int32_t frame_pred_frame_dct = 0;
    int32_t q_scale_type = 0;
    int32_t intra_vlc_format = 0;
    int32_t alternate_scan = 0;
    int32_t repeat_first_field = 0;
    int32_t progressive_frame = 0;
    // By picture type (index 0 = I, 1 = P, 2 = B).
    int32_t frame_pred_frame_dct_by_type[3] = {};
    int32_t q_scale_type_by_type[3] = {};
    int32_t intra_vlc_format_by_type[3] = {};
    int32_t alternate_scan_by_type[3] = {};

    int32_t max_search_h = 0;
    int32_t max_search_v = 0;
    int32_t skip_picture = 0;
    int32_t previous_picture_type = 0;
    int32_t qdvd_mode = 0;
    int32_t scan_info_user_data = 0;
    // Set for the B pictures shown before the I picture of a closed GOP after the first: they
    // may only predict backward (or be intra), so the GOP decodes on its own.
    int32_t backward_only = 0;
    // Set while the picture being fed is the caller's frame itself, not yet blanked.
    int32_t blank_after_copy = 0;

    uint8_t* output_buffer = nullptr;
    int64_t output_buffer_size = 0;
    int32_t deinterlace = 0;
    int16_t* block_buffer = nullptr;
    int16_t* block_buffer2 = nullptr;

    // Slice state of the picture coder.
    int32_t dc_predictor[3] = {};
    MotionVector mv_predictor[2];  // forward, backward

    SearchModes search_mode;
    QuantTables quant;
    VectorStoreEntry* vector_store = nullptr;

    // Input side.
    int32_t input_width = 0;
    int32_t input_height = 0;
    int32_t input_format = 0;
    InputBuffers input;
    ResizeState resize;

    // Reconstruction observer (tools, tests); B pictures are rebuilt into b_reconstruction.
    PictureObserver picture_observer = nullptr;
    void* observer_user = nullptr;
    PlaneSet b_reconstruction;
};

// Aligned allocation used for every engine buffer (alignment a power of two); null on failure
// or for a size that is not positive.
void* engine_alloc(int64_t bytes, int64_t alignment);
void engine_free(void* p);
