// Sequence and picture parameters: the syntax values and geometry every stage reads.
#pragma once
#include <cstdint>

namespace qv {

constexpr int PICTURE_I = 1;
constexpr int PICTURE_P = 2;
constexpr int PICTURE_B = 3;

// profile_and_level_indication values of MPEG-2.
constexpr int PROFILE_HIGH = 1;
constexpr int PROFILE_MAIN = 4;
constexpr int PROFILE_SIMPLE = 5;
constexpr int LEVEL_HIGH = 4;
constexpr int LEVEL_HIGH_1440 = 6;
constexpr int LEVEL_MAIN = 8;
constexpr int LEVEL_LOW = 10;

// Engine quantisers on the linear scale are even, 2..MAX_QUANTISER, and the stream carries q / 2;
// the non-linear scale of enhanced MPEG-2 coding is in engine/common/quantiser_scale.h.
constexpr int MAX_QUANTISER = 62;

// The unit of vbv_buffer_size, in bits.
constexpr int VBV_BUFFER_UNIT_BITS = 16384;

// The identification user data after the first sequence header.
constexpr char IDENTIFICATION_USER_DATA[] = "quarvelyn";

// Latest first decoding times of enhanced disc streams, in 90 kHz ticks: the disc
// multiplexers' run-in before the first picture (VCD 0.2 s; SVCD 0.33 s, NTSC's the shorter).
constexpr int32_t VCD_FIRST_DECODING_TICKS = 18000;
constexpr int32_t SVCD_FIRST_DECODING_TICKS = 29700;
// DVD's multiplexer decodes the first picture two PAL or three NTSC frame periods (0.08 s,
// 0.1 s) after the first byte and delivers video at the multiplex rate meanwhile, whatever the
// video's own rate: the first picture's fill is bounded in bits, 0.07 s at the 9.8 Mbit/s that
// is left of the multiplex beside audio and pack headers.
constexpr int32_t DVD_FIRST_FILL_BITS = 686000;

// Coding-order index of the I picture of the GOP that holds coding-order picture n (N the GOP
// size, M the anchor distance): the first GOP is M - 1 pictures short, as its leading B
// pictures have nothing to predict from.
constexpr int gop_start(int n, int gop_size, int anchor_distance) {
    const int g = ((n + anchor_distance - 1) / gop_size) * gop_size - anchor_distance + 1;
    return g > 0 ? g : 0;
}

// Per position in the anchor period: f_codes and search ranges of both directions.
struct SearchParams {
    int32_t fwd_f_code_h, fwd_f_code_v;
    int32_t fwd_range_h, fwd_range_v;
    int32_t bwd_f_code_h, bwd_f_code_v;
    int32_t bwd_range_h, bwd_range_v;
};

// Everything fixed for a sequence, derived at open from the settings and the preset.
struct SequenceParameters {
    int32_t gop_size = 0;         // N
    int32_t anchor_distance = 0;  // M
    int32_t max_pictures = 0;
    int32_t mpeg1_syntax = 0;
    int32_t qdvd_mode = 0;            // custom matrices, reference quantisers, skipped B pictures
    int32_t scan_info_user_data = 0;  // SVCD presets: scan information in I pictures
    int32_t identification_user_data = 1;  // the identification after the first sequence header
    // Latest decoding time of the first picture in 90 kHz ticks after the stream's first bit
    // (0: the buffer's initial fill alone decides).
    int32_t first_decoding_ticks_max = 0;
    // Largest fill before the first picture is decoded, in bits (0: no bound of its own).
    int32_t first_fill_bits_max = 0;
    int32_t closed_gops = 0;
    int32_t sequence_header_every_gop = 0;
    int32_t deinterlace = 0;
    int32_t enhanced = 0;  // CODING_ENHANCED: the stages take their enhanced paths
    // Frame pictures of an interlaced sequence (enhanced MPEG-2 coding of an interlaced
    // source), in this field order (FIELD_ORDER_TOP_FIRST or _BOTTOM_FIRST; 0: progressive
    // frames): macroblocks choose frame or field DCT.
    int32_t interlaced = 0;
    // Enhanced coding: picture types follow the content (gop_planner.h), so any picture may be
    // an I picture, and the buffer guard counts every later picture as one.
    int32_t adaptive_gop = 0;
    // Enhanced MPEG-2 coding at a variable rate: bit_rate is the average, the sequence header
    // carries the peak, every vbv_delay is 0xFFFF, and the decoder buffer fills at the peak
    // while it is not full.
    int32_t variable_rate = 0;
    double peak_bit_rate = 0;

