// Header writers: every field written in syntax order, named after the standards' elements.
#include "engine/bitstream/headers.h"

#include <cmath>

#include "engine/bitstream/bit_writer.h"
#include "engine/common/scan.h"
#include "engine/common/settings.h"

namespace qv {

namespace {

// Each code is a whole 32-bit word: the prefix 0x000001 and one byte that tells the headers apart.
// They go out through put_start_code, or after an explicit byte_align, since a start code must
// begin on a byte boundary.
constexpr uint32_t PICTURE_START_CODE = 0x00000100;
constexpr uint32_t USER_DATA_START_CODE = 0x000001B2;
constexpr uint32_t SEQUENCE_HEADER_CODE = 0x000001B3;
constexpr uint32_t EXTENSION_START_CODE = 0x000001B5;
constexpr uint32_t SEQUENCE_END_CODE = 0x000001B7;
constexpr uint32_t GROUP_START_CODE = 0x000001B8;

// The extensions share EXTENSION_START_CODE, so these four bits right after it are what tells a
// decoder which one follows.
constexpr uint32_t SEQUENCE_EXTENSION_ID = 1;
constexpr uint32_t SEQUENCE_DISPLAY_EXTENSION_ID = 2;
constexpr uint32_t PICTURE_CODING_EXTENSION_ID = 8;

// The forward/backward f_code fields of an MPEG-2 picture header carry this fixed value.
constexpr uint32_t MPEG2_HEADER_F_CODE = 7;

// Scan-information user data of the SVCD presets (after the start code).
constexpr uint8_t SCAN_INFO_USER_DATA[] = {0x10, 0x0E, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80,
                                           0x00, 0x80, 0x80, 0x00, 0x80, 0x80};

// Rounds up so that the declared rate is never below the real one. With the standards' unit of 400
// bit/s, 1000100 bit/s is 2500.25 units and is declared as 2501.
uint32_t bit_rate_units(double bit_rate) {
    return static_cast<uint32_t>(std::ceil(bit_rate / BIT_RATE_UNIT));
}

// A variable-rate stream declares its peak.
double declared_bit_rate(const SequenceParameters& s) {
    return s.variable_rate ? s.peak_bit_rate : s.bit_rate;
}

// The matrix is held in raster order but sent in zigzag order, as 64 bytes.
void put_matrix(BitWriter* w, const uint8_t* matrix) {
    for (int i = 0; i < 64; ++i) put_bits(w, matrix[ZIGZAG_SCAN[i]], 8);
}

// Carries the high bits of values whose low bits are in the sequence header, so both must be
// written from the same s. A rate of 300000 units, for example, is split into 37856 in the
// header's 18 bits and 1 in the 12 bits here.
void write_sequence_extension(BitWriter* w, const SequenceParameters& s) {
    const uint32_t r = bit_rate_units(declared_bit_rate(s));
    put_start_code(w, EXTENSION_START_CODE);
    put_bits(w, SEQUENCE_EXTENSION_ID, 4);                                 // extension_start_code_identifier
    // Profile 4 with level 8 gives 0x48. put_bits does not mask, so both parts must stay below 16.
    put_bits(w, static_cast<uint32_t>((s.profile << 4) | s.level), 8);  // profile_and_level_indication
    put_bits(w, s.progressive_sequence, 1);                               // progressive_sequence
    put_bits(w, s.chroma_format, 2);                                      // chroma_format
    // A width of 1920 fits the header's 12 bits and gives 0 here; 4096 gives 1 here and 0 in the
    // header.
    put_bits(w, (s.horizontal_size >> 12) & 3, 2);                        // horizontal_size_extension
    put_bits(w, (s.vertical_size >> 12) & 3, 2);                          // vertical_size_extension
    put_bits(w, (r >> 18) & 0xFFF, 12);                                    // bit_rate_extension
    // Marker bits are always 1; they break up runs of zeros that could otherwise look like a start
    // code.
    put_bits(w, 1, 1);                                                     // marker_bit
    put_bits(w, (s.vbv_buffer_size >> 10) & 0xFF, 8);                     // vbv_buffer_size_extension
    put_bits(w, 0, 1);                                                     // low_delay
    // The two zeros stand for a multiplier of (0 + 1) / (0 + 1), which leaves the rate of
    // frame_rate_code unchanged.
    put_bits(w, 0, 2);                                                     // frame_rate_extension_n
    put_bits(w, 0, 5);                                                     // frame_rate_extension_d
}

void write_sequence_display_extension(BitWriter* w, const SequenceParameters& s) {
    put_start_code(w, EXTENSION_START_CODE);
    put_bits(w, SEQUENCE_DISPLAY_EXTENSION_ID, 4);           // extension_start_code_identifier
    put_bits(w, s.video_format, 3);                         // video_format
    // A 1 announces the three colour bytes that follow; the flag and those bytes must be written
    // or left out together.
    put_bits(w, 1, 1);                                       // colour_description
    put_bits(w, s.colour_primaries, 8);                     // colour_primaries
    put_bits(w, s.transfer_characteristics, 8);             // transfer_characteristics
    put_bits(w, s.matrix_coefficients, 8);                  // matrix_coefficients
    put_bits(w, s.display_horizontal_size & 0x3FFF, 14);    // display_horizontal_size
    put_bits(w, 1, 1);                                       // marker_bit
    put_bits(w, s.display_vertical_size & 0x3FFF, 14);      // display_vertical_size
}

// Must come directly after the picture header. It holds the real f_code values, in place of which
// the MPEG-2 picture header only has a fixed filler.
void write_picture_coding_extension(BitWriter* w, const SequenceParameters& s,
                                     const PictureParameters& p) {
    put_start_code(w, EXTENSION_START_CODE);
    put_bits(w, PICTURE_CODING_EXTENSION_ID, 4);  // extension_start_code_identifier
    put_bits(w, p.f_code[0][0], 4);              // f_code[0][0]
    put_bits(w, p.f_code[0][1], 4);              // f_code[0][1]
    put_bits(w, p.f_code[1][0], 4);              // f_code[1][0]
    put_bits(w, p.f_code[1][1], 4);              // f_code[1][1]
    put_bits(w, p.intra_dc_precision, 2);        // intra_dc_precision
    put_bits(w, s.picture_structure, 2);         // picture_structure
    // Structure 3 is a frame picture; for a single field the flag is sent as 0 whatever p holds.
    put_bits(w, s.picture_structure == 3 ? p.top_field_first : 0, 1);  // top_field_first
    put_bits(w, p.frame_pred_frame_dct, 1);      // frame_pred_frame_dct
    put_bits(w, 0, 1);                            // concealment_motion_vectors
    put_bits(w, p.q_scale_type, 1);              // q_scale_type
    put_bits(w, p.intra_vlc_format, 1);          // intra_vlc_format
    put_bits(w, p.alternate_scan, 1);            // alternate_scan
    put_bits(w, p.repeat_first_field, 1);        // repeat_first_field
    // Chroma format 1 is 4:2:0, where this bit repeats progressive_frame; for other formats it is
    // 0.
    put_bits(w, s.chroma_format == 1 ? p.progressive_frame : 0, 1);  // chroma_420_type
    put_bits(w, p.progressive_frame, 1);         // progressive_frame
    put_bits(w, 0, 1);                            // composite_display_flag
}

}  // namespace

void write_sequence_header(BitWriter* w, const SequenceParameters& s) {
    put_start_code(w, SEQUENCE_HEADER_CODE);
    // The mask is needed because put_bits would let higher bits spill into fields already written.
    // The bits cut off here go into the sequence extension.
    put_bits(w, s.horizontal_size & 0xFFF, 12);              // horizontal_size_value
    put_bits(w, s.vertical_size & 0xFFF, 12);                // vertical_size_value
    put_bits(w, s.aspect_ratio_code, 4);                     // aspect_ratio_information
    put_bits(w, s.frame_rate_code, 4);                       // frame_rate_code
    put_bits(w, bit_rate_units(declared_bit_rate(s)) & 0x3FFFF, 18);  // bit_rate_value
    put_bits(w, 1, 1);                                        // marker_bit
    put_bits(w, s.vbv_buffer_size & 0x3FF, 10);              // vbv_buffer_size_value
    put_bits(w, s.constrained_parameters_flag, 1);           // constrained_parameters_flag
    put_bits(w, s.load_intra_matrix, 1);                     // load_intra_quantiser_matrix
    // The 64 bytes are present only when the flag just written is 1; a mismatch would make a
    // decoder misread everything after it.
    if (s.load_intra_matrix) put_matrix(w, s.intra_matrix);  // intra_quantiser_matrix
    put_bits(w, s.load_non_intra_matrix, 1);                 // load_non_intra_quantiser_matrix
    if (s.load_non_intra_matrix) put_matrix(w, s.non_intra_matrix);  // non_intra_quantiser_matrix
    // MPEG-1 has no extensions, and their presence is what marks a stream as MPEG-2, so the
    // sequence extension has to follow the header at once.
    if (!s.mpeg1_syntax) {
        write_sequence_extension(w, s);
        write_sequence_display_extension(w, s);
    }
}

// The terminating zero is not written, so no zero byte comes from the text and it cannot imitate a
// start code. An empty text leaves just the start code.
void write_user_data(BitWriter* w, const char* text) {
    put_start_code(w, USER_DATA_START_CODE);
    // The cast keeps a negative char to 8 bits; sign-extended, it would overwrite neighbouring
    // fields, as put_bits does not mask.
    for (const char* p = text; *p; ++p) put_bits(w, static_cast<uint8_t>(*p), 8);  // user_data
}

// Frame 108125 at 29.97 counts 30 pictures a second: 3604 seconds and 5 pictures, so 01:00:04 and
// picture 5, packed as 0x81105. With no frames dropped, the code drifts from clock time at
// fractional rates.
uint32_t gop_time_code(double frame_rate, int n) {
    // Rounds to the nearest whole rate, so 23.976 becomes 24. The rate must be at least 0.5, or
    // the divisor below is 0.
    const int f = static_cast<int>(frame_rate + 0.5);
    const int s = n / f;
    const uint32_t pictures = static_cast<uint32_t>(n % f);
    const uint32_t seconds = static_cast<uint32_t>(s % 60);
    const int minutes_total = s / 60;
    const uint32_t minutes = static_cast<uint32_t>(minutes_total % 60);
    // The hours wrap to 0 after a day, which keeps them within their five bits.
    const uint32_t hours = static_cast<uint32_t>((minutes_total / 60) % 24);
    // drop_frame_flag 0, time_code_hours, time_code_minutes, marker_bit, time_code_seconds,
    // time_code_pictures.
    return (hours << 19) | (minutes << 13) | (1u << 12) | (seconds << 6) | pictures;
}

void write_gop_header(BitWriter* w, double frame_rate, int first_frame, int closed) {
    put_start_code(w, GROUP_START_CODE);
    // The time code and two flags make 27 bits, so the header ends inside a byte; the next
    // put_start_code supplies the padding.
    put_bits(w, gop_time_code(frame_rate, first_frame), 25);  // time_code
    put_bits(w, closed ? 1 : 0, 1);  // closed_gop
    put_bits(w, 0, 1);               // broken_link
}

void write_picture_header(BitWriter* w, const SequenceParameters& s, const PictureParameters& p,
                          int vbv_delay) {
    put_start_code(w, PICTURE_START_CODE);
    // Wraps at 1024, so a reference of 1025 is sent as 1.
    put_bits(w, p.temporal_reference & 0x3FF, 10);  // temporal_reference
    put_bits(w, p.picture_coding_type, 3);          // picture_coding_type
    // Must be within 0 to 65535, because it is written without a mask.
    put_bits(w, vbv_delay, 16);                  // vbv_delay
    if (p.picture_coding_type == 2 || p.picture_coding_type == 3) {
        put_bits(w, 0, 1);  // full_pel_forward_vector
        put_bits(w, s.mpeg1_syntax ? p.f_code[0][0] : MPEG2_HEADER_F_CODE, 3);  // forward_f_code
    }
    if (p.picture_coding_type == 3) {
        put_bits(w, 0, 1);  // full_pel_backward_vector
        put_bits(w, s.mpeg1_syntax ? p.f_code[1][0] : MPEG2_HEADER_F_CODE, 3);  // backward_f_code
    }
    // A 0 says that no extra information bytes follow.
    put_bits(w, 0, 1);  // extra_bit_picture
    if (!s.mpeg1_syntax) write_picture_coding_extension(w, s, p);
}

void write_scan_info_user_data(BitWriter* w) {
    put_start_code(w, USER_DATA_START_CODE);
    // Goes by the array's size, since the data contains zero bytes; write_user_data would stop at
    // the first of them, after two bytes.
    for (uint8_t b : SCAN_INFO_USER_DATA) put_bits(w, b, 8);  // user_data
}

// Aligns in every case, so that the last whole bytes reach the buffer even when no end code is
// wanted. Only the value 1 adds the code; any other nonzero value just aligns.
void write_sequence_end(BitWriter* w, int write_end_code) {
    byte_align(w);
    if (write_end_code == 1) put_bits(w, SEQUENCE_END_CODE, 32);  // sequence_end_code
}

}  // namespace qv
