// Uncompressed video formats a test source can push: media types for the six input subtypes
// and conversion of an I420 frame into each.
#pragma once
#include <strmif.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/dshow/media_type.h"

enum class FrameFormat { YUY2, UYVY, YV12, I420, IYUV, RGB24 };

// Bytes of one frame of the format at the given size (RGB24 rows padded to 4 bytes).
int64_t frame_format_bytes(FrameFormat format, int width, int height);
// The media type of the format: MEDIATYPE_Video with a VIDEOINFOHEADER, or a VIDEOINFOHEADER2
// when info2 is set. Frame rate (avg_time_per_frame) in 100 ns units.
HRESULT frame_format_media_type(FrameFormat format, int width, int height, bool info2,
                                int64_t avg_time_per_frame, CMediaType* mt);
// Converts an I420 frame (rounded-up half-size chroma) into the format; RGB24 bottom-up.
void convert_i420_frame(const std::vector<uint8_t>& i420, int width, int height, FrameFormat format,
                        std::vector<uint8_t>* out);
const char* frame_format_name(FrameFormat format);
// Parses "yuy2", "uyvy", "yv12", "i420", "iyuv", "rgb24"; false for others.
bool frame_format_from_name(const char* name, FrameFormat* format);
