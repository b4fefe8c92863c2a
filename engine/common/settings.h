// The two records a host fills before opening the engine: stream settings and search options.
#pragma once
#include <cstdint>

namespace qv {

// The sequence header carries the bit rate in units of this many bits per second; a rate between
// two units is coded at the next one up.
constexpr int32_t BIT_RATE_UNIT = 400;

// Stream settings. The presets overwrite fields in place at open.
struct EncoderSettings {
    int32_t max_pictures = 0;
    int32_t mpeg1_syntax = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t gop_size = 0;
    int32_t anchor_distance = 0;
    int32_t aspect_ratio_code = 0;
    int32_t frame_rate_code = 0;
    int32_t bit_rate = 0;
    int32_t vbv_buffer_size = 0;
    int32_t profile = 0;
    int32_t level = 0;
    int32_t video_format = 0;
    int32_t colour_primaries = 0;
    int32_t transfer_characteristics = 0;
    int32_t closed_gops = 0;
    int32_t sequence_header_every_gop = 0;
    int32_t preset_type = 0;
    int32_t input_width = 0;
    int32_t input_height = 0;
    int32_t input_format = 0;
    int32_t deinterlace = 0;
    int32_t invert = 0;
    int32_t user_gop_size = 0;
    int32_t user_anchor_distance = 0;
    int32_t mask_enable = 0;
    int32_t mask_left = 0;
    int32_t mask_top = 0;
    int32_t mask_right = 0;
    int32_t mask_bottom = 0;
    int32_t write_end_code = 0;
};

// Motion search options, from the quality level.
struct SearchOptions {
    int32_t half_sample = 0;
    int32_t intra_report = 0;
    int32_t intra_share_percent = 0;
    int32_t predictive_search = 0;
    int32_t zero_seed = 0;
    int32_t p_range_h = 0;
    int32_t p_range_v = 0;
    int32_t b_range_h = 0;
    int32_t b_range_v = 0;
};

// How the engine codes a stream. Compatible is the original design, stream for stream; enhanced
// searches and spends bits the way measurement showed better at the same rate, with the same
// syntax and buffer model.
enum CodingMode : int32_t {
    CODING_COMPATIBLE = 0,
    CODING_ENHANCED = 1,
};

// The largest input width and height the engine takes.
constexpr int32_t INPUT_MAX_DIMENSION = 16384;

// Input pixel format codes.
enum InputFormat : int32_t {
    INPUT_RGB32 = 0,
    INPUT_RGB24 = 1,
    INPUT_YV12 = 3,
    INPUT_I420 = 4,
    INPUT_IYUV = 5,
    INPUT_YUY2 = 6,
    INPUT_UYVY = 7,
};

// Preset types, from preset index and TV system.
enum PresetType : int32_t {
    PRESET_VCD_NTSC = 0,
    PRESET_VCD_PAL = 1,
    PRESET_SVCD_NTSC = 3,
    PRESET_SVCD_PAL = 4,
    PRESET_DVD_NTSC = 5,
    PRESET_DVD_PAL = 6,
    PRESET_MPEG1_NTSC = 7,
    PRESET_MPEG1_PAL = 8,
    PRESET_MPEG2_NTSC = 9,
    PRESET_MPEG2_PAL = 10,
    PRESET_QVCD_NTSC = 11,
    PRESET_QVCD_PAL = 12,
    PRESET_QDVD_NTSC = 13,
    PRESET_QDVD_PAL = 14,
};
constexpr int32_t PRESET_TYPE_MAX = 14;

}  // namespace qv
