// The 2:3 field cadence of soft pulldown: which fields each film frame is shown for.
#pragma once
#include <cstdint>

namespace qv {

// Four film frames fill ten fields: shown for 3, 2, 3 and 2 fields, the first from the top
// field, so each frame starts on the field after the last one shown (tff, rff = 1,1; 0,0; 0,1;
// 1,0). The cadence runs in display order from the first picture of the stream.
constexpr int PULLDOWN_CYCLE_PICTURES = 4;
constexpr int PULLDOWN_CYCLE_FIELDS = 10;
constexpr int FIELDS_PER_FRAME = 2;

constexpr int32_t pulldown_top_field_first(int64_t display) {
    const int64_t k = display % PULLDOWN_CYCLE_PICTURES;
    return k == 0 || k == 3 ? 1 : 0;
}

constexpr int32_t pulldown_repeat_first_field(int64_t display) {
    return display % 2 == 0 ? 1 : 0;
}

// Fields shown by the pictures of display indices 0 .. display - 1.
constexpr int64_t pulldown_fields_before(int64_t display) {
    constexpr int64_t PARTIAL[PULLDOWN_CYCLE_PICTURES] = {0, 3, 5, 8};
    return display / PULLDOWN_CYCLE_PICTURES * PULLDOWN_CYCLE_FIELDS +
           PARTIAL[display % PULLDOWN_CYCLE_PICTURES];
}

// The most fields any run of `pictures` consecutive pictures shows, wherever it starts.
constexpr int64_t pulldown_most_fields(int64_t pictures) {
    int64_t most = 0;
    for (int64_t start = 0; start < PULLDOWN_CYCLE_PICTURES; ++start) {
        const int64_t fields =
            pulldown_fields_before(start + pictures) - pulldown_fields_before(start);
        if (fields > most) most = fields;
    }
    return most;
}

}  // namespace qv
