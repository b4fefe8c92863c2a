// Offered output types: MPEG-2 and MPEG-1 video, then the elementary stream as a byte stream
// (what the platform's File Writer takes), each with the stream's real figures.
#include "filter/output_types.h"

// The platform's headers in the order they build on each other.
// clang-format off
#include <strmif.h>
#include <amvideo.h>
#include <dvdmedia.h>
#include <uuids.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "engine/user_choices.h"

using namespace qv;

namespace {

constexpr ULONG MPEG2_FORMAT_BYTES = sizeof(MPEG2VIDEOINFO);  // 136
constexpr ULONG MPEG1_FORMAT_BYTES = sizeof(MPEG1VIDEOINFO);  // 104
constexpr ULONG MPEG2_HEADER_OFFSET = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
constexpr ULONG MPEG1_HEADER_OFFSET = offsetof(MPEG1VIDEOINFO, bSequenceHeader);
constexpr double TIME_UNITS = 1e7;

constexpr uint8_t SEQUENCE_HEADER = 0xB3;
constexpr uint8_t EXTENSION_START = 0xB5;
constexpr uint8_t SEQUENCE_EXTENSION_ID = 1;

// The platform's AM_MPEG2Profile and AM_MPEG2Level values by the stream's codes.
uint32_t platform_profile(int code) {
    switch (code) {
        case 5:
            return 1;  // Simple
        case 4:
            return 2;  // Main
        case 3:
            return 3;  // SNR scalable
        case 2:
            return 4;  // spatially scalable
        case 1:
            return 5;  // High
        default:
            return 0;
    }
}

uint32_t platform_level(int code) {
    switch (code) {
        case 10:
            return 1;  // Low
        case 8:
            return 2;  // Main
        case 6:
            return 3;  // High 1440
        case 4:
            return 4;  // High
        default:
            return 0;
    }
}

// Display aspect from the sequence header's aspect code: MPEG-2 codes name display aspects,
// MPEG-1 codes sample aspects (the 4:3 and 16:9 ones of both TV systems).
void display_aspect(StreamDescription* d, int code) {
    uint32_t x = static_cast<uint32_t>(d->width), y = static_cast<uint32_t>(d->height);
    const bool four_three = d->mpeg1_syntax ? (code == 8 || code == 12) : code == 2;
    const bool wide = d->mpeg1_syntax ? (code == 3 || code == 6) : code == 3;
    if (four_three) x = 4, y = 3;
    if (wide) x = 16, y = 9;
    if (!d->mpeg1_syntax && code == 4) x = 221, y = 100;
    const uint32_t g = std::gcd(x, y);
    d->aspect_x = g ? x / g : 0;
    d->aspect_y = g ? y / g : 0;
}

// The sequence header and its extensions: the bytes before the first user data, GOP or
// picture; the profile and level from the sequence extension.
void read_sequence_header(const uint8_t* b, size_t n, StreamDescription* d) {
    size_t end = n;
    for (size_t p = 4; p + 4 <= n; p++) {
        if (b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1 && b[p + 3] != EXTENSION_START) {
            end = p;
            break;
        }
    }
    d->sequence_header.assign(b, b + end);
    if (end >= 8) display_aspect(d, b[7] >> 4);
    for (size_t p = 4; p + 6 <= end; p++) {
        if (b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1 && b[p + 3] == EXTENSION_START &&
            (b[p + 4] >> 4) == SEQUENCE_EXTENSION_ID) {
            const int pl = ((b[p + 4] & 0x0F) << 4) | (b[p + 5] >> 4);
            d->profile = platform_profile((pl >> 4) & 7);
            d->level = platform_level(pl & 0x0F);
            break;
        }
    }
}

void fill_video_header(const StreamDescription& d, RECT* source, RECT* target, DWORD* bit_rate,
                       REFERENCE_TIME* frame_time, BITMAPINFOHEADER* bmi) {
    *source = RECT{0, 0, d.width, d.height};
    *target = *source;
    *bit_rate = static_cast<DWORD>(d.bit_rate);
    *frame_time = d.frame_rate > 0 ? std::llround(TIME_UNITS / d.frame_rate) : 0;
    bmi->biSize = sizeof(BITMAPINFOHEADER);
    bmi->biWidth = d.width;
    bmi->biHeight = d.height;
}

BYTE* fill_mpeg2_info(const StreamDescription& d, CMediaType* type) {
    const ULONG n = static_cast<ULONG>(d.sequence_header.size());
    const ULONG bytes = std::max(MPEG2_FORMAT_BYTES, MPEG2_HEADER_OFFSET + n);
    BYTE* block = type->AllocFormatBuffer(bytes);
    if (!block) return nullptr;
    std::memset(block, 0, bytes);
    if (!d.known) return block;
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block);
    fill_video_header(d, &info->hdr.rcSource, &info->hdr.rcTarget, &info->hdr.dwBitRate,
                      &info->hdr.AvgTimePerFrame, &info->hdr.bmiHeader);
    info->hdr.dwPictAspectRatioX = d.aspect_x;
    info->hdr.dwPictAspectRatioY = d.aspect_y;
    info->cbSequenceHeader = n;
    info->dwProfile = d.profile;
    info->dwLevel = d.level;
    std::memcpy(block + MPEG2_HEADER_OFFSET, d.sequence_header.data(), n);
    return block;
}

