// Parser and conformance checks for MPEG-1/MPEG-2 video elementary streams, used by the tests.
#include "support/stream_checker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace qvtest {
namespace {

// Zig-zag scan: entry i is the raster index of the i-th coefficient sent.
constexpr std::array<uint8_t, 64> ZIGZAG = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Default intra quantiser matrix of both standards, raster order.
constexpr std::array<uint8_t, 64> DEFAULT_INTRA = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

constexpr int NON_INTRA_DEFAULT = 16;
constexpr double VBV_CLOCK = 90000.0;
// Marks a picture of a variable-rate stream: check_vbv refuses it, while check_variable_rate_vbv
// requires it on every picture.
constexpr int VBV_DELAY_VARIABLE = 0xFFFF;
// All 18 bits of bit_rate_value set. It has this meaning only without a sequence extension, so
// check_vbv tests it for MPEG-1 alone.
constexpr uint32_t MPEG1_VARIABLE_BIT_RATE = 0x3FFFF;
// Extension ids are the first four bits after an extension start code. Ids other than these three
// are accepted unparsed in an MPEG-2 stream.
constexpr int EXT_SEQUENCE = 1;
constexpr int EXT_SEQUENCE_DISPLAY = 2;
constexpr int EXT_PICTURE_CODING = 8;

// MSB-first reader over one start-code unit; reading past its end sets `overrun`.
struct BitReader {
    std::span<const uint8_t> bytes;
    size_t pos = 0;  // in bits
    // Stays set once raised, so a caller can read a whole group of fields and test it once
    // afterwards. It must be tested before the values are judged, because reads past the end give
    // 0.
    bool overrun = false;

    // Returns n bits as an unsigned number, first bit highest: on a first byte of 0xB4 (10110100),
    // get(3) gives binary 101 = 5 and leaves pos at 3. A read that runs out returns 0 and drops
    // the bits it had already gathered.
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos >= bytes.size() * 8) {
                overrun = true;
                return 0;
            }
            // The upper bits of pos choose the byte and the lower three the bit: pos 10 reads byte
            // 1 shifted right by 5.
            v = (v << 1) | ((bytes[pos >> 3] >> (7 - (pos & 7))) & 1u);
            ++pos;
        }
        return v;
    }
    int geti(int n) { return static_cast<int>(get(n)); }
    // Also false at the end of the data, which is why callers combine it with !overrun: a cut-off
    // unit is then reported as truncated and not as a bad marker.
    bool marker() { return get(1) == 1; }
};

std::string at(size_t offset) {
    return " at byte " + std::to_string(offset);
}

std::string describe_code(int code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X", code);
    return buf;
}

// Tells which start codes close a picture when parse_stream measures its size. Slices, extensions
// and user data are not among them, so they count towards the picture they follow.
bool ends_picture(int code) {
    return code == SC_PICTURE || code == SC_GROUP || code == SC_SEQUENCE_HEADER ||
           code == SC_SEQUENCE_END;
}

// State carried from one start-code unit to the next. parse_stream calls unit() once per start
// code, in stream order, and unit() hands the payload to the matching handler. A handler returns
// an empty string to accept or a message that ends the parse. The parser refers to the caller's
// data and result, so both must outlive it.
struct Parser {
    std::span<const uint8_t> data;
    // Filled while parsing goes on, so after an error it holds what was stored up to that point,
    // possibly including fields of the rejected unit.
    ParsedStream& out;
    bool seen_sequence = false;
    bool sequence_header_pending = false;  // since the last picture
    // Extensions leave it unchanged, so the checks on order see the header that an extension
    // belongs to.
    int last_code = -1;                    // previous start code
    // True for exactly one following unit; unit() clears it before dispatching.
    bool after_sequence_header = false;    // the previous unit was a sequence header
    // -1 when no picture waits. An index stays valid when out.pictures grows, which a pointer
    // would not.
    int picture_ext_pending = -1;          // picture index still waiting for its coding extension
    // Raw bytes of the first header, against which each repeat is compared.
    std::vector<uint8_t> first_header_bytes;

    Parser(std::span<const uint8_t> d, ParsedStream& o) : data(d), out(o) {}

    std::string unit(size_t index);
    std::string sequence_header(BitReader& br, size_t offset);
    std::string extension(BitReader& br, size_t offset, bool right_after_sequence_header);
    std::string gop(BitReader& br, size_t offset);
    std::string picture(BitReader& br, size_t offset);
    std::string slice(BitReader& br, size_t offset, int code);
};

