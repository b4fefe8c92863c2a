// Parser and conformance checks for MPEG-1/MPEG-2 video elementary streams, used by the tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qvtest {

// Start code values (the byte after 00 00 01).
inline constexpr int SC_PICTURE = 0x00;
inline constexpr int SC_SLICE_FIRST = 0x01;
inline constexpr int SC_SLICE_LAST = 0xAF;
inline constexpr int SC_USER_DATA = 0xB2;
inline constexpr int SC_SEQUENCE_HEADER = 0xB3;
inline constexpr int SC_SEQUENCE_ERROR = 0xB4;
inline constexpr int SC_EXTENSION = 0xB5;
inline constexpr int SC_SEQUENCE_END = 0xB7;
inline constexpr int SC_GROUP = 0xB8;

inline constexpr int PICTURE_I = 1;
inline constexpr int PICTURE_P = 2;
inline constexpr int PICTURE_B = 3;

struct StartCode {
    size_t offset = 0;  // offset of the first 0x00 of the prefix
    int code = 0;
};

// Where a user data block stood.
enum class UserDataPlace { Sequence, Group, Picture };

struct UserData {
    size_t offset = 0;
    UserDataPlace place = UserDataPlace::Sequence;
    int picture_index = -1;      // the picture it follows, for UserDataPlace::Picture
    std::vector<uint8_t> bytes;  // without the trailing zero stuffing
};

struct SequenceInfo {
    // Sequence header.
    int horizontal_size = 0;  // with the MPEG-2 size extension applied
    int vertical_size = 0;
    int aspect_ratio_information = 0;
    int frame_rate_code = 0;
    int bit_rate_value = 0;         // the 18-bit field
    int vbv_buffer_size_value = 0;  // the 10-bit field
    uint32_t bit_rate_units = 0;    // full value in units of 400 bit/s (with the extension)
    uint32_t vbv_buffer_units = 0;  // full value in units of 16384 bits (with the extension)
    bool constrained_parameters_flag = false;
    bool load_intra_quantiser_matrix = false;
    bool load_non_intra_quantiser_matrix = false;
    std::array<uint8_t, 64> intra_matrix{};      // raster order; the default when not loaded
    std::array<uint8_t, 64> non_intra_matrix{};  // raster order; the default when not loaded
    int sequence_header_count = 0;
    std::vector<size_t> sequence_header_offsets;

    // Sequence extension (MPEG-2 syntax).
    bool mpeg2 = false;
    int profile_and_level_indication = 0;
    int progressive_sequence = 0;
    int chroma_format = 0;
    int horizontal_size_extension = 0;
    int vertical_size_extension = 0;
    int bit_rate_extension = 0;
    int vbv_buffer_size_extension = 0;
    int low_delay = 0;
    int frame_rate_extension_n = 0;
    int frame_rate_extension_d = 0;

    // Sequence display extension.
    bool has_display_extension = false;
    int video_format = 0;
    int colour_description = 0;
    int colour_primaries = 0;
    int transfer_characteristics = 0;
    int matrix_coefficients = 0;
    int display_horizontal_size = 0;
    int display_vertical_size = 0;
};

struct GopInfo {
    size_t offset = 0;
    int drop_frame_flag = 0;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int pictures = 0;
    bool closed_gop = false;
    bool broken_link = false;
    bool after_sequence_header =
        false;              // a sequence header came between the previous picture and it
    int first_picture = 0;  // index of its first picture in stream order
};

struct PictureInfo {
    size_t offset = 0;  // of the picture start code
    size_t size = 0;    // bytes up to the next picture, GOP, sequence header or end code
    int gop_index = -1;
    int temporal_reference = 0;
    int picture_coding_type = 0;
    int vbv_delay = 0;
    int full_pel_forward_vector = 0;
    int forward_f_code = 0;
    int full_pel_backward_vector = 0;
    int backward_f_code = 0;

