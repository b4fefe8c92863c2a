// YUV4MPEG2 4:2:0 files and PSNR measures for the tests.
#include "support/y4m.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "tools/engine-encode/y4m.h"

namespace qvtest {
namespace {

// Turns YUV4MPEG2 bytes into whole pictures and back, and measures how far two pictures differ.
// Reading goes from the file to one memory buffer, then through the header tags, then frame by
// frame; writing checks every picture before it opens the file. Both directions derive plane sizes
// from the same rounding of chroma extents, so odd sizes agree. Errors come back as text, with an
// empty string for success, and nothing is kept between calls.
constexpr char SIGNATURE[] = "YUV4MPEG2";
constexpr char FRAME_TAG[] = "FRAME";
constexpr double PEAK = 255.0;

// Both numbers must fill their side of the colon, so "30000:1001" passes while "30x:1" and "30:1x"
// fail. The outputs are assigned only on success. Zero is accepted here; the caller refuses it
// where it can't be used, as for the frame rate's denominator.
bool parse_ratio(const std::string& s, int& num, int& den) {
    const size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    char* end = nullptr;
    const long n = std::strtol(s.c_str(), &end, 10);
    if (end != s.c_str() + colon) return false;
    const long d = std::strtol(s.c_str() + colon + 1, &end, 10);
    // The upper bound keeps both casts to int in range, and also catches the limit value strtol
    // returns on overflow.
    if (*end != '\0' || n < 0 || d < 0 || n > 1000000000 || d > 1000000000) return false;
    num = static_cast<int>(n);
    den = static_cast<int>(d);
    return true;
}

}  // namespace

// Rounds up so that an odd last column or row still has a chroma sample: 5 gives 3, 4 gives 2.
int chroma_extent(int luma_extent) {
    return (luma_extent + 1) / 2;
}

Picture420 make_picture(int width, int height, uint8_t y, uint8_t c) {
    Picture420 p;
    p.width = width;
    p.height = height;
    p.y.assign(static_cast<size_t>(width) * height, y);
    const size_t chroma = static_cast<size_t>(chroma_extent(width)) * chroma_extent(height);
    p.cb.assign(chroma, c);
    p.cr.assign(chroma, c);
    return p;
}

// The result is reset first, so a tag absent from the header leaves its default. On an error in a
// later frame, the frames read before it stay in the result.
std::string parse_y4m(std::span<const uint8_t> data, Y4mVideo& out) {
    out = Y4mVideo{};
    size_t pos = 0;
    auto read_line = [&](std::string& line) {
        const size_t start = pos;
        while (pos < data.size() && data[pos] != '\n') ++pos;
        // A line counts only when its newline is present, so data that ends in mid-line is
        // refused.
        if (pos >= data.size()) return false;
        line.assign(reinterpret_cast<const char*>(data.data()) + start, pos - start);
        ++pos;
        return true;
    };
    std::string header;
    if (!read_line(header)) return "no YUV4MPEG2 header line";
    std::istringstream tags(header);
    std::string tag;
    tags >> tag;
    if (tag != SIGNATURE) return "not a YUV4MPEG2 file";
    while (tags >> tag) {
        const std::string value = tag.substr(1);
        switch (tag[0]) {
            case 'W':
                out.width = std::atoi(value.c_str());
                break;
            case 'H':
                out.height = std::atoi(value.c_str());
                break;
            case 'F':
                if (!parse_ratio(value, out.rate_num, out.rate_den) || out.rate_den == 0)
                    return "bad frame rate tag " + tag;
                break;
            case 'A':
                if (!parse_ratio(value, out.aspect_num, out.aspect_den))
                    return "bad aspect tag " + tag;
                break;
            case 'I':
                if (value.size() != 1) return "bad interlace tag " + tag;
                out.interlace = value[0];
                break;
            case 'C':
                if (!y4m_is_420_chroma(value)) return "unsupported colour space " + value;
                out.colorspace = value;
                break;
            default:
                break;  // X and unknown tags carry nothing we need
        }
    }
    // Also catches a missing or non-numeric W or H tag, which leaves the size at 0. The upper
    // bound limits a frame to 402653184 bytes.
    if (out.width <= 0 || out.height <= 0 || out.width > 16384 || out.height > 16384)
        return "bad picture size in the header";
    const size_t luma = static_cast<size_t>(out.width) * out.height;
    const size_t chroma = static_cast<size_t>(chroma_extent(out.width)) * chroma_extent(out.height);
    while (pos < data.size()) {
        std::string line;
        if (!read_line(line)) return "truncated FRAME line";
        // Parameters may follow after a space and are ignored, but a longer word such as "FRAMES"
        // is refused.
        if (line.compare(0, 5, FRAME_TAG) != 0 || (line.size() > 5 && line[5] != ' '))
            return "expected a FRAME line at frame " + std::to_string(out.frames.size());
        // The position never passes the end, so the subtraction can't wrap. A 5x3 frame needs 15 +
        // 2 * 6 = 27 bytes.
        if (data.size() - pos < luma + 2 * chroma)
            return "truncated frame " + std::to_string(out.frames.size());
        Picture420 p;
        p.width = out.width;
        p.height = out.height;
        const uint8_t* src = data.data() + pos;
        p.y.assign(src, src + luma);
        p.cb.assign(src + luma, src + luma + chroma);
        p.cr.assign(src + luma + chroma, src + luma + 2 * chroma);
        pos += luma + 2 * chroma;
        out.frames.push_back(std::move(p));
    }
    return "";
}

std::string read_y4m(const std::string& path, Y4mVideo& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot open " + path;
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    const std::string err = parse_y4m(data, out);
    return err.empty() ? err : path + ": " + err;
}

std::string write_y4m(const std::string& path, const Y4mVideo& v) {
    if (v.width <= 0 || v.height <= 0) return "bad picture size";
    const size_t luma = static_cast<size_t>(v.width) * v.height;
    const size_t chroma = static_cast<size_t>(chroma_extent(v.width)) * chroma_extent(v.height);
    // Checking all frames before the file is opened means a mismatch leaves an existing file
    // untouched.
    for (const Picture420& p : v.frames) {
        if (p.width != v.width || p.height != v.height || p.y.size() != luma ||
            p.cb.size() != chroma || p.cr.size() != chroma)
            return "frame size does not match the header";
    }
    std::ofstream out(path, std::ios::binary);
    if (!out) return "cannot create " + path;
    out << SIGNATURE << " W" << v.width << " H" << v.height << " F" << v.rate_num << ':'
        << v.rate_den << " I" << v.interlace << " A" << v.aspect_num << ':' << v.aspect_den << " C"
        << v.colorspace << '\n';
    for (const Picture420& p : v.frames) {
        out << FRAME_TAG << '\n';
        out.write(reinterpret_cast<const char*>(p.y.data()), static_cast<std::streamsize>(luma));
        out.write(reinterpret_cast<const char*>(p.cb.data()), static_cast<std::streamsize>(chroma));
        out.write(reinterpret_cast<const char*>(p.cr.data()), static_cast<std::streamsize>(chroma));
    }
    // Pushes buffered bytes out, so that a late write failure shows in the stream state tested
    // next.
    out.flush();
    return out ? "" : "cannot write " + path;
}

double plane_psnr(std::span<const uint8_t> a, std::span<const uint8_t> b, double cap) {
    // NaN makes any threshold comparison false, so unequal or empty planes can't pass for a good
    // match.
    if (a.size() != b.size() || a.empty()) return std::numeric_limits<double>::quiet_NaN();
    uint64_t sse = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int d = int{a[i]} - int{b[i]};
        sse += static_cast<uint64_t>(d * d);
    }
    // Identical planes would otherwise divide by zero below.
    if (sse == 0) return cap;
    const double mse = static_cast<double>(sse) / static_cast<double>(a.size());
    // If every sample is off by 1, the mean squared error is 1 and the result about 48.13 dB.
    return std::min(cap, 10.0 * std::log10(PEAK * PEAK / mse));
}

PicturePsnr picture_psnr(const Picture420& a, const Picture420& b, double cap) {
    return {plane_psnr(a.y, b.y, cap), plane_psnr(a.cb, b.cb, cap), plane_psnr(a.cr, b.cr, cap)};
}

std::string psnr_list(const std::vector<Picture420>& a, const std::vector<Picture420>& b,
                      std::vector<PicturePsnr>& out, double cap) {
    out.clear();
    // Surplus pictures in the longer list are ignored without an error, so a caller that cares
    // about equal counts has to compare them itself.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i].width != b[i].width || a[i].height != b[i].height)
            return "picture " + std::to_string(i) + " sizes differ: " + std::to_string(a[i].width) +
                   "x" + std::to_string(a[i].height) + " and " + std::to_string(b[i].width) + "x" +
                   std::to_string(b[i].height);
        out.push_back(picture_psnr(a[i], b[i], cap));
    }
    return "";
}

}  // namespace qvtest