// Reads into a local SequenceInfo and touches out.sequence only after every check has passed. The
// first header fills it; a later one must match the first byte for byte and only adds to the count
// and the offsets.
std::string Parser::sequence_header(BitReader& br, size_t offset) {
    SequenceInfo s;
    s.horizontal_size = br.geti(12);
    s.vertical_size = br.geti(12);
    s.aspect_ratio_information = br.geti(4);
    s.frame_rate_code = br.geti(4);
    s.bit_rate_value = br.geti(18);
    if (!br.marker() && !br.overrun) return "sequence header marker bit is 0" + at(offset);
    s.vbv_buffer_size_value = br.geti(10);
    s.constrained_parameters_flag = br.get(1);
    s.load_intra_quantiser_matrix = br.get(1);
    if (s.load_intra_quantiser_matrix) {
        // The matrix is sent in zig-zag order and stored in raster order: the third value sent (i
        // = 2) goes to index 8, the start of the second row.
        for (int i = 0; i < 64; ++i) s.intra_matrix[ZIGZAG[i]] = static_cast<uint8_t>(br.get(8));
    } else {
        s.intra_matrix = DEFAULT_INTRA;
    }
    s.load_non_intra_quantiser_matrix = br.get(1);
    if (s.load_non_intra_quantiser_matrix) {
        for (int i = 0; i < 64; ++i)
            s.non_intra_matrix[ZIGZAG[i]] = static_cast<uint8_t>(br.get(8));
    } else {
        s.non_intra_matrix.fill(NON_INTRA_DEFAULT);
    }
    // Has to come before the checks for zero, or a header cut short would be reported as carrying
    // forbidden values.
    if (br.overrun) return "truncated sequence header" + at(offset);
    if (s.horizontal_size == 0 || s.vertical_size == 0)
        return "sequence header with zero picture size" + at(offset);
    if (s.aspect_ratio_information == 0) return "forbidden aspect_ratio_information 0" + at(offset);
    if (s.frame_rate_code == 0 || s.frame_rate_code > 8)
        return "forbidden or reserved frame_rate_code " + std::to_string(s.frame_rate_code) +
               at(offset);
    if (s.bit_rate_value == 0) return "forbidden bit_rate_value 0" + at(offset);
    for (int i = 0; i < 64; ++i) {
        if (s.intra_matrix[i] == 0 || s.non_intra_matrix[i] == 0)
            return "quantiser matrix entry 0" + at(offset);
    }
    // A matrix not loaded needs no test here, since the default one begins with 8.
    if (s.load_intra_quantiser_matrix && s.intra_matrix[0] != 8)
        return "intra matrix DC entry is not 8" + at(offset);

    // The header is a whole number of bytes (64 bits plus 512 per matrix).
    const std::vector<uint8_t> header_bytes(br.bytes.begin(), br.bytes.begin() + br.pos / 8);
    SequenceInfo& q = out.sequence;
    if (!seen_sequence) {
        q = s;
        // These two begin as the header's own 18 and 10 bits. For MPEG-2, the sequence extension
        // later adds the upper bits, so the VBV checks can use one value for both standards.
        q.bit_rate_units = static_cast<uint32_t>(s.bit_rate_value);
        q.vbv_buffer_units = static_cast<uint32_t>(s.vbv_buffer_size_value);
        first_header_bytes = header_bytes;
        seen_sequence = true;
    } else if (header_bytes != first_header_bytes) {
        // The standards let a repeated header load new matrices; our streams never do, so any
        // difference is reported.
        return "repeated sequence header differs from the first" + at(offset);
    }
    // Counts the first header too. extension() relies on this: a count above 1 means a repeat.
    ++q.sequence_header_count;
    q.sequence_header_offsets.push_back(offset);
    sequence_header_pending = true;
    return "";
}

// Dispatches on the 4-bit id. The first sequence extension turns the stream into MPEG-2, which
// changes what picture(), slice() and unit() demand from then on; the picture coding extension
// completes the picture header before it.
std::string Parser::extension(BitReader& br, size_t offset, bool right_after_sequence_header) {
    const int id = br.geti(4);
    if (br.overrun) return "truncated extension" + at(offset);
    SequenceInfo& s = out.sequence;
    if (id == EXT_SEQUENCE) {
        if (!right_after_sequence_header)
            return "sequence extension not right after a sequence header" + at(offset);
        // The first header settles the standard. If a second header has been seen and mpeg2 is
        // still false, the first came without an extension, so one appearing now would switch
        // standards in midstream.
        if (s.sequence_header_count > 1 && !s.mpeg2)
            return "sequence extension after an MPEG-1 sequence header" + at(offset);
        const bool first = !s.mpeg2;
        // Read into a scratch object so that a repeated extension can be compared with the stored
        // one before anything is overwritten.
        SequenceInfo e;
        e.profile_and_level_indication = br.geti(8);
        e.progressive_sequence = br.geti(1);
        e.chroma_format = br.geti(2);
        e.horizontal_size_extension = br.geti(2);
        e.vertical_size_extension = br.geti(2);
        e.bit_rate_extension = br.geti(12);
        if (!br.marker() && !br.overrun) return "sequence extension marker bit is 0" + at(offset);
        e.vbv_buffer_size_extension = br.geti(8);
        e.low_delay = br.geti(1);
        e.frame_rate_extension_n = br.geti(2);
        e.frame_rate_extension_d = br.geti(5);
        if (br.overrun) return "truncated sequence extension" + at(offset);
        if (e.chroma_format == 0) return "reserved chroma_format 0" + at(offset);
        if (first) {
            s.mpeg2 = true;
            s.profile_and_level_indication = e.profile_and_level_indication;
            s.progressive_sequence = e.progressive_sequence;
            s.chroma_format = e.chroma_format;
            s.horizontal_size_extension = e.horizontal_size_extension;
            s.vertical_size_extension = e.vertical_size_extension;
            s.bit_rate_extension = e.bit_rate_extension;
            s.vbv_buffer_size_extension = e.vbv_buffer_size_extension;
            s.low_delay = e.low_delay;
            s.frame_rate_extension_n = e.frame_rate_extension_n;
            s.frame_rate_extension_d = e.frame_rate_extension_d;
            // The header carries the lower 12 bits of each size and the extension two more above
            // them: 1024 in the header with an extension of 1 gives 1024 + 4096 = 5120.
            s.horizontal_size |= e.horizontal_size_extension << 12;
            s.vertical_size |= e.vertical_size_extension << 12;
            // The extension's bits sit above the header's 18, so an extension of 1 adds 262144
            // units of 400 bit/s, or 104857600 bit/s.
            s.bit_rate_units |= static_cast<uint32_t>(e.bit_rate_extension) << 18;
            // Here the extension sits above 10 bits: an extension of 1 adds 1024 units of 16384
            // bits.
            s.vbv_buffer_units |= static_cast<uint32_t>(e.vbv_buffer_size_extension) << 10;
        } else if (e.profile_and_level_indication != s.profile_and_level_indication ||
                   e.chroma_format != s.chroma_format ||
                   e.progressive_sequence != s.progressive_sequence ||
                   e.bit_rate_extension != s.bit_rate_extension ||
                   e.vbv_buffer_size_extension != s.vbv_buffer_size_extension) {
            return "repeated sequence extension differs from the first" + at(offset);
        }
        return "";
    }
    if (!s.mpeg2) return "extension start code in an MPEG-1 stream" + at(offset);
    if (id == EXT_SEQUENCE_DISPLAY) {
        // The sequence extension in between does not change last_code, so it still names the
        // sequence header here. User data or a GOP header in between would change it, and the
        // display extension is then refused.
        if (!sequence_header_pending || last_code != SC_SEQUENCE_HEADER)
            return "sequence display extension outside the sequence header" + at(offset);
        s.has_display_extension = true;
        s.video_format = br.geti(3);
        s.colour_description = br.geti(1);
        // The three colour fields are in the stream only when the flag is set; reading them
        // regardless would shift the display sizes that follow.
        if (s.colour_description) {
            s.colour_primaries = br.geti(8);
            s.transfer_characteristics = br.geti(8);
            s.matrix_coefficients = br.geti(8);
        }
        s.display_horizontal_size = br.geti(14);
        if (!br.marker() && !br.overrun)
            return "sequence display extension marker bit is 0" + at(offset);
        s.display_vertical_size = br.geti(14);
        if (br.overrun) return "truncated sequence display extension" + at(offset);
        return "";
    }
    if (id == EXT_PICTURE_CODING) {
        if (picture_ext_pending < 0)
            return "picture coding extension not right after a picture header" + at(offset);
        PictureInfo& p = out.pictures[static_cast<size_t>(picture_ext_pending)];
        // Clearing the index lets the slices through and makes a second coding extension for the
        // same picture an error.
        picture_ext_pending = -1;
        p.has_coding_extension = true;
        // The first index is the direction (0 forward, 1 backward), the second the component (0
        // horizontal, 1 vertical).
        p.f_code[0][0] = br.geti(4);
        p.f_code[0][1] = br.geti(4);
        p.f_code[1][0] = br.geti(4);
        p.f_code[1][1] = br.geti(4);
        p.intra_dc_precision = br.geti(2);
        p.picture_structure = br.geti(2);
        p.top_field_first = br.geti(1);
        p.frame_pred_frame_dct = br.geti(1);
        p.concealment_motion_vectors = br.geti(1);
        p.q_scale_type = br.geti(1);
        p.intra_vlc_format = br.geti(1);
        p.alternate_scan = br.geti(1);
        p.repeat_first_field = br.geti(1);
        p.chroma_420_type = br.geti(1);
        p.progressive_frame = br.geti(1);
        p.composite_display_flag = br.geti(1);
        // The composite display fields take 20 bits in all. They are read and dropped, but still
        // count towards the truncation test below.
        if (p.composite_display_flag) br.get(1 + 3 + 1 + 7 + 8);
        if (br.overrun) return "truncated picture coding extension" + at(offset);
        if (p.picture_structure == 0) return "reserved picture_structure 0" + at(offset);
        // Field and frame syntax: a progressive sequence has only progressive frames, and a
        // progressive frame neither field prediction nor field DCT.
        if (out.sequence.progressive_sequence && !p.progressive_frame)
            return "progressive_frame 0 in a progressive sequence" + at(offset);
        if (p.progressive_frame && !p.frame_pred_frame_dct)
            return "frame_pred_frame_dct 0 in a progressive frame" + at(offset);
        // chroma_format 1 is 4:2:0, the one format for which the two flags have to agree.
        if (out.sequence.chroma_format == 1 && p.chroma_420_type != p.progressive_frame)
            return "chroma_420_type differs from progressive_frame" + at(offset);
        for (int s_ = 0; s_ < 2; ++s_) {
            for (int t = 0; t < 2; ++t) {
                const int f = p.f_code[s_][t];
                // Accepts 1 to 9, and 15, which marks a vector direction the picture does not use.
                // A value of 10, for example, is refused.
                if (f == 0 || (f > 9 && f != 15))
                    return "forbidden or reserved f_code " + std::to_string(f) + at(offset);
            }
        }
        return "";
    }
    // Other extensions (quant matrix, copyright, scalable, ...) are accepted without parsing.
    return "";
}

