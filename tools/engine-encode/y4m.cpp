// YUV4MPEG2 stream header and frame parsing, and the writer used for reconstructions.
#include "y4m.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "engine/common/settings.h"

namespace {

// Reads and writes raw 8-bit 4:2:0 video in the YUV4MPEG2 format, and maps frame rates to small
// integer codes and back. Input goes through y4m_read_header once and then y4m_read_frame per
// picture, on one FILE that must be open in binary mode and stay where the last call left it. Both
// take their text line from read_line, so they share its length limit. Output keeps the same
// order: the header, then y4m_write_frame per picture. Nothing is remembered here between calls;
// the stream position carries the progress.
constexpr int MAX_HEADER_BYTES = 1024;
constexpr long MAX_SIDE = qv::INPUT_MAX_DIMENSION;

struct RateEntry {
    int code, num, den;
};
constexpr RateEntry RATES[] = {{1, 24000, 1001}, {2, 24, 1}, {3, 25, 1},       {4, 30000, 1001},
                               {5, 30, 1},       {6, 50, 1}, {7, 60000, 1001}, {8, 60, 1}};

enum class LineResult { OK, END, TOO_LONG };

// The newline is tested before the length, so a line of exactly 1024 bytes passes and a 1025th
// byte gives TOO_LONG. The newline is consumed but not stored. END also covers a read error, since
// fgetc returns EOF for both, and leaves in *line what came before it.
LineResult read_line(std::FILE* f, std::string* line) {
    line->clear();
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c == '\n') return LineResult::OK;
        if (line->size() >= MAX_HEADER_BYTES) return LineResult::TOO_LONG;
        line->push_back(static_cast<char>(c));
    }
    return LineResult::END;
}

// The 8-bit 4:2:0 variants differ only in chroma siting, which does not change the samples.
constexpr const char* CHROMA_420_TAGS[] = {"420", "420jpeg", "420mpeg2", "420paldv"};

bool check_chroma_tag(const std::string& value, std::string* error) {
    // Has to come first: 420paldv also begins with 420p and would otherwise be reported as a bit
    // depth. A tag such as 420p10 gets past this test, and substr(4) then puts the 10 into the
    // message.
    if (y4m_is_420_chroma(value)) return true;
    if (value.rfind("420p", 0) == 0 && value.size() > 4)
        *error = "the YUV4MPEG2 input has " + value.substr(4) + "-bit samples (C" + value +
                 "); only 8-bit 4:2:0 is read: convert it first, "
                 "e.g. ffmpeg -i IN -pix_fmt yuv420p OUT.y4m";
    else
        *error = "unsupported chroma format C" + value +
                 " (only 8-bit 4:2:0 is read: C420, C420jpeg, C420mpeg2, C420paldv)";
    return false;
}

// A decimal number of 1..max digits that ends at `stop` (the end of the tag or a separator);
// what does not fit, or has signs, spaces or other characters in it, is refused.
bool parse_count(const char* s, char stop, long max, long* value, const char** after) {
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    long v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
        // The limit is checked after each digit, so v is at most max before it is multiplied
        // again. With a max of 1000000 the largest intermediate is 10000009, which fits a 32-bit
        // long however many digits follow.
        v = v * 10 + (*s - '0');
        if (v > max) return false;
    }
    if (*s != stop) return false;
    *value = v;
    *after = s;
    return true;
}

// The outputs are written after both terms have passed, so a failure leaves them as they were.
// 30000:1001 gives 30000 and 1001; 25 has no colon and 25:0 has a zero term, so both are refused.
bool parse_ratio(const char* s, int* num, int* den) {
    constexpr long MAX_TERM = 1000000;
    long n = 0, d = 0;
    const char* end = nullptr;
    // The second call steps over the colon through end, which is set by then: the || skips it when
    // the first call failed.
    if (!parse_count(s, ':', MAX_TERM, &n, &end) || !parse_count(end + 1, '\0', MAX_TERM, &d, &end))
        return false;
    if (n <= 0 || d <= 0) return false;
    *num = static_cast<int>(n);
    *den = static_cast<int>(d);
    return true;
}

bool parse_side(const char* s, int* side) {
    long v = 0;
    const char* end = nullptr;
    if (!parse_count(s, '\0', MAX_SIDE, &v, &end) || v <= 0) return false;
    *side = static_cast<int>(v);
    return true;
}

}  // namespace

bool y4m_is_420_chroma(const std::string& value) {
    for (const char* t : CHROMA_420_TAGS)
        if (value == t) return true;
    return false;
}

