// What a second pass needs of each picture of the first: its type, time, size and quantiser.
#pragma once
#include <cstdint>

namespace qv {

// One coded picture of a first pass, in coding order.
struct FirstPassPicture {
    int32_t picture_coding_type = 0;  // 1 I, 2 P, 3 B
    int32_t display_fields = 2;       // fields it is shown for
    int64_t bits = 0;                 // from its picture start code, stuffing included
    double mean_quantiser = 0;        // mean quantiser step of its macroblocks
};

}  // namespace qv