std::string Parser::gop(BitReader& br, size_t offset) {
    GopInfo g;
    g.offset = offset;
    g.drop_frame_flag = br.geti(1);
    g.hours = br.geti(5);
    g.minutes = br.geti(6);
    if (!br.marker() && !br.overrun) return "time code marker bit is 0" + at(offset);
    g.seconds = br.geti(6);
    g.pictures = br.geti(6);
    g.closed_gop = br.get(1);
    g.broken_link = br.get(1);
    if (br.overrun) return "truncated group of pictures header" + at(offset);
    // The bit fields are wider than the clock: five bits allow hours up to 31 and six bits allow
    // the others up to 63.
    if (g.hours > 23 || g.minutes > 59 || g.seconds > 59 || g.pictures > 59)
        return "time code field out of range" + at(offset);
    g.after_sequence_header = sequence_header_pending;
    // The index the next picture will get. Pictures of this GOP run from here to the next GOP's
    // first_picture, so two equal values in a row mean an empty GOP.
    g.first_picture = static_cast<int>(out.pictures.size());
    out.gops.push_back(g);
    return "";
}

std::string Parser::picture(BitReader& br, size_t offset) {
    PictureInfo p;
    p.offset = offset;
    // -1 for a picture sent before any GOP header; display_ranks then sorts it ahead of GOP 0.
    p.gop_index = static_cast<int>(out.gops.size()) - 1;
    p.temporal_reference = br.geti(10);
    p.picture_coding_type = br.geti(3);
    p.vbv_delay = br.geti(16);
    if (p.picture_coding_type == PICTURE_P || p.picture_coding_type == PICTURE_B) {
        p.full_pel_forward_vector = br.geti(1);
        p.forward_f_code = br.geti(3);
    }
    if (p.picture_coding_type == PICTURE_B) {
        p.full_pel_backward_vector = br.geti(1);
        p.backward_f_code = br.geti(3);
    }
    while (br.get(1) == 1 && !br.overrun) br.get(8);  // extra_information_picture
    // The loop above also ends on overrun, since a read past the end returns 0.
    if (br.overrun) return "truncated picture header" + at(offset);
    // Besides refusing other picture types, this range lets check_gop_structure use the type as an
    // index into its short string of names.
    if (p.picture_coding_type < PICTURE_I || p.picture_coding_type > PICTURE_B)
        return "picture_coding_type " + std::to_string(p.picture_coding_type) +
               " is not I, P or B" + at(offset);
    const bool mpeg2 = out.sequence.mpeg2;
    const bool uses_fwd = p.picture_coding_type != PICTURE_I;
    const bool uses_bwd = p.picture_coding_type == PICTURE_B;
    // In MPEG-2 the real vector ranges are in the coding extension, so the old header fields must
    // hold fixed values: full_pel 0 and f_code 7. MPEG-1 uses the fields themselves and forbids an
    // f_code of 0.
    if (mpeg2) {
        if ((uses_fwd && (p.full_pel_forward_vector != 0 || p.forward_f_code != 7)) ||
            (uses_bwd && (p.full_pel_backward_vector != 0 || p.backward_f_code != 7)))
            return "MPEG-2 picture header must carry full_pel 0 and f_code 7" + at(offset);
    } else if ((uses_fwd && p.forward_f_code == 0) || (uses_bwd && p.backward_f_code == 0)) {
        return "forbidden f_code 0 in the picture header" + at(offset);
    }
    out.pictures.push_back(p);
    sequence_header_pending = false;
    // From here unit() refuses anything but an extension until the coding extension has arrived.
    if (mpeg2) picture_ext_pending = static_cast<int>(out.pictures.size()) - 1;
    return "";
}

