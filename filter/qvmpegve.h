// Public interface of the QV MPEG Video Encoder module for application programmers: class ids,
// the settings record, the two settings interfaces of the filter, its coding-mode interface and
// the settings check.
#pragma once
#include <unknwn.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

// The encoder filter "QV MPEG Video Encoder".
inline constexpr CLSID CLSID_MpegVideoEncoder = {
    0x814f4c94, 0x2c33, 0x40a2, {0x98, 0x1c, 0x47, 0x3a, 0x99, 0xe3, 0xa5, 0xcc}};
// Its property page "QV MPEG Video Encoder Property Page".
inline constexpr CLSID CLSID_MpegVideoEncoderPage = {
    0x47440843, 0x038f, 0x4019, {0xbb, 0x6f, 0xd8, 0xfe, 0xd2, 0x07, 0x30, 0x86}};
// The second page "QV MPEG Video Encoder Advanced Page": the coding mode and the stream options.
inline constexpr CLSID CLSID_MpegVideoEncoderAdvancedPage = {
    0x5e3f8a71, 0x2b6c, 0x4d90, {0xa4, 0x1d, 0x8e, 0x0b, 0x73, 0xc5, 0x29, 0x6f}};
inline constexpr IID IID_IEncoderSettings = {
    0x65116a83, 0x7e6a, 0x4193, {0xa1, 0x67, 0x63, 0x00, 0xf0, 0x38, 0x9b, 0x6d}};
inline constexpr IID IID_IEncoderStatus = {
    0xa21ca245, 0x83bd, 0x4da8, {0xb2, 0xfd, 0xdf, 0x48, 0x4b, 0x00, 0x82, 0x22}};
inline constexpr IID IID_IEncoderCodingMode = {
    0x454bfd14, 0x8631, 0x4741, {0x9c, 0x57, 0xc3, 0xbb, 0x8f, 0x08, 0x8c, 0x88}};
inline constexpr IID IID_IEncoderSettingsCheck = {
    0x2d7be0a6, 0x5c1f, 0x4e39, {0x8a, 0x40, 0x1b, 0x93, 0x6e, 0xc2, 0x57, 0xd4}};

// The start of streaming (IMediaControl::Pause or Run) fails with this when the engine refuses
// the settings; IEncoderSettingsCheck says which check refused them.
inline constexpr HRESULT QV_E_SETTINGS_REFUSED = static_cast<HRESULT>(0x8004A001L);

// The user settings, exchanged whole (208 bytes, little-endian signed 32-bit fields). Any values
// may be stored; invalid ones make the next start of streaming fail.
struct FilterSettings {
    int32_t preset;           // 0 MPEG1, 1 VCD, 2 MPEG2, 3 SVCD, 4 DVD, 5 QVCD, 6 QDVD
    int32_t width;            // picture width for the presets that take it
    int32_t height;           // picture height
    int32_t frame_rate_code;  // 1 23.976, 2 24, 3 25, 4 29.97, 5 30 (the engine accepts 1..8)
    int32_t bit_rate;         // bits per second
    int32_t tv_system;        // 0 NTSC, 1 PAL
    int32_t invert;           // 1 = flip pictures upside down
    int32_t deinterlace;      // 1 = vertical blend of luminance
    int32_t quality;          // 0 (fast) .. 9 (best)
    int32_t offline;          // stored and returned only
    int32_t mask_enable;      // 1 = blank the input outside the rectangle below
    int32_t mask_left;
    int32_t mask_top;
    int32_t mask_right;
    int32_t mask_bottom;
    uint8_t reserved1[8];
    int32_t aspect;  // 0 = 1:1, 1 = 4:3, 2 = 16:9
    uint8_t reserved2[8];
    int32_t write_end_code;  // 1 = end the stream with a sequence end code
    uint8_t reserved3[124];
};
static_assert(sizeof(FilterSettings) == 208);
static_assert(offsetof(FilterSettings, preset) == 0);
static_assert(offsetof(FilterSettings, width) == 4);
static_assert(offsetof(FilterSettings, height) == 8);
static_assert(offsetof(FilterSettings, frame_rate_code) == 12);
static_assert(offsetof(FilterSettings, bit_rate) == 16);
static_assert(offsetof(FilterSettings, tv_system) == 20);
static_assert(offsetof(FilterSettings, invert) == 24);
static_assert(offsetof(FilterSettings, deinterlace) == 28);
static_assert(offsetof(FilterSettings, quality) == 32);
static_assert(offsetof(FilterSettings, offline) == 36);
static_assert(offsetof(FilterSettings, mask_enable) == 40);
static_assert(offsetof(FilterSettings, mask_left) == 44);
static_assert(offsetof(FilterSettings, mask_top) == 48);
static_assert(offsetof(FilterSettings, mask_right) == 52);
static_assert(offsetof(FilterSettings, mask_bottom) == 56);
static_assert(offsetof(FilterSettings, reserved1) == 60);
static_assert(offsetof(FilterSettings, aspect) == 68);
static_assert(offsetof(FilterSettings, reserved2) == 72);
static_assert(offsetof(FilterSettings, write_end_code) == 80);
static_assert(offsetof(FilterSettings, reserved3) == 84);

