// Input opening and frame reading for the three kinds of source.
#include "frame_source.h"

#include <cerrno>
#include <cstring>

#include "engine/encoder.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "test_pattern.h"
#include "y4m.h"

using namespace qv;

namespace {

// Opening settles the picture size, rate, format and frame limit for one of three inputs, then has
// the engine accept the format and works out the bytes in a frame. Reading relies on that byte
// count and on the kind chosen at opening, so a successful open must come first. A read either
// fills the caller's buffer and advances frames_read, or tells why there is no frame. Closing
// releases the file but leaves standard input open.
constexpr int DEFAULT_TEST_PATTERN_FRAMES = 150;

struct RawFormat {
    const char* name;
    InputPictureHeader header;
};

// Width and height stay 0 here because choose_raw_format fills them in. The last number is bits
// per pixel: 12 for 4:2:0, 16 for 4:2:2.
constexpr RawFormat RAW_FORMATS[] = {
    {"yuy2", {0, 0, FOURCC_YUY2, 16}}, {"uyvy", {0, 0, FOURCC_UYVY, 16}},
    {"yv12", {0, 0, FOURCC_YV12, 12}}, {"i420", {0, 0, FOURCC_I420, 12}},
    {"iyuv", {0, 0, FOURCC_IYUV, 12}}, {"rgb24", {0, 0, 0, 24}},
    {"rgb32", {0, 0, 0, 32}},
};

// The size a preset codes when neither the user nor the input gives one (test pattern).
void natural_size(const ToolOptions& o, int* w, int* h) {
    const bool pal = o.tv == "pal";
    if (o.preset == "vcd")
        *w = 352, *h = pal ? 288 : 240;
    else if (o.preset == "svcd")
        *w = 480, *h = pal ? 576 : 480;
    else
        *w = 720, *h = pal ? 576 : 480;
}

bool open_pattern(FrameSource* s, const ToolOptions& o, std::string* error) {
    int w = 0, h = 0;
    natural_size(o, &w, &h);
    if (!o.size.empty() && !parse_size(o.size, &w, &h)) {
        *error = "bad --size '" + o.size + "' (expected WxH, e.g. 720x480)";
        return false;
    }
    s->header.width = w;
    s->header.height = h;
    // PAL runs at 25/1 frames a second, any other setting at 30000/1001, about 29.97.
    s->rate_num = o.tv == "pal" ? 25 : 30000;
    s->rate_den = o.tv == "pal" ? 1 : 1001;
    s->interlace = 'p';
    s->limit = o.frames > 0 ? o.frames : DEFAULT_TEST_PATTERN_FRAMES;
    // Puts the cut half way: the default 150 frames cut at frame 75, a limit of 7 at frame 3.
    s->pattern_cut = static_cast<int>(s->limit / 2);
    return true;
}

bool open_file(FrameSource* s, const ToolOptions& o, std::string* error, int* exit_code) {
    *exit_code = EXIT_BAD_INPUT;
    if (o.input == "-") {
        set_binary_mode(stdin);
        s->file = stdin;
        s->identity = stream_identity(stdin);
        return true;
    }
    s->identity = file_identity(o.input);
    if (s->identity.directory) {
        *error = "'" + o.input + "' is a directory; give a YUV4MPEG2 file, '-' or 'testpattern'";
        return false;
    }
    s->file = std::fopen(o.input.c_str(), "rb");
    if (!s->file) {
        *error = "cannot open input '" + o.input + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

bool read_y4m_header(FrameSource* s, std::string* error) {
    Y4mInfo info;
    if (!y4m_read_header(s->file, &info, error)) return false;
    s->header.width = info.width;
    s->header.height = info.height;
    s->rate_num = info.rate_num;
    s->rate_den = info.rate_den;
    s->interlace = info.interlace;
    s->sar_num = info.sar_num;
    s->sar_den = info.sar_den;
    return true;
}

bool choose_raw_format(FrameSource* s, const ToolOptions& o, std::string* error) {
    // The copy also zeroes width and height, so the size has to be filled in after this loop.
    for (const RawFormat& f : RAW_FORMATS)
        if (o.raw_format == f.name) s->header = f.header;
    int w = 0, h = 0;
    if (!parse_size(o.raw_size, &w, &h)) {
        *error = "bad --input-size '" + o.raw_size + "' (expected WxH, e.g. 720x480)";
        return false;
    }
    s->header.width = w;
    s->header.height = h;
    return true;
}

}  // namespace

bool frame_source_open(FrameSource* s, const ToolOptions& o, std::string* error, int* exit_code) {
    *s = FrameSource{};
    s->name = o.input;
    *exit_code = EXIT_USAGE;
    const bool raw = !o.raw_format.empty();
    // True when just one of the two options was given.
    if (raw != !o.raw_size.empty()) {
        *error = "--input-format and --input-size go together (raw frames need both)";
        return false;
    }
    if (o.input == "testpattern") {
        if (raw) {
            *error = "the test pattern takes no --input-format or --input-size";
            return false;
        }
        s->kind = SourceKind::PATTERN;
        if (!open_pattern(s, o, error)) return false;
    } else {
        s->kind = raw ? SourceKind::RAW : SourceKind::Y4M;
        // The raw size is parsed before the file is opened, so a bad one still ends with the usage
        // code.
        if (raw && !choose_raw_format(s, o, error)) return false;
        if (!open_file(s, o, error, exit_code)) return false;
        // On this failure the file is still open; the caller has to run frame_source_close after a
        // failed open too.
        if (!raw && !read_y4m_header(s, error)) {
            *error = s->name + ": " + *error;
            *exit_code = EXIT_BAD_INPUT;
            return false;
        }
        // The count is taken as given, and a negative one means no limit; the pattern instead
        // turns 0 or less into its default.
        s->limit = o.frames;
    }
    // A throwaway settings object: only the input_format the engine derives from the header is
    // used, to compute the frame size.
    EncoderSettings probe{};
    if (encoder_set_input_format(&s->header, &probe) != 0) {
        *error = "unsupported input format";
        *exit_code = EXIT_BAD_INPUT;
        return false;
    }
    s->frame_bytes = input_frame_bytes(probe.input_format, s->header.width, s->header.height);
    if (s->frame_bytes <= 0) {
        *error = s->name + ": bad input frame size";
        *exit_code = EXIT_BAD_INPUT;
        return false;
    }
    return true;
}

ReadResult frame_source_read(FrameSource* s, std::vector<uint8_t>* frame, std::string* error) {
    if (interrupt_requested()) return ReadResult::STOPPED;
    if (s->limit >= 0 && s->frames_read >= s->limit) return ReadResult::END;
    const size_t bytes = static_cast<size_t>(s->frame_bytes);
    if (s->kind == SourceKind::PATTERN) {
        test_pattern_frame(s->header.width, s->header.height, static_cast<int>(s->frames_read),
                           s->pattern_cut, frame);
    } else if (s->kind == SourceKind::RAW) {
        frame->resize(bytes);
        const size_t got = std::fread(frame->data(), 1, bytes, s->file);
        if (got != bytes) {
            // A read cut off by an interrupt is no fault of the input.
            if (interrupt_requested()) return ReadResult::STOPPED;
            // No bytes and no stream error means the input ended on a frame boundary. If frames
            // take 518400 bytes, an input of 1000000 gives one frame and then a cut at 481600.
            if (got == 0 && !std::ferror(s->file)) return ReadResult::END;
            *error = "the last raw frame is cut short (" + std::to_string(got) + " of " +
                     std::to_string(bytes) + " bytes)";
            return ReadResult::CUT_SHORT;
        }
    } else {
        bool cut = false;
        if (!y4m_read_frame(s->file, frame, bytes, error, &cut, &s->frame_interlace)) {
            if (interrupt_requested()) return ReadResult::STOPPED;
            // An empty message marks the normal end of the stream, so the caller must not pass in
            // an old error text.
            if (error->empty()) return ReadResult::END;
            return cut ? ReadResult::CUT_SHORT : ReadResult::DAMAGED;
        }
    }
    // Only whole frames count, so this is also the index of the next pattern frame.
    ++s->frames_read;
    return ReadResult::FRAME;
}

void frame_source_close(FrameSource* s) {
    if (s->file && s->file != stdin) std::fclose(s->file);
    // With the pointer cleared, a second close does nothing.
    s->file = nullptr;
}