// Accepts a slice only after a picture header, its extensions or user data, or another slice. Only
// the slice header is read; the macroblock data behind it is not examined.
std::string Parser::slice(BitReader& br, size_t offset, int code) {
    if (out.pictures.empty() ||
        !(last_code == SC_PICTURE || last_code == SC_EXTENSION || last_code == SC_USER_DATA ||
          (last_code >= SC_SLICE_FIRST && last_code <= SC_SLICE_LAST)))
        return "slice outside a picture" + at(offset);
    if (picture_ext_pending >= 0) return "picture without its coding extension" + at(offset);
    PictureInfo& p = out.pictures.back();
    // Slice start codes count from 1, rows from 0.
    int row = code - 1;
    // Above 2800 lines the start codes cannot number every row, so three more bits come first in
    // the slice: code 5 with extension 1 gives row 4 + 128 = 132. Reading them for a smaller
    // picture would take bits from the quantiser.
    if (out.sequence.mpeg2 && out.sequence.vertical_size > 2800) row += br.geti(3) << 7;
    const int quantiser = br.geti(5);
    if (br.overrun) return "truncated slice header" + at(offset);
    if (quantiser == 0) return "forbidden quantiser_scale_code 0" + at(offset);
    // Rounded up to whole macroblocks: 1080 lines give 1095 / 16 = 68 rows, so 67 is the last
    // valid row.
    const int mb_rows = (out.sequence.vertical_size + 15) / 16;
    if (row >= mb_rows)
        return "slice row " + std::to_string(row) + " below the picture" + at(offset);
    // An equal row is allowed, because one row may be split into several slices. Skipped rows are
    // not reported.
    if (!p.slice_rows.empty() && row < p.slice_rows.back())
        return "slice rows out of order" + at(offset);
    ++p.slice_count;
    p.slice_rows.push_back(row);
    p.slice_quantisers.push_back(quantiser);
    return "";
}

// Checks the order of units, then dispatches on the start code. The checks before the dispatch
// cover what the previous unit requires of this one; the handlers check the content.
std::string Parser::unit(size_t index) {
    const StartCode& sc = out.start_codes[index];
    // begin cannot pass end: find_start_codes places codes at least four bytes apart and lists one
    // only if its fourth byte is present. An empty payload is possible.
    const size_t begin = sc.offset + 4;
    const size_t end =
        index + 1 < out.start_codes.size() ? out.start_codes[index + 1].offset : data.size();
    BitReader br{data.subspan(begin, end - begin)};
    const int code = sc.code;

    if (!seen_sequence && code != SC_SEQUENCE_HEADER)
        return "stream does not begin with a sequence header (start code " + describe_code(code) +
               ")" + at(sc.offset);
    if (picture_ext_pending >= 0 && code != SC_EXTENSION)
        return "MPEG-2 picture header not followed by its coding extension" + at(sc.offset);
    // Copied before the flag is cleared, because extension() still needs to know what came just
    // before it.
    const bool right_after_sequence_header = after_sequence_header;
    after_sequence_header = false;
    // In MPEG-2 syntax the sequence extension must follow every sequence header at once.
    if (right_after_sequence_header && out.sequence.mpeg2 &&
        (code != SC_EXTENSION || br.bytes.empty() || (br.bytes[0] >> 4) != EXT_SEQUENCE))
        return "MPEG-2 sequence header without its extension" + at(sc.offset);

    std::string err;
    if (code == SC_SEQUENCE_HEADER) {
        err = sequence_header(br, sc.offset);
        after_sequence_header = err.empty();
    } else if (code == SC_EXTENSION) {
        err = extension(br, sc.offset, right_after_sequence_header);
        if (err.empty()) return "";  // last_code is kept so that ordering stays checkable
    } else if (code == SC_USER_DATA) {
        UserData u;
        u.offset = sc.offset;
        // User data belongs to the header it follows, judged by the last start code that was not
        // an extension.
        u.place = last_code == SC_GROUP             ? UserDataPlace::Group
                  : last_code == SC_SEQUENCE_HEADER ? UserDataPlace::Sequence
                                                    : UserDataPlace::Picture;
        // A run of user data units shares the place of its first. back() is valid here because
        // last_code can be SC_USER_DATA only after an entry was pushed.
        if (last_code == SC_USER_DATA) u.place = out.user_data.back().place;
        // With the place defaulting to Picture, any other last code, such as a slice, means the
        // data came too late.
        if (u.place == UserDataPlace::Picture && last_code != SC_PICTURE &&
            last_code != SC_USER_DATA)
            return "user data after slice data" + at(sc.offset);
        if (u.place == UserDataPlace::Picture)
            u.picture_index = static_cast<int>(out.pictures.size()) - 1;
        u.bytes.assign(br.bytes.begin(), br.bytes.end());
        // Zero bytes before the next start code are stuffing, not user data.
        while (!u.bytes.empty() && u.bytes.back() == 0) u.bytes.pop_back();
        out.user_data.push_back(std::move(u));
    } else if (code == SC_GROUP) {
        err = gop(br, sc.offset);
    } else if (code == SC_PICTURE) {
        err = picture(br, sc.offset);
    } else if (code >= SC_SLICE_FIRST && code <= SC_SLICE_LAST) {
        err = slice(br, sc.offset, code);
    } else if (code == SC_SEQUENCE_END) {
        ++out.sequence_end_count;
        // Only a new sequence may follow a sequence end code.
        if (index + 1 < out.start_codes.size() &&
            out.start_codes[index + 1].code != SC_SEQUENCE_HEADER)
            return "data after the sequence end code" + at(sc.offset);
    } else if (code == SC_SEQUENCE_ERROR) {
        return "sequence_error code" + at(sc.offset);
    } else {
        return "reserved or system start code " + describe_code(code) + at(sc.offset);
    }
    // Updated only for an accepted unit; the extension branch has already returned by then.
    if (err.empty()) last_code = code;
    return err;
}

}  // namespace