    // Geometry: sizes of the sequence header, and the coded sizes rounded up to macroblocks.
    int32_t horizontal_size = 0;
    int32_t vertical_size = 0;
    int32_t mb_width = 0;
    int32_t mb_height = 0;
    int32_t mb_count = 0;
    int32_t coded_width = 0;   // W
    int32_t coded_height = 0;  // H
    int32_t chroma_width = 0;  // W/2
    int32_t chroma_height = 0;
    int32_t luma_size = 0;  // W*H
    int32_t chroma_size = 0;

    int32_t aspect_ratio_code = 0;
    int32_t frame_rate_code = 0;
    double frame_rate = 0;  // pictures per second
    double bit_rate = 0;    // bits per second

    // Sequence syntax values.
    int32_t vbv_buffer_size = 0;  // in units of VBV_BUFFER_UNIT_BITS
    int32_t constrained_parameters_flag = 0;
    int32_t load_intra_matrix = 0;
    int32_t load_non_intra_matrix = 0;
    alignas(16) uint8_t intra_matrix[64] = {};
    alignas(16) uint8_t non_intra_matrix[64] = {};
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

    // Picture syntax values that stay the same for every picture of the sequence.
    int32_t intra_dc_precision = 0;
    int32_t picture_structure = 0;
    // PULLDOWN_3_2 when pictures repeat fields in the 2:3 cadence (the validation checks of
    // repeat_first_field read it); the field flags themselves are per picture.
    int32_t pulldown = 0;
    // By picture type (index 0 = I, 1 = P, 2 = B); sequencing copies the current picture's.
    int32_t frame_pred_frame_dct_by_type[3] = {};
    int32_t q_scale_type_by_type[3] = {};
    int32_t intra_vlc_format_by_type[3] = {};
    int32_t alternate_scan_by_type[3] = {};
};

// The values of the picture being coded, set by picture sequencing.
struct PictureParameters {
    int32_t temporal_reference = 0;
    int32_t picture_coding_type = 0;  // PICTURE_I, PICTURE_P, PICTURE_B
    int32_t f_code[2][2] = {};        // [forward/backward][horizontal/vertical]
    int32_t frame_pred_frame_dct = 0;
    int32_t q_scale_type = 0;
    int32_t intra_vlc_format = 0;
    int32_t alternate_scan = 0;
    int32_t intra_dc_precision = 0;  // the sequence's, or (enhanced coding) rate control's choice
    // Field flags: which field is shown first, whether it is shown again, and whether the two
    // fields are one instant.
    int32_t top_field_first = 0;
    int32_t repeat_first_field = 0;
    int32_t progressive_frame = 1;
    // Time in fields, which rate control and the buffer model read: the fields the picture is
    // shown for, and those from its decoding to the next picture's, that is the display of the
    // picture shown meanwhile (the picture itself after a B picture, else the anchor before).
    int32_t display_fields = 2;
    int32_t decode_interval_fields = 2;
    // 1 when the picture is coded without search, every macroblock copying its reference.
    int32_t skip_picture = 0;
    // Set for the B pictures shown before the I picture of a closed GOP after the first: they
    // may only predict backward (or be intra), so the GOP decodes on its own.
    int32_t backward_only = 0;
    // Share of intra macroblocks motion estimation reports for a P picture (0 below the
    // threshold); rate control gives such a scene change more bits.
    int32_t intra_mb_percent = 0;
};

}  // namespace qv
