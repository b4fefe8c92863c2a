// libFuzzer target: the engine interface on any settings, search options and stream options,
// then a few frames, the end and the misuse after it. The input is a few choices followed by
// edits: each edit puts a 32-bit value into one field of one of the three records.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/encoder.h"
#include "engine/user_choices.h"

using namespace qv;

namespace {

constexpr size_t CHOICE_BYTES = 8;
constexpr size_t EDIT_BYTES = 5;
constexpr int MAX_FRAMES = 8;
// Larger pictures are opened (their checks and buffers) but only one frame is coded.
constexpr int64_t SMALL_PICTURE_SAMPLES = 352 * 288;
constexpr int64_t MAX_FRAME_BYTES = int64_t{1} << 23;
// Sizes and the anchor distance decide how much an open allocates: a fuzzer's memory limit is
// no fault of the engine, so they stay within these (the checks' edges included).
constexpr int32_t SIZE_SPAN = 1100;
constexpr int32_t ANCHOR_SPAN = 17;

constexpr InputPictureHeader FORMATS[] = {
    {0, 0, FOURCC_I420, 12}, {0, 0, FOURCC_YV12, 12}, {0, 0, FOURCC_IYUV, 12},
    {0, 0, FOURCC_YUY2, 16}, {0, 0, FOURCC_UYVY, 16}, {0, 0, 0, 24},
    {0, 0, 0, 32},
};

template <typename Record>
constexpr size_t field_count() {
    static_assert(sizeof(Record) % sizeof(int32_t) == 0);
    return sizeof(Record) / sizeof(int32_t);
}

// Puts v into field i of a record made of 32-bit integers.
template <typename Record>
void put_field(Record* r, size_t i, int32_t v) {
    std::memcpy(reinterpret_cast<unsigned char*>(r) + (i % field_count<Record>()) * sizeof v, &v,
                sizeof v);
}

int32_t within(int32_t v, int32_t span) {
    return static_cast<int32_t>(static_cast<int64_t>(v) % span);
}

// Keeps what the allocations scale with within the spans; every other value stays as it came.
void tame(EncoderSettings* s) {
    for (int32_t* v : {&s->width, &s->height, &s->input_width, &s->input_height})
        *v = within(*v, SIZE_SPAN);
    s->anchor_distance = within(s->anchor_distance, ANCHOR_SPAN);
    s->user_anchor_distance = within(s->user_anchor_distance, ANCHOR_SPAN);
    for (int32_t* v : {&s->mask_left, &s->mask_top, &s->mask_right, &s->mask_bottom})
        *v = within(*v, 2 * SIZE_SPAN);
}

void drain(Encoder* e) {
    const uint8_t* d = nullptr;
    size_t n = 0;
    encoder_fetch_output(e, &d, &n);
    // Touch the bytes so that a wrong length is seen by the address checks.
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < n; ++i) sink = sink ^ d[i];
}

void quiet(void*, const char*, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < CHOICE_BYTES) return 0;
    UserChoices c;
    c.preset = data[0] % 7;
    c.tv_system = data[1] & 1;
    c.quality = data[2] % (QUALITY_MAX + 1);
    c.width = 16 + 16 * (data[3] % 8);
    c.height = 16 + 16 * (data[4] % 8);
    c.frame_rate_code = c.tv_system == TV_PAL ? 3 : 4;
    const bool enhanced = data[5] & 1;
    const int frames = (data[5] >> 1) % (MAX_FRAMES + 1);
    const uint8_t misuse = data[6];
    InputPictureHeader header = FORMATS[data[7] % std::size(FORMATS)];
    header.width = c.width;
    header.height = c.height;

    EncoderSettings s{};
    SearchOptions q{};
    StreamOptions o{};
    settings_from_user_choices(c, c.width, c.height, &s);
    search_options_for_quality(c.quality, &q);
    encoder_set_input_format(&header, &s);
    for (size_t at = CHOICE_BYTES; at + EDIT_BYTES <= size; at += EDIT_BYTES) {
        int32_t v;
        std::memcpy(&v, data + at + 1, sizeof v);
        const uint8_t target = data[at];
        if (target % 3 == 0) put_field(&s, target / 3, v);
        if (target % 3 == 1) put_field(&q, target / 3, v);
        if (target % 3 == 2) put_field(&o, target / 3, v);
    }
    tame(&s);

    Encoder* e = encoder_create();
    if (!e) return 0;
    encoder_set_message_callback(e, quiet, nullptr);
    encoder_set_coding_mode(e, enhanced ? CODING_ENHANCED : CODING_COMPATIBLE);
    encoder_set_stream_options(e, &o);
    if (misuse & 1) encoder_finish(e, &s);  // before open
    if (encoder_open(e, &s, &q) == 0) {
        StreamInfo info;
        encoder_stream_info(e, &info);
        const int64_t samples = int64_t{info.coded_width} * info.coded_height;
        const int64_t bytes = input_frame_bytes(s.input_format, s.input_width, s.input_height);
        const int count = samples <= SMALL_PICTURE_SAMPLES ? frames : std::min(frames, 1);
        if (misuse & 2) encoder_finish(e, &s);  // without frames
        if (bytes > 0 && bytes <= MAX_FRAME_BYTES) {
            std::vector<uint8_t> frame(static_cast<size_t>(bytes));
            for (size_t i = 0; i < frame.size(); ++i) frame[i] = data[i % size];
            for (int t = 0; t < count; ++t) {
                if ((misuse & 4) && t == count / 2) encoder_force_gop(e);
                encoder_encode_frame(e, &s, frame.data());
                drain(e);
            }
            encoder_finish(e, &s);
            drain(e);
            if (misuse & 8) encoder_encode_frame(e, &s, frame.data());
            if (misuse & 16) encoder_finish(e, &s);
            drain(e);
        }
    }
    encoder_destroy(e);
    return 0;
}