// Lists every 00 00 01 prefix that is followed by a code byte; data shorter than four bytes gives
// none. In 00 00 00 01 B3 the code is found at offset 1, and the extra zero belongs to whatever
// came before.
std::vector<StartCode> find_start_codes(std::span<const uint8_t> data) {
    std::vector<StartCode> codes;
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            codes.push_back({i, data[i + 3]});
            // Together with the loop's own increment this steps over all four bytes, so the code
            // byte cannot become part of another prefix.
            i += 3;
        }
    }
    return codes;
}

// Resets the result, locates all start codes, parses the units in order and stops at the first
// error. Picture sizes are filled in only after every unit has been accepted, because they depend
// on the codes that follow each picture.
std::string parse_stream(std::span<const uint8_t> data, ParsedStream& out) {
    out = ParsedStream{};
    out.total_bytes = data.size();
    out.start_codes = find_start_codes(data);
    if (out.start_codes.empty()) return "no start code in the stream";
    // Zero bytes may precede the first start code as stuffing; anything else is refused.
    for (size_t i = 0; i < out.start_codes.front().offset; ++i) {
        if (data[i] != 0) return "non-zero bytes before the first start code";
    }
    Parser parser(data, out);
    for (size_t i = 0; i < out.start_codes.size(); ++i) {
        std::string err = parser.unit(i);
        if (!err.empty()) return err;
    }
    // unit() notices a missing extension only when another unit follows, so a picture header at
    // the very end is caught here.
    if (parser.picture_ext_pending >= 0)
        return "stream ends after a picture header without its coding extension";

    // Picture sizes run to the next picture, GOP, sequence header or end code.
    size_t next_sc = 0;
    for (PictureInfo& p : out.pictures) {
        // next_sc is kept between pictures: their offsets ascend, so the search can go on from the
        // last position.
        while (next_sc < out.start_codes.size() && out.start_codes[next_sc].offset <= p.offset)
            ++next_sc;
        size_t end = data.size();
        for (size_t k = next_sc; k < out.start_codes.size(); ++k) {
            if (ends_picture(out.start_codes[k].code)) {
                end = out.start_codes[k].offset;
                break;
            }
        }
        // Counts from the picture's own start code, including stuffing after it but not the
        // headers before it: a picture at byte 100 followed by a GOP header at byte 900 has size
        // 800.
        p.size = end - p.offset;
    }
    // True only if the end code is the last four bytes; even a trailing zero makes it false,
    // though that is no error.
    out.ends_with_sequence_end = out.start_codes.back().code == SC_SEQUENCE_END &&
                                 out.start_codes.back().offset + 4 == data.size();
    if (out.pictures.empty()) return "stream holds no picture";
    for (size_t i = 0; i < out.pictures.size(); ++i) {
        if (out.pictures[i].slice_count == 0)
            return "picture " + std::to_string(i) + " has no slice" + at(out.pictures[i].offset);
    }
    return "";
}

// An empty file is read without error and gives an empty vector, which parse_stream then refuses
// for having no start code.
std::string read_file_bytes(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot open " + path;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return "cannot read " + path;
    return "";
}

// Returns 0.0 for a code outside 1 to 8, which the VBV checks treat as a missing rate. MPEG-2
// scales the table's rate: code 4 with n = 1 and d = 0 gives 29.97 * 2 / 1 = 59.94.
double frame_rate_of(const SequenceInfo& s) {
    static constexpr std::array<double, 9> RATES = {
        0.0, 24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0, 50.0, 60000.0 / 1001.0, 60.0};
    if (s.frame_rate_code <= 0 || s.frame_rate_code > 8) return 0.0;
    double rate = RATES[static_cast<size_t>(s.frame_rate_code)];
    if (s.mpeg2) rate = rate * (s.frame_rate_extension_n + 1) / (s.frame_rate_extension_d + 1);
    return rate;
}

// Returns, for each picture in coding order, its place in display order. One GOP with temporal
// references 0, 3, 1, 2 gives the ranks 0, 3, 1, 2. The stable sort keeps coding order where
// references repeat.
std::vector<int> display_ranks(const ParsedStream& stream) {
    // Sort by (GOP, temporal reference); pictures before the first GOP header count as GOP −1.
    std::vector<size_t> order(stream.pictures.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const PictureInfo& pa = stream.pictures[a];
        const PictureInfo& pb = stream.pictures[b];
        if (pa.gop_index != pb.gop_index) return pa.gop_index < pb.gop_index;
        return pa.temporal_reference < pb.temporal_reference;
    });
    std::vector<int> rank(order.size());
    // order maps a rank to a picture; this inverts it.
    for (size_t r = 0; r < order.size(); ++r) rank[order[r]] = static_cast<int>(r);
    return rank;
}