BYTE* fill_mpeg1_info(const StreamDescription& d, CMediaType* type) {
    const ULONG n = static_cast<ULONG>(d.sequence_header.size());
    const ULONG bytes = std::max(MPEG1_FORMAT_BYTES, MPEG1_HEADER_OFFSET + n);
    BYTE* block = type->AllocFormatBuffer(bytes);
    if (!block) return nullptr;
    std::memset(block, 0, bytes);
    if (!d.known) return block;
    auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(block);
    fill_video_header(d, &info->hdr.rcSource, &info->hdr.rcTarget, &info->hdr.dwBitRate,
                      &info->hdr.AvgTimePerFrame, &info->hdr.bmiHeader);
    info->cbSequenceHeader = n;
    std::memcpy(block + MPEG1_HEADER_OFFSET, d.sequence_header.data(), n);
    return block;
}

int64_t frame_bytes_of(const BITMAPINFOHEADER& h) {
    const int64_t w = std::llabs(static_cast<int64_t>(h.biWidth));
    const int64_t ht = std::llabs(static_cast<int64_t>(h.biHeight));
    // Enough for every input format: four bytes a pixel.
    return w * ht * 4;
}

}  // namespace

void describe_stream(const EngineChoices& choices, const BITMAPINFOHEADER& input,
                     StreamDescription* d) {
    *d = StreamDescription{};
    Encoder* trial = encoder_create();
    EncoderSettings settings = {};
    SearchOptions search = {};
    search_options_for_quality(choices.settings.quality, &search);
    OpenRefusal refusal;
    if (open_engine_stream(trial, choices, input, &settings, &search, &refusal)) {
        StreamInfo info;
        encoder_stream_info(trial, &info);
        d->width = info.width;
        d->height = info.height;
        d->mpeg1_syntax = info.mpeg1_syntax;
        d->frame_rate = info.frame_rate;
        d->bit_rate = info.bit_rate;
        // The first picture brings the sequence header; a black one costs little.
        std::vector<uint8_t> frame(static_cast<size_t>(frame_bytes_of(input)), 0);
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        if (encoder_encode_frame(trial, &settings, frame.data()) == 0) {
            encoder_fetch_output(trial, &bytes, &length);
            // A coding that plans ahead still holds the picture: the stream's end brings it.
            if (length == 0 && encoder_finish(trial, &settings) == 0)
                encoder_fetch_output(trial, &bytes, &length);
            if (length >= 8 && bytes[3] == SEQUENCE_HEADER) {
                read_sequence_header(bytes, length, d);
                d->known = true;
            }
        }
        encoder_close(trial);
    }
    encoder_destroy(trial);
}

HRESULT fill_output_type(int position, const StreamDescription& d, CMediaType* type) {
    // The stream type carries the block of the stream's own syntax.
    const bool mpeg2 = position == OUTPUT_TYPE_STREAM ? !d.mpeg1_syntax : position == 0;
    type->ResetFormatBuffer();
    BYTE* block = mpeg2 ? fill_mpeg2_info(d, type) : fill_mpeg1_info(d, type);
    if (!block) return E_OUTOFMEMORY;
    type->SetType(position == OUTPUT_TYPE_STREAM ? &MEDIATYPE_Stream : &MEDIATYPE_Video);
    type->SetSubtype(mpeg2 ? &MEDIASUBTYPE_MPEG2_VIDEO : &MEDIASUBTYPE_MPEG1Video);
    type->SetFormatType(mpeg2 ? &FORMAT_MPEG2Video : &FORMAT_MPEGVideo);
    type->SetTemporalCompression(TRUE);
    // Each sample holds one picture: sizes vary.
    type->SetVariableSize();
    type->lSampleSize = 0;
    return S_OK;
}
