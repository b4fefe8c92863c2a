// Observer of coded pictures: lets a host see each picture's reconstruction and size.
#pragma once
#include <cstdint>

#include "engine/common/picture.h"

namespace qv {

struct CodedPicture {
    int32_t picture_coding_type;
    int32_t display_index;  // from 0 at the first picture of the stream
    int32_t temporal_reference;
    uint64_t bits;  // bits of the picture from its picture start code, stuffing included
    PlaneSet reconstruction;
    int32_t width;  // coded width and height
    int32_t height;
    double average_quantiser;  // mean quantiser_scale_code over the picture's macroblocks
    int64_t vbv_fullness;      // decoder buffer bits just before the picture is removed
    int32_t emergency;         // 1 when the buffer's emergency path coded part of the picture
    int32_t display_fields;    // fields it is shown for: 2, or 3 when it repeats its first field
    double mean_quantiser;     // mean quantiser step of its macroblocks (2..112), the scale's value
};
using PictureObserver = void (*)(void* user, const CodedPicture& picture);

}  // namespace qv