std::string check_gop_structure(const ParsedStream& stream, int n, int m, bool closed_all) {
    if (n <= 0 || m <= 0 || n % m != 0) return "bad N or M for the check";
    const auto& pics = stream.pictures;
    if (pics.empty()) return "no pictures";
    if (stream.gops.empty()) return "no group of pictures header";
    // With this settled, every picture belongs to some GOP and the loop below visits them all.
    if (stream.gops.front().first_picture != 0)
        return "first picture precedes the first GOP header";
    const char* names = "?IPB";

    // Display index of every picture: a GOP's base is the display index of its first picture.
    // The first GOP starts at 0; GOP k ≥ 1 starts at k·N − M + 1 (its leading B pictures).
    const int last_gop = static_cast<int>(stream.gops.size()) - 1;
    // Frames of the display rate before each display index: repeated fields fill more.
    std::vector<int> fields_before(pics.size() + 1, 0);
    {
        const std::vector<int> rank = display_ranks(stream);
        const std::vector<int> shown = display_fields(stream);
        std::vector<int> by_display(pics.size(), 2);
        for (size_t i = 0; i < pics.size(); ++i)
            if (rank[i] >= 0 && static_cast<size_t>(rank[i]) < pics.size())
                by_display[static_cast<size_t>(rank[i])] = shown[i];
        // fields_before[d] is the running sum of fields shown before display index d. Pictures
        // showing 3, 2, 3, 2 fields give 0, 3, 5, 8, 10, so index 4 is preceded by 10 / 2 = 5
        // frames.
        for (size_t d = 0; d < pics.size(); ++d) fields_before[d + 1] = fields_before[d] + by_display[d];
    }
    auto frames_before = [&](int d) {
        // An index outside the table is returned as it is, which amounts to one frame per picture.
        if (d < 0 || static_cast<size_t>(d) >= fields_before.size()) return d;
        return fields_before[static_cast<size_t>(d)] / 2;
    };
    for (int g = 0; g <= last_gop; ++g) {
        const GopInfo& gop = stream.gops[static_cast<size_t>(g)];
        const int first = gop.first_picture;
        const int end = g < last_gop ? stream.gops[static_cast<size_t>(g) + 1].first_picture
                                     : static_cast<int>(pics.size());
        const std::string where = "GOP " + std::to_string(g);
        if (first >= end) return where + " holds no picture";
        if (gop.broken_link) return where + " has broken_link set";
        if ((g == 0 || closed_all) && !gop.closed_gop) return where + " is not closed";
        if (g > 0 && !closed_all && gop.closed_gop) return where + " is closed";
        if (pics[static_cast<size_t>(first)].picture_coding_type != PICTURE_I)
            return where + " does not begin with an I picture";

        const int base = g == 0 ? 0 : g * n - m + 1;
        // Non-drop time code of the GOP's first display index.
        const int fps = static_cast<int>(frame_rate_of(stream.sequence) + 0.5);
        if (fps > 0) {
            // At 25 frames per second, 0:00:01 and 5 pictures is 30 frames, which must equal the
            // frames shown before the GOP's base.
            const int code =
                ((gop.hours * 60 + gop.minutes) * 60 + gop.seconds) * fps + gop.pictures;
            if (gop.drop_frame_flag || code != frames_before(base))
                return where + " time code " + std::to_string(gop.hours) + ":" +
                       std::to_string(gop.minutes) + ":" + std::to_string(gop.seconds) + ":" +
                       std::to_string(gop.pictures) + (gop.drop_frame_flag ? " (drop)" : "") +
                       " is not the frames shown before display index " + std::to_string(base);
        }
        // The first GOP has no leading B pictures and is m - 1 shorter: 10 pictures for n = 12 and
        // m = 3.
        const int full_length = g == 0 ? n - m + 1 : n;
        std::set<int> seen;
        int last_anchor_tr = -1;
        int prev_anchor_tr = -1;
        int last_b_tr = -1;
        for (int i = first; i < end; ++i) {
            const PictureInfo& p = pics[static_cast<size_t>(i)];
            const std::string at_pic = "picture " + std::to_string(i) + " (" + where + ", " +
                                       names[p.picture_coding_type] + ", temporal_reference " +
                                       std::to_string(p.temporal_reference) + ")";
            const int tr = p.temporal_reference;
            if (!seen.insert(tr).second) return at_pic + ": temporal reference repeated";
            if (tr >= full_length) return at_pic + ": temporal reference beyond the GOP";
            const int d = base + tr;
            const bool anchor = p.picture_coding_type != PICTURE_B;
            if (anchor) {
                if (tr <= last_anchor_tr) return at_pic + ": anchors out of display order";
                // The B pictures that follow must lie between the previous anchor and this one,
                // and last_b_tr restarts at the lower bound. In the order 2, 0, 1, 5, 3, 4 the
                // first anchor admits 0 and 1, and the second admits 3 and 4.
                prev_anchor_tr = last_anchor_tr;
                last_anchor_tr = tr;
                last_b_tr = prev_anchor_tr;
            } else if (tr >= last_anchor_tr || tr <= prev_anchor_tr) {
                return at_pic + ": B picture not between its two anchors";
            } else if (tr <= last_b_tr) {
                return at_pic + ": B pictures out of display order";
            } else {
                last_b_tr = tr;
            }
            // True when nothing but B pictures follows, across GOP borders too.
            const bool is_last_anchor_of_stream = [&] {
                if (!anchor) return false;
                for (size_t k = static_cast<size_t>(i) + 1; k < pics.size(); ++k)
                    if (pics[k].picture_coding_type != PICTURE_B) return false;
                return true;
            }();
            // The type follows from the display index alone: with n = 12 and m = 3, index 12 is I,
            // 15 is P and 13 is B.
            const int expected_type = d % n == 0 ? PICTURE_I : d % m == 0 ? PICTURE_P : PICTURE_B;
            if (p.picture_coding_type == expected_type) continue;
            // At the end of the stream another encoder may place the final anchor earlier,
            // with fewer B pictures before it: an I picture when it opens the GOP, else a P.
            const int early_type = i == first ? PICTURE_I : PICTURE_P;
            // With m = 3, a final P at index 14 is accepted after an anchor at 12, though 15 was
            // its regular place. The distance may not exceed m. For a GOP's first picture
            // prev_anchor_tr is -1, so the limit counts from just before the GOP.
            if (is_last_anchor_of_stream && g == last_gop && p.picture_coding_type == early_type &&
                tr - prev_anchor_tr <= m) {
                continue;
            }
            return at_pic + ": expected " + names[expected_type] + " at display index " +
                   std::to_string(d);
        }
        // Every display position of a GOP up to its last picture is present, except in the
        // last GOP, whose final anchor may have been advanced over missing pictures.
        const int max_tr = *seen.rbegin();
        // The references were found to be distinct and below full_length, so an equal count proves
        // that no position is missing.
        if (g < last_gop) {
            if (static_cast<int>(seen.size()) != full_length)
                return where + " holds " + std::to_string(seen.size()) + " pictures, expected " +
                       std::to_string(full_length);
        } else {
            for (int tr = 0; tr <= max_tr; ++tr) {
                if (seen.count(tr)) continue;
                // Only positions between the last two anchors may be missing.
                if (!(tr > prev_anchor_tr && tr < last_anchor_tr))
                    return where + " (last) misses display position " + std::to_string(tr);
            }
        }
    }
    return "";
}

