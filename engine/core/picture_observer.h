// Observer of coded pictures: lets a host see each picture's reconstruction and size.
#pragma once
#include <cstdint>

#include "engine/transform/frame_store.h"

struct CodedPicture {
    int32_t picture_coding_type;
    int32_t display_index;  // from 0 at the first picture of the stream
    int32_t temporal_reference;
    uint64_t bits;  // bits of the picture from its picture start code, stuffing included
    PlaneSet reconstruction;
    int32_t width;  // coded width and height
    int32_t height;
};
using PictureObserver = void (*)(void* user, const CodedPicture& picture);