    // Picture coding extension (MPEG-2 syntax).
    bool has_coding_extension = false;
    int f_code[2][2] = {{0, 0}, {0, 0}};
    int intra_dc_precision = 0;
    int picture_structure = 0;
    int top_field_first = 0;
    int frame_pred_frame_dct = 0;
    int concealment_motion_vectors = 0;
    int q_scale_type = 0;
    int intra_vlc_format = 0;
    int alternate_scan = 0;
    int repeat_first_field = 0;
    int chroma_420_type = 0;
    int progressive_frame = 0;
    int composite_display_flag = 0;

    // Slices.
    int slice_count = 0;
    std::vector<int> slice_rows;        // slice_vertical_position − 1 (macroblock row), in order
    std::vector<int> slice_quantisers;  // quantiser_scale_code of each slice header
};

struct ParsedStream {
    SequenceInfo sequence;
    std::vector<GopInfo> gops;
    std::vector<PictureInfo> pictures;  // stream (coding) order
    std::vector<UserData> user_data;
    std::vector<StartCode> start_codes;
    int sequence_end_count = 0;
    bool ends_with_sequence_end = false;
    size_t total_bytes = 0;
};

// Every start code of the data, in order.
std::vector<StartCode> find_start_codes(std::span<const uint8_t> data);

// Parses a whole elementary stream. Returns "" on success, otherwise the first syntax error
// (with its byte offset); `out` then holds what was parsed before it.
std::string parse_stream(std::span<const uint8_t> data, ParsedStream& out);

// Reads a file into memory; "" or an error.
std::string read_file_bytes(const std::string& path, std::vector<uint8_t>& out);

// Pictures per second from frame_rate_code (and, in MPEG-2 syntax, the frame rate extension);
// 0 for a forbidden or reserved code.
double frame_rate_of(const SequenceInfo& sequence);

// Display index of every picture (stream order in, display order rank out), from the GOPs and
// temporal references: the index of the decoded frame that shows it.
std::vector<int> display_ranks(const ParsedStream& stream);

// The fixed GOP structure of N pictures per GOP and an anchor every M pictures (display order):
// I pictures at display indices that are multiples of N, P pictures at the other multiples of M,
// B pictures between; the first GOP starts at the I picture, every later one at the B pictures
// that precede its I picture. Time codes count the frames shown before a GOP (two fields each,
// repeated fields included). With closed_all every GOP must be closed, otherwise only the first.
// The stream's end may cut the pattern: the last GOP may be shorter, the final anchor may stand
// where the next anchor would (so temporal references may skip values in the last GOP), or, as
// other encoders do, come earlier with fewer B pictures before it. Returns "" or the first fault.
std::string check_gop_structure(const ParsedStream& stream, int n, int m, bool closed_all);

// Fields every picture (stream order) is shown for: 2, or 3 with repeat_first_field in an
// interlaced sequence; in a progressive sequence a repeated frame shows 4 or (top_field_first)
// 6 fields.
std::vector<int> display_fields(const ParsedStream& stream);

// The constant-bit-rate VBV model (ISO/IEC 11172-2 and 13818-2, Annex C) driven by each picture's
// vbv_delay and size: decoding times that follow the display (within max_drift_ticks of the
// 90 kHz clock over the whole stream), no underflow, no overflow. The interval after a B
// picture is its own display time, after an anchor that of the anchor before it (the picture
// shown meanwhile), and one frame period after the first picture. Returns "" or the first
// violation with its picture index.
std::string check_vbv(const ParsedStream& stream, double max_drift_ticks = 1.5);

// No underflow in the model a decoder builds from the vbv_delay values as written, without the
// tolerance above: each picture complete by the earlier of its own decoding time and the one
// the first picture's decoding time and the display schedule give it. Returns "" or the first
// late picture with its index.
std::string check_vbv_exact_underflow(const ParsedStream& stream);

// The variable-rate VBV model: every vbv_delay 0xFFFF; the buffer is full when the first picture
// is decoded and fills at the peak of the sequence header while not full; decoding times follow
// the display (repeated fields included). Returns "" or the first underflow. The figures, when
// asked: the average rate and the highest over any one second of pictures.
struct VariableRateFigures {
    double average_bits_per_second = 0;
    double peak_bits_per_second = 0;
};
std::string check_variable_rate_vbv(const ParsedStream& stream,
                                    VariableRateFigures* figures = nullptr);

}  // namespace qvtest
