// Media types of the six uncompressed input formats and conversion of I420 frames into them.
#include "tools/graph-filters/frame_formats.h"

#include <amvideo.h>
#include <dvdmedia.h>
#include <uuids.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/dshow/fourcc_subtype.h"

namespace {

// Keeps six uncompressed video formats in one table and uses it for name lookup, media types and
// frame conversion. The media type and the converter both take their size from frame_format_bytes,
// so the announced sample size equals the number of bytes the converter produces. Conversion
// starts from planar I420 and copies, reorders or interleaves the planes; only RGB24 needs colour
// arithmetic. No state is kept between calls.
struct FormatRow {
    FrameFormat format;
    const char* name;
    const GUID* subtype;
    DWORD compression;
    WORD bits;
};

// The first character goes into the lowest byte, so the code reads in order in little-endian
// memory: Y, U, Y, 2 gives 0x32595559.
constexpr DWORD fourcc(char a, char b, char c, char d) {
    return static_cast<DWORD>(a) | (static_cast<DWORD>(b) << 8) | (static_cast<DWORD>(c) << 16) |
           (static_cast<DWORD>(d) << 24);
}

// The last column is the average number of bits per pixel: 4:2:0 has 8 for luma and 2 for each
// quarter-size chroma plane, hence 12. I420 and IYUV share one memory layout under two subtypes.
const std::array<FormatRow, 6> FORMATS = {{
    {FrameFormat::YUY2, "yuy2", &MEDIASUBTYPE_YUY2, fourcc('Y', 'U', 'Y', '2'), 16},
    {FrameFormat::UYVY, "uyvy", &MEDIASUBTYPE_UYVY, fourcc('U', 'Y', 'V', 'Y'), 16},
    {FrameFormat::YV12, "yv12", &MEDIASUBTYPE_YV12, fourcc('Y', 'V', '1', '2'), 12},
    {FrameFormat::I420, "i420", &MEDIASUBTYPE_I420, fourcc('I', '4', '2', '0'), 12},
    {FrameFormat::IYUV, "iyuv", &MEDIASUBTYPE_IYUV, fourcc('I', 'Y', 'U', 'V'), 12},
    {FrameFormat::RGB24, "rgb24", &MEDIASUBTYPE_RGB24, BI_RGB, 24},
}};

// A value missing from the table falls back to the first row, YUY2, so callers get a valid
// reference without checking.
const FormatRow& row_of(FrameFormat format) {
    for (const FormatRow& row : FORMATS) {
        if (row.format == format) return row;
    }
    return FORMATS[0];
}

// Some YUV combinations lie outside the RGB range; without the clamp the cast would wrap, turning
// 260 into 4.
uint8_t clamp_byte(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

const char* frame_format_name(FrameFormat format) {
    return row_of(format).name;
}

// The match is exact and case-sensitive, and *format stays untouched when it fails.
bool frame_format_from_name(const char* name, FrameFormat* format) {
    for (const FormatRow& row : FORMATS) {
        if (std::strcmp(row.name, name) == 0) {
            *format = row.format;
            return true;
        }
    }
    return false;
}

int64_t frame_format_bytes(FrameFormat format, int width, int height) {
    // Chroma sizes round up so that an odd last column or row still has a chroma sample.
    const int64_t w = width, h = height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (format) {
        case FrameFormat::YUY2:
        case FrameFormat::UYVY:
            // Two pixels share four bytes and an odd width is padded to a full pair: width 5 gives
            // cw 3 and 12 bytes a row.
            return 4 * cw * h;
        case FrameFormat::RGB24:
            // Width 5 needs 15 bytes a row, which rounds up to 16.
            return ((w * 3 + 3) & ~int64_t{3}) * h;
        default:
            // A 5x3 frame takes 15 luma bytes plus two 3x2 chroma planes, 27 in all.
            return w * h + 2 * cw * ch;
    }
}

HRESULT frame_format_media_type(FrameFormat format, int width, int height, bool info2,
                                int64_t avg_time_per_frame, CMediaType* mt) {
    const FormatRow& row = row_of(format);
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(row.subtype);
    mt->SetSampleSize(static_cast<ULONG>(frame_format_bytes(format, width, height)));
    // The two header structs hold their BITMAPINFOHEADER at different offsets, so each branch
    // points bih at its own and the common fields are filled once below.
    BITMAPINFOHEADER* bih = nullptr;
    if (info2) {
        auto* vih =
            reinterpret_cast<VIDEOINFOHEADER2*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
        if (!vih) return E_OUTOFMEMORY;
        std::memset(vih, 0, sizeof(*vih));
        vih->AvgTimePerFrame = avg_time_per_frame;
        vih->dwPictAspectRatioX = 4;
        vih->dwPictAspectRatioY = 3;
        bih = &vih->bmiHeader;
        mt->SetFormatType(&FORMAT_VideoInfo2);
    } else {
        auto* vih =
            reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        if (!vih) return E_OUTOFMEMORY;
        std::memset(vih, 0, sizeof(*vih));
        vih->AvgTimePerFrame = avg_time_per_frame;
        bih = &vih->bmiHeader;
        mt->SetFormatType(&FORMAT_VideoInfo);
    }
    bih->biSize = sizeof(BITMAPINFOHEADER);
    bih->biWidth = width;
    // A positive height marks RGB24 as bottom-up, which is the row order convert_i420_frame
    // writes.
    bih->biHeight = height;
    bih->biPlanes = 1;
    bih->biBitCount = row.bits;
    bih->biCompression = row.compression;
    bih->biSizeImage = static_cast<DWORD>(frame_format_bytes(format, width, height));
    return S_OK;
}

void convert_i420_frame(const std::vector<uint8_t>& i420, int width, int height, FrameFormat format,
                        std::vector<uint8_t>* out) {
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const uint8_t* y = i420.data();
    // The planes are found by offset alone, so i420 must already hold width * height + 2 * cw * ch
    // bytes.
    const uint8_t* cb = y + static_cast<size_t>(width) * height;
    const uint8_t* cr = cb + static_cast<size_t>(cw) * ch;
    // The zero fill also sets the RGB24 row padding, which the loops below never write.
    out->assign(static_cast<size_t>(frame_format_bytes(format, width, height)), 0);
    uint8_t* d = out->data();
    const size_t luma = static_cast<size_t>(width) * height, chroma = static_cast<size_t>(cw) * ch;
    switch (format) {
        case FrameFormat::I420:
        case FrameFormat::IYUV:
            std::memcpy(d, i420.data(), luma + 2 * chroma);
            break;
        case FrameFormat::YV12:
            std::memcpy(d, y, luma);
            // YV12 stores Cr ahead of Cb, the reverse of I420.
            std::memcpy(d + luma, cr, chroma);
            std::memcpy(d + luma + chroma, cb, chroma);
            break;
        case FrameFormat::YUY2:
        case FrameFormat::UYVY: {
            const bool yuy2 = format == FrameFormat::YUY2;
            for (int r = 0; r < height; r++) {
                uint8_t* row = d + static_cast<size_t>(r) * cw * 4;
                for (int c = 0; c < cw; c++) {
                    const uint8_t y0 = y[r * width + 2 * c];
                    // With an odd width the last pair has no second pixel, so its luma is repeated
                    // instead of reading into the next row.
                    const uint8_t y1 = 2 * c + 1 < width ? y[r * width + 2 * c + 1] : y0;
                    // Rows 0 and 1 both use chroma row 0: 4:2:0 chroma is repeated vertically, not
                    // interpolated.
                    const uint8_t u = cb[(r / 2) * cw + c], v = cr[(r / 2) * cw + c];
                    uint8_t* p = row + 4 * c;
                    if (yuy2) {
                        p[0] = y0, p[1] = u, p[2] = y1, p[3] = v;
                    } else {
                        p[0] = u, p[1] = y0, p[2] = v, p[3] = y1;
                    }
                }
            }
            break;
        }
        case FrameFormat::RGB24: {
            const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
            for (int r = 0; r < height; r++) {
                // Bottom-up: the first row in memory is the picture's last.
                uint8_t* row = d + static_cast<size_t>(height - 1 - r) * stride;
                for (int c = 0; c < width; c++) {
                    const int yy = y[r * width + c] - 16;
                    const int u = cb[(r / 2) * cw + c / 2] - 128,
                              v = cr[(r / 2) * cw + c / 2] - 128;
                    // Fixed-point conversion from limited-range YUV, scaled by 256, with 128 added
                    // to round. Neutral chroma with luma 235 gives (298 * 219 + 128) >> 8 = 255,
                    // and luma 16 gives 0. Bytes are stored as blue, green, red.
                    row[3 * c + 0] = clamp_byte((298 * yy + 516 * u + 128) >> 8);
                    row[3 * c + 1] = clamp_byte((298 * yy - 100 * u - 208 * v + 128) >> 8);
                    row[3 * c + 2] = clamp_byte((298 * yy + 409 * v + 128) >> 8);
                }
            }
            break;
        }
    }
}