// Fields each picture is shown for, in coding order: normally 2, and 3 with a repeated field. In a
// progressive sequence the flag repeats whole frames, giving 4 fields, or 6 if top_field_first is
// set as well.
std::vector<int> display_fields(const ParsedStream& stream) {
    std::vector<int> fields;
    const bool progressive = stream.sequence.progressive_sequence != 0;
    for (const PictureInfo& p : stream.pictures) {
        if (!p.has_coding_extension || !p.repeat_first_field)
            fields.push_back(2);
        else if (progressive)
            fields.push_back(p.top_field_first ? 6 : 4);
        else
            fields.push_back(3);
    }
    return fields;
}

namespace {

// Decoding time of every picture after the first's, in fields (see check_vbv).
std::vector<double> decoding_fields(const ParsedStream& stream) {
    const std::vector<int> shown = display_fields(stream);
    std::vector<double> at(shown.size(), 0.0);
    int anchor_fields = 0;  // the last anchor's, 0 before the first
    for (size_t i = 0; i + 1 < shown.size(); ++i) {
        // A B picture is shown as soon as it is decoded, so the next decoding waits for its own
        // duration. An anchor is held back until the next anchor is decoded, so its interval is
        // the previous anchor's duration, or 2 fields for the first. Pictures I, P, B, B showing
        // 3, 2, 3, 2 fields are decoded at 0, 2, 5 and 8.
        int interval = 2;
        if (stream.pictures[i].picture_coding_type == PICTURE_B) {
            interval = shown[i];
        } else {
            if (anchor_fields > 0) interval = anchor_fields;
            anchor_fields = shown[i];
        }
        at[i + 1] = at[i] + interval;
    }
    return at;
}

}  // namespace

// Simulates the decoder's buffer for a constant-rate stream. Decoding times come from each
// picture's offset and vbv_delay; they must follow the display schedule within max_drift_ticks,
// and the buffer may neither overflow nor lack a picture's bits at its time.
std::string check_vbv(const ParsedStream& stream, double max_drift_ticks) {
    const SequenceInfo& s = stream.sequence;
    const auto& pics = stream.pictures;
    if (pics.empty()) return "no pictures";
    if (!s.mpeg2 && s.bit_rate_units == MPEG1_VARIABLE_BIT_RATE)
        return "variable bit rate stream (bit_rate_value 0x3FFFF)";
    // The units are 400 bit/s for the rate and 16384 bits for the buffer; 112 buffer units are
    // 1835008 bits.
    const double rate = 400.0 * s.bit_rate_units;
    const double buffer = 16384.0 * s.vbv_buffer_units;
    const double fps = frame_rate_of(s);
    if (rate <= 0.0 || buffer <= 0.0 || fps <= 0.0) return "no bit rate, VBV size or frame rate";

    // Tolerance: vbv_delay is a whole number of 90 kHz periods, so an encoder that truncates
    // the exact delay places a decoding time up to one period early, and the model removes
    // whole bytes. The standards state the bounds on the exact model; we allow the bits of one
    // clock period plus one byte for that quantisation and nothing more.
    const double tolerance_bits = rate / VBV_CLOCK + 8.0;
    const double period = 1.0 / fps;

    // Decoding time of every picture: its start code has entered the buffer, then vbv_delay
    // passes. With frame pictures and no repeated fields they are one picture period apart.
    std::vector<double> decode_time(pics.size());
    for (size_t i = 0; i < pics.size(); ++i) {
        const PictureInfo& p = pics[i];
        if (p.vbv_delay == VBV_DELAY_VARIABLE)
            return "picture " + std::to_string(i) + ": vbv_delay 0xFFFF (variable bit rate)";
        // Time zero is when the first byte enters. At 1152000 bit/s a start code ending at byte
        // 14400 has arrived after 0.1 s, and a vbv_delay of 9000 adds another 0.1 s.
        decode_time[i] = 8.0 * static_cast<double>(p.offset + 4) / rate + p.vbv_delay / VBV_CLOCK;
    }
    double removed_bits = 0.0;  // everything before the current picture's removal unit
    const double total_bits = 8.0 * static_cast<double>(stream.total_bytes);
    const std::vector<double> fields = decoding_fields(stream);
    for (size_t i = 0; i < pics.size(); ++i) {
        // The schedule hangs on the first picture's time, so an error there shifts all later
        // comparisons. Half a picture period is one field.
        const double scheduled = decode_time[0] + fields[i] * 0.5 * period;
        if (std::fabs(decode_time[i] - scheduled) * VBV_CLOCK > max_drift_ticks) {
            return "picture " + std::to_string(i) + ": vbv_delay " +
                   std::to_string(pics[i].vbv_delay) + " puts its decoding time " +
                   std::to_string((decode_time[i] - scheduled) * VBV_CLOCK) +
                   " ticks off the display schedule";
        }
        const PictureInfo& p = pics[i];
        const double t = decode_time[i];
        // The picture is removed together with the headers before it and the stuffing after
        // it: the unit runs from the end of the previous picture to the end of this one.
        const double unit_end_bits = 8.0 * static_cast<double>(p.offset + p.size);
        // Measured just before removal, when the buffer is at its fullest. Arrival is capped at
        // the stream's length, since nothing more comes in after the last byte.
        const double fullness = std::min(rate * t, total_bits) - removed_bits;
        if (fullness > buffer + tolerance_bits) {
            return "picture " + std::to_string(i) + ": VBV overflow, " +
                   std::to_string(static_cast<long long>(fullness)) +
                   " bits in the buffer before decoding, buffer size " +
                   std::to_string(static_cast<long long>(buffer));
        }
        // The last bit of the unit has to have arrived by the decoding time, or the decoder would
        // start on an incomplete picture.
        if (unit_end_bits > rate * t + tolerance_bits) {
            return "picture " + std::to_string(i) + ": VBV underflow, its " +
                   std::to_string(8 * p.size) + " bits are complete only " +
                   std::to_string((unit_end_bits - rate * t) / rate * VBV_CLOCK) +
                   " ticks after its decoding time";
        }
        removed_bits = unit_end_bits;
    }
    return "";
}

