// The encoder engine's interface: open a stream, encode frames, fetch coded bytes, finish, close.
//
// Calling order: encoder_set_input_format, encoder_open, then encoder_encode_frame calls each
// followed by encoder_fetch_output, then encoder_finish and a last encoder_fetch_output, then
// encoder_close. The fetched bytes stay valid only until the next call. One stream per process.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/core/context.h"
#include "engine/common/settings.h"
#include "engine/core/user_choices.h"

// The parts of an input bitmap header the engine reads.
struct InputPictureHeader {
    int32_t width = 0;  // negative heights mark top-down RGB bitmaps; absolute values are used
    int32_t height = 0;
    uint32_t compression = 0;  // 0 = uncompressed RGB, else a FOURCC
    int32_t bits_per_pixel = 0;
};

constexpr uint32_t make_fourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
constexpr uint32_t FOURCC_YUY2 = make_fourcc('Y', 'U', 'Y', '2');
constexpr uint32_t FOURCC_UYVY = make_fourcc('U', 'Y', 'V', 'Y');
constexpr uint32_t FOURCC_YV12 = make_fourcc('Y', 'V', '1', '2');
constexpr uint32_t FOURCC_I420 = make_fourcc('I', '4', '2', '0');
constexpr uint32_t FOURCC_IYUV = make_fourcc('I', 'Y', 'U', 'V');

int encoder_set_input_format(const InputPictureHeader* header, EncoderSettings* settings);
int encoder_open(EncoderSettings* settings, const SearchOptions* options);
int encoder_encode_frame(EncoderSettings* settings, const uint8_t* data);
void encoder_fetch_output(const uint8_t** data, size_t* length);
int encoder_finish(EncoderSettings* settings);
void encoder_close();

// The process-wide context (read-only use by hosts and tests).
EncoderContext* encoder_context();

// Shown by the parameter check report after the text goes to standard error; the host installs
// it (a message box on a desktop platform). With none installed nothing more happens.
using MessageBoxHook = void (*)(const char* text, const char* title);
void set_message_box_hook(MessageBoxHook hook);

// Optional observer of every coded picture with its reconstruction (B pictures are rebuilt for
// it from prediction and residual). Install before encoder_open; null removes it.
void encoder_set_picture_observer(PictureObserver observer, void* user);