// Moves the whole settings record in or out. New values apply at the next start of streaming.
// A null pointer gives S_FALSE.
struct IEncoderSettings : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetSettings(FilterSettings* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSettings(const FilterSettings* in) = 0;
};

// Seconds of video encoded since the last start of streaming (pictures / frame rate). A null
// pointer gives S_FALSE.
struct IEncoderStatus : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetEncodeTime(double* out) = 0;
};

// Coding modes of IEncoderCodingMode.
// Compatible (the filter's default): the original coding, the same stream for the same settings.
inline constexpr int32_t QV_CODING_COMPATIBLE = 0;
// Enhanced: better pictures at the same rate, with the same syntax, presets and buffer model.
inline constexpr int32_t QV_CODING_ENHANCED = 1;

// The coding mode, outside the settings record. A new mode applies at the next start of
// streaming; an unknown one gives E_INVALIDARG and changes nothing, a null pointer S_FALSE.
struct IEncoderCodingMode : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCodingMode(int32_t* mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCodingMode(int32_t mode) = 0;
};

// Settings checked before streaming, and what refused the last start. A refusal is reported by
// its parameter check's number (0 when the refusal has none: a preset outside 0..6, an input
// format the engine does not take) and the engine's text, cut to `chars` wide characters.
struct IEncoderSettingsCheck : public IUnknown {
    // Whether a start with this record (null: the filter's own), the filter's coding mode and
    // the connected input (unconnected: I420 of the record's picture size) would succeed: S_OK,
    // or QV_E_SETTINGS_REFUSED with check and text filled (either may be null).
    virtual HRESULT STDMETHODCALLTYPE CheckSettings(const FilterSettings* settings, int32_t* check,
                                                    WCHAR* text, int32_t chars) = 0;
    // The refusal of the last start of streaming: QV_E_SETTINGS_REFUSED with check and text, or
    // S_OK (check 0, empty text) when it started.
    virtual HRESULT STDMETHODCALLTYPE GetLastRefusal(int32_t* check, WCHAR* text,
                                                     int32_t chars) = 0;
    // 1: a refused start also shows the engine's report in a modal message box titled "err"
    // (which waits for the user); 0, the default: no window ever opens.
    virtual HRESULT STDMETHODCALLTYPE SetRefusalMessageBox(int32_t show) = 0;
};

// Per-stream options beyond the settings record, read by enhanced coding only (compatible
// coding codes exactly as without them). Each applies at the next start of streaming.
inline constexpr IID IID_IEncoderStreamOptions = {
    0x7c0e5a2b, 0x93d4, 0x4f61, {0xb8, 0x2e, 0x5a, 0x17, 0xc4, 0x60, 0x3d, 0x9e}};

inline constexpr int32_t QV_FROM_INPUT = -1;  // field order and pulldown: from the input type
inline constexpr int32_t QV_FIELD_ORDER_PROGRESSIVE = 0;
inline constexpr int32_t QV_FIELD_ORDER_TOP_FIRST = 1;
inline constexpr int32_t QV_FIELD_ORDER_BOTTOM_FIRST = 2;
inline constexpr int32_t QV_PULLDOWN_NONE = 0;  // pictures repeated or dropped by time
inline constexpr int32_t QV_PULLDOWN_3_2 = 1;   // one picture per film frame, shown 3:2
inline constexpr int32_t QV_RATE_CONTROL_CBR = 0;
inline constexpr int32_t QV_RATE_CONTROL_VBR = 1;  // one pass, capped at max_bit_rate
inline constexpr int32_t QV_MAX_THREADS = 64;

struct EncoderStreamOptions {
    int32_t size;               // sizeof(EncoderStreamOptions), set by the caller
    int32_t blank_bottom_rows;  // luminance rows blanked at the bottom; -1: none
    // Sample aspect of the source; 0/0: from a VIDEOINFOHEADER2 input's picture aspect, else
    // square.
    int32_t sample_aspect_num;
    int32_t sample_aspect_den;
    // QV_FIELD_ORDER_*; QV_FROM_INPUT (the default): a VIDEOINFOHEADER2 input's interlace flags.
    int32_t field_order;
    // QV_PULLDOWN_*; QV_FROM_INPUT (the default): 3:2 for 1001/24000 s input frames into an
    // NTSC MPEG-2 preset, else none.
    int32_t pulldown;
    int32_t rate_control;  // QV_RATE_CONTROL_*
    int32_t max_bit_rate;  // the VBR peak in bits per second; 0: the preset's
    int32_t threads;       // 1 .. QV_MAX_THREADS; the stream is the same for every count
    int32_t reserved[7];   // 0
};
static_assert(sizeof(EncoderStreamOptions) == 64);

// A record of another size or with a value out of range gives E_INVALIDARG and changes nothing;
// a null pointer S_FALSE.
struct IEncoderStreamOptions : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetStreamOptions(EncoderStreamOptions* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStreamOptions(const EncoderStreamOptions* in) = 0;
};