bool y4m_read_header(std::FILE* f, Y4mInfo* info, std::string* error) {
    std::string line;
    const LineResult got = read_line(f, &line);
    // Tested ahead of the line result, so that an empty file or unrelated binary data is reported
    // as a foreign format and not as a long or cut line.
    if (line.rfind("YUV4MPEG2", 0) != 0) {
        *error = "not a YUV4MPEG2 stream (it does not start with 'YUV4MPEG2')";
        return false;
    }
    if (got == LineResult::TOO_LONG) {
        *error = "the YUV4MPEG2 header line is longer than 1024 bytes";
        return false;
    }
    if (got == LineResult::END) {
        *error = "the YUV4MPEG2 header line is cut short (no end of line)";
        return false;
    }
    *info = Y4mInfo{};
    // Tags start after the nine characters of YUV4MPEG2. *info has been reset by now, so a header
    // refused below can leave it partly filled.
    size_t pos = 9;
    while (pos < line.size()) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        const std::string tag = line.substr(pos, end - pos);
        pos = end;
        // Trailing spaces lead here: pos has reached the end of the line, the tag is empty and the
        // loop ends.
        if (tag.empty()) continue;
        const char* v = tag.c_str() + 1;
        switch (tag[0]) {
            case 'W':
            case 'H':
                if (!parse_side(v, tag[0] == 'W' ? &info->width : &info->height)) {
                    *error = "bad picture " + std::string(tag[0] == 'W' ? "width" : "height") +
                             " in YUV4MPEG2 header: " + tag + " (expected 1.." +
                             std::to_string(MAX_SIDE) + ")";
                    return false;
                }
                break;
            case 'F':
                // Unlike A, an F tag that does not parse, 0:0 included, fails the whole header.
                if (!parse_ratio(v, &info->rate_num, &info->rate_den)) {
                    *error = "bad frame rate in YUV4MPEG2 header: " + tag;
                    return false;
                }
                break;
            case 'C':
                if (!check_chroma_tag(v, error)) return false;
                break;
            case 'I':
                info->interlace = *v ? *v : '?';
                break;
            case 'A':
                // 0:0 means unknown; an unreadable value is treated alike.
                if (!parse_ratio(v, &info->sar_num, &info->sar_den))
                    info->sar_num = info->sar_den = 0;
                break;
            default:
                break;  // extensions (X) do not change the samples
        }
    }
    if (info->width <= 0 || info->height <= 0) {
        *error = "the YUV4MPEG2 header gives no picture size (W and H)";
        return false;
    }
    return true;
}

bool y4m_read_frame(std::FILE* f, std::vector<uint8_t>* frame, size_t bytes, std::string* error,
                    bool* cut_short, char* frame_interlace) {
    // An empty *error beside a false result marks the clean end, so text from an earlier call must
    // go.
    error->clear();
    bool cut = false;
    if (!cut_short) cut_short = &cut;
    *cut_short = false;
    std::string line;
    const LineResult got = read_line(f, &line);
    if (got == LineResult::TOO_LONG) {
        *error = "a FRAME header line is longer than 1024 bytes";
        return false;
    }
    if (got == LineResult::END) {
        if (!line.empty()) {
            *error = "truncated FRAME header";
            *cut_short = true;
        }
        return false;
    }
    if (line.rfind("FRAME", 0) != 0) {
        *error = "damaged stream: expected FRAME";
        return false;
    }
    // The frame's own I parameter (mixed sources): its first character, the presentation.
    if (frame_interlace) {
        *frame_interlace = '?';
        const size_t tag = line.find(" I");
        if (tag != std::string::npos && tag + 2 < line.size()) *frame_interlace = line[tag + 2];
    }
    // After a short read the vector still has the full size, so its contents count only when the
    // result is true.
    frame->resize(bytes);
    if (std::fread(frame->data(), 1, bytes, f) != bytes) {
        *error = "truncated frame data";
        *cut_short = true;
        return false;
    }
    return true;
}

bool y4m_write_header(std::FILE* f, int width, int height, int rate_num, int rate_den) {
    return std::fprintf(f, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg\n", width, height, rate_num,
                        rate_den) > 0;
}

bool y4m_write_frame(std::FILE* f, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                     int width, int height, int stride_y, int stride_c) {
    if (std::fputs("FRAME\n", f) < 0) return false;
    // Strides may exceed the width; the padding is skipped and not written.
    for (int r = 0; r < height; ++r)
        if (std::fwrite(y + static_cast<size_t>(r) * stride_y, 1, width, f) != size_t(width))
            return false;
    // Odd sizes round up: a 5x3 picture has two 3x2 chroma planes, so its frame holds 15 + 6 + 6 =
    // 27 bytes.
    const int cw = (width + 1) / 2, chh = (height + 1) / 2;
    for (const uint8_t* plane : {cb, cr})
        for (int r = 0; r < chh; ++r)
            if (std::fwrite(plane + static_cast<size_t>(r) * stride_c, 1, cw, f) != size_t(cw))
                return false;
    return true;
}

int frame_rate_code_for(int num, int den) {
    // Cross-multiplying in 64 bits compares the fractions exactly and without reducing them:
    // 60000/2002 matches 30000/1001, as both products are 60060000.
    for (const RateEntry& r : RATES)
        if (static_cast<int64_t>(num) * r.den == static_cast<int64_t>(den) * r.num) return r.code;
    return 0;
}

// Codes outside the table, among them the 0 that frame_rate_code_for returns for no match, give
// 25/1.
void frame_rate_of_code(int code, int* num, int* den) {
    for (const RateEntry& r : RATES)
        if (r.code == code) {
            *num = r.num;
            *den = r.den;
            return;
        }
    *num = 25;
    *den = 1;
}
