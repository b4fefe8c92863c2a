// Opening an engine stream from the filter's settings; the stream's messages are kept for the
// host, so a host without a desktop never meets a window and nothing reaches its console.
#include "filter/engine_start.h"

#include <cstring>

#include "engine/user_choices.h"
#include "platform/platform_services.h"

using namespace qv;

namespace {

// The first reason given names the refusal.
void refuse(OpenRefusal* r, const char* text) {
    // The copy stops one byte short of the array, and open_engine_stream zeroed the record
    // beforehand, so the text stays terminated even when cut. Later reasons are dropped because
    // the text is no longer empty.
    if (r->text[0] == '\0') std::strncpy(r->text, text, sizeof r->text - 1);
}

// The stream's messages are reasons like the filter's own.
void capture_message(void* user, const char* text, const char*) {
    refuse(static_cast<OpenRefusal*>(user), text);
}

// Copied field by field, so the two records need not share a layout. A field left out here would
// silently keep the default of UserChoices.
UserChoices user_choices_of(const FilterSettings& s) {
    UserChoices c;
    c.preset = s.preset;
    c.tv_system = s.tv_system;
    c.width = s.width;
    c.height = s.height;
    c.frame_rate_code = s.frame_rate_code;
    c.bit_rate = s.bit_rate;
    c.aspect = s.aspect;
    c.quality = s.quality;
    c.invert = s.invert;
    c.deinterlace = s.deinterlace;
    c.mask_enable = s.mask_enable;
    c.mask_left = s.mask_left;
    c.mask_top = s.mask_top;
    c.mask_right = s.mask_right;
    c.mask_bottom = s.mask_bottom;
    c.write_end_code = s.write_end_code;
    return c;
}

// The steps run from choices to input format to engine, and the first one that fails supplies the
// reason. The settings must be filled before encoder_set_input_format adds the input's part to
// them.
bool open_stream(Encoder* encoder, const EngineChoices& choices, const BITMAPINFOHEADER& input,
                 EncoderSettings* settings, SearchOptions* search, OpenRefusal* r) {
    if (settings_from_user_choices(user_choices_of(choices.settings), input.biWidth, input.biHeight,
                                   settings) != 0) {
        refuse(r, "preset outside 0..6");
        return false;
    }
    // A quality outside 0..9 keeps the options of the previous start.
    search_options_for_quality(choices.settings.quality, search);
    InputPictureHeader header;
    header.width = input.biWidth;
    header.height = input.biHeight;
    header.compression = input.biCompression;
    header.bits_per_pixel = input.biBitCount;
    if (encoder_set_input_format(&header, settings) != 0) {
        refuse(r, "input format or size not taken");
        return false;
    }
    // Tested only now, so a bad preset or input format is reported ahead of a missing encoder.
    if (!encoder) {
        refuse(r, "out of memory");
        return false;
    }
    encoder_set_coding_mode(
        encoder, choices.coding_mode == QV_CODING_ENHANCED ? CODING_ENHANCED : CODING_COMPATIBLE);
    encoder_set_stream_options(encoder, &choices.options);
    encoder_set_message_callback(encoder, capture_message, r);
    const int opened = encoder_open(encoder, settings, search);
    // The callback holds a pointer to the caller's refusal record, which may be gone once this
    // call returns, so it is taken off on success and failure alike.
    encoder_set_message_callback(encoder, nullptr, nullptr);
    if (opened != 0) {
        StreamInfo info;
        encoder_stream_info(encoder, &info);
        r->check = info.refused_check;
        // This general text stays only if the engine sent no message during the open; a captured
        // message came first and is kept.
        refuse(r, "the engine refused the stream");
        return false;
    }
    return true;
}

}  // namespace

bool open_engine_stream(Encoder* encoder, const EngineChoices& choices,
                        const BITMAPINFOHEADER& input, EncoderSettings* settings,
                        SearchOptions* search, OpenRefusal* refusal) {
    install_platform_services();
    *refusal = OpenRefusal{};
    const bool opened = open_stream(encoder, choices, input, settings, search, refusal);
    // Messages captured during an open that succeeded are thrown away, so an empty text means the
    // stream was accepted.
    if (opened) *refusal = OpenRefusal{};
    return opened;
}

bool check_engine_choices(const EngineChoices& choices, const BITMAPINFOHEADER& input,
                          OpenRefusal* refusal) {
    // The trial has its own stream, settings and search options, so a filter that is streaming is
    // not disturbed.
    Encoder* trial = encoder_create();
    EncoderSettings settings = {};
    SearchOptions search = {};
    // Quality 6 is filled in first because a quality outside 0..9 leaves the options as they are,
    // and a trial has no previous start to take them from.
    search_options_for_quality(6, &search);
    const bool opened = open_engine_stream(trial, choices, input, &settings, &search, refusal);
    encoder_destroy(trial);
    return opened;
}

void copy_refusal_text(const OpenRefusal& refusal, WCHAR* text, int32_t chars) {
    if (!text || chars <= 0) return;
    int32_t i = 0;
    // One place is kept for the terminator: with chars 4, "preset" becomes "pre". The cast through
    // unsigned char keeps bytes above 127 from being sign-extended, so 0xE9 becomes 0x00E9 and not
    // 0xFFE9.
    for (; i < chars - 1 && refusal.text[i] != '\0'; i++)
        text[i] = static_cast<WCHAR>(static_cast<unsigned char>(refusal.text[i]));
    text[i] = L'\0';
}