// A stricter form of the underflow test in check_vbv, without the allowance for a clock period and
// a byte. It does not look at overflow or drift.
std::string check_vbv_exact_underflow(const ParsedStream& stream) {
    const SequenceInfo& s = stream.sequence;
    const auto& pics = stream.pictures;
    const double rate = 400.0 * s.bit_rate_units;
    const double fps = frame_rate_of(s);
    if (pics.empty() || rate <= 0.0 || fps <= 0.0) return "no pictures, bit rate or frame rate";
    auto written_time = [&](const PictureInfo& p) {
        return 8.0 * static_cast<double>(p.offset + 4) / rate + p.vbv_delay / VBV_CLOCK;
    };
    const std::vector<double> fields = decoding_fields(stream);
    const double first = written_time(pics[0]);
    for (size_t i = 0; i < pics.size(); ++i) {
        const PictureInfo& p = pics[i];
        // Takes the earlier of the written and the scheduled time, so a vbv_delay that is too long
        // cannot hide bits that arrive late.
        const double t = std::min(written_time(p), first + fields[i] * 0.5 / fps);
        const double late_bits = 8.0 * static_cast<double>(p.offset + p.size) - rate * t;
        // Only the rounding of double arithmetic is forgiven.
        if (late_bits > 1e-6 * rate)
            return "picture " + std::to_string(i) + ": complete only " +
                   std::to_string(late_bits / rate * VBV_CLOCK) + " ticks after its decoding time";
    }
    return "";
}

}  // namespace qvtest

namespace qvtest {

// Simulates the buffer when input may pause. Overflow cannot occur in this model, so underflow is
// the condition tested, along with the vbv_delay marker. figures may be null; otherwise it is
// filled only if the stream passes.
std::string check_variable_rate_vbv(const ParsedStream& stream, VariableRateFigures* figures) {
    const SequenceInfo& s = stream.sequence;
    const auto& pics = stream.pictures;
    if (pics.empty()) return "no pictures";
    const double peak = 400.0 * s.bit_rate_units;
    const double buffer = 16384.0 * s.vbv_buffer_units;
    const double fps = frame_rate_of(s);
    if (peak <= 0.0 || buffer <= 0.0 || fps <= 0.0) return "no bit rate, VBV size or frame rate";
    const std::vector<double> fields = decoding_fields(stream);
    // Decoding starts when the buffer is first full; between decodings it fills at the peak
    // until full. Each picture's unit (from the end of the previous picture, headers included)
    // must have arrived by its decoding time. Whole bytes are removed, so one byte of slack.
    double arrived = buffer, removed = 0.0, previous_fields = 0.0;
    for (size_t i = 0; i < pics.size(); ++i) {
        const PictureInfo& p = pics[i];
        if (p.vbv_delay != VBV_DELAY_VARIABLE)
            return "picture " + std::to_string(i) + ": vbv_delay " + std::to_string(p.vbv_delay) +
                   " in a variable-rate stream (0xFFFF expected)";
        // arrived and removed are totals since the start of the stream, so their difference is the
        // buffer's content. The cap at removed + buffer stops the input when the buffer is full:
        // with 100000 bits removed and a buffer of 1835008, at most 1935008 can have arrived.
        if (i > 0)
            arrived = std::min(arrived + peak * (fields[i] - previous_fields) * 0.5 / fps,
                               removed + buffer);
        previous_fields = fields[i];
        const double unit_end = 8.0 * static_cast<double>(p.offset + p.size);
        if (unit_end > arrived + 8.0)
            return "picture " + std::to_string(i) + ": VBV underflow, " +
                   std::to_string(static_cast<long long>(unit_end - arrived)) +
                   " bits missing at its decoding time";
        removed = unit_end;
    }
    if (figures) {
        // The highest rate over any one second of display: a window of whole pictures.
        const double window_fields = 2.0 * fps;
        double most = 0.0;
        size_t first = 0;
        double bits = 0.0;
        for (size_t i = 0; i < pics.size(); ++i) {
            bits += 8.0 * static_cast<double>(pics[i].size);
            // Drops pictures from the front until the window spans less than one second. At 25
            // frames per second that is 50 fields, or 25 ordinary pictures. The loop stops at the
            // latest when first reaches i, where the span is 0.
            while (fields[i] - fields[first] >= window_fields) {
                bits -= 8.0 * static_cast<double>(pics[first].size);
                ++first;
            }
            most = std::max(most, bits);
        }
        // The window lasts one second, so its bits are already a rate. For a stream shorter than
        // that it is simply the sum of the picture sizes.
        figures->peak_bits_per_second = most;
        // Total bits over total duration, with the last picture counted as two fields: 50 ordinary
        // pictures at 25 frames per second end at 98 + 2 = 100 fields, which is 2 seconds.
        figures->average_bits_per_second =
            8.0 * static_cast<double>(stream.total_bytes) * 2.0 * fps / (fields.back() + 2.0);
    }
    return "";
}

}  // namespace qvtest
