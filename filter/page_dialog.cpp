// The property page's dialog: list contents, preset buttons and the field of each control.
#include "filter/page_dialog.h"

#include <array>
#include <cstdio>
#include <cwchar>
#include <span>
#include <string>

#include "filter/resource.h"

namespace {

// Preset buttons in preset order 0..6.
constexpr std::array<int, 7> kPresetButtons = {IDC_PRESET_MPEG1, IDC_PRESET_VCD, IDC_PRESET_MPEG2,
                                               IDC_PRESET_SVCD,  IDC_PRESET_DVD, IDC_PRESET_QVCD,
                                               IDC_PRESET_QDVD};

// The position in this list is the stored rate code minus one: code 4 selects index 3, "29.97".
// Reordering entries would change what existing settings mean.
constexpr std::array<const wchar_t*, 5> kFrameRates = {L"23.97", L"24.00", L"25.00", L"29.97",
                                                       L"30.00"};
constexpr std::array<const wchar_t*, 2> kVideoFormats = {L"NTSC", L"PAL"};
constexpr std::array<const wchar_t*, 3> kAspectRatios = {L"1:1", L"4:3", L"16:9"};
// The index is the stored quality value itself, so the ten entries have to stay in the order 0 to
// 9.
constexpr std::array<const wchar_t*, 10> kEncodeLevels = {
    L"0 --- Fast, Low Quality", L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8",
    L"9 --- Slow, Best Quality"};

constexpr int kNumberBoxLength = 32;

// Inserting at explicit positions keeps the listed order whatever the list's sorting style.
void fill_list(HWND dialog, int id, std::span<const wchar_t* const> entries, int selection) {
    // Clearing first lets the same dialog be filled again without doubling its entries.
    HWND list = GetDlgItem(dialog, id);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (size_t i = 0; i < entries.size(); i++) {
        SendMessageW(list, CB_INSERTSTRING, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(entries[i]));
    }
    // CB_SETCURSEL with -1 (or any index past the end) clears the selection.
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
}

int list_selection(HWND dialog, int id) {
    return static_cast<int>(SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0));
}

// The value is printed as unsigned, so a negative field shows as a large number: -1 appears as
// 4294967295. number_box turns that text back into -1, so the pair round-trips all 32 bits.
void set_number_box(HWND dialog, int id, int32_t value) {
    wchar_t text[kNumberBoxLength];
    swprintf(text, kNumberBoxLength, L"%u", static_cast<unsigned>(value));
    SetDlgItemTextW(dialog, id, text);
}

int32_t number_box(HWND dialog, int id) {
    // The length excludes the terminator, while the count given to GetDlgItemTextW includes it,
    // hence the extra character in both places. An empty box yields an empty string, which parses
    // to 0.
    const int length = GetWindowTextLengthW(GetDlgItem(dialog, id));
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetDlgItemTextW(dialog, id, text.data(), length + 1);
    return static_cast<int32_t>(parse_unsigned_box(text.c_str()));
}

void set_check(HWND dialog, int id, int32_t value) {
    CheckDlgButton(dialog, id, value != 0 ? BST_CHECKED : BST_UNCHECKED);
}

// Only a fully checked button counts; an indeterminate state or a missing control reads as 0.
int32_t checked(HWND dialog, int id) {
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED ? 1 : 0;
}

}  // namespace

// Signs, spaces and separators are not skipped: " 720" and "1,000" both give 0, while "0720" gives
// 720.
unsigned parse_unsigned_box(const wchar_t* text) {
    if (!text || !*text) return 0;
    unsigned long long value = 0;
    for (const wchar_t* p = text; *p; p++) {
        if (*p < L'0' || *p > L'9') return 0;
        value = value * 10 + static_cast<unsigned>(*p - L'0');
        // Testing after every digit keeps value within 32 bits before the next multiplication by
        // ten, so the 64-bit accumulator cannot wrap. "4294967295" passes; "4294967296" gives 0.
        if (value > 0xFFFFFFFFull) return 0;
    }
    return static_cast<unsigned>(value);
}

bool on_preset_clicked(HWND dialog, int id) {
    bool preset = false;
    // Membership is settled before any button is touched, so a click on another control leaves the
    // presets as they are.
    for (int button : kPresetButtons) preset = preset || button == id;
    if (!preset) return false;
    for (int button : kPresetButtons) {
        CheckDlgButton(dialog, button, button == id ? BST_CHECKED : BST_UNCHECKED);
    }
    return true;
}

void fill_page_dialog(HWND dialog, const FilterSettings& settings, double encode_time) {
    // Codes start at 1 and list positions at 0. Code 0 becomes -1 and code 6 becomes 5, and both
    // leave the list without a selection.
    fill_list(dialog, IDC_FRAMERATE, kFrameRates, settings.frame_rate_code - 1);
    fill_list(dialog, IDC_VIDEOFORMAT, kVideoFormats, settings.tv_system);
    fill_list(dialog, IDC_ASPECTRATIO, kAspectRatios, settings.aspect);
    fill_list(dialog, IDC_ENCODELEVEL, kEncodeLevels, settings.quality);

    for (size_t i = 0; i < kPresetButtons.size(); i++) {
        const bool on = settings.preset == static_cast<int32_t>(i);
        CheckDlgButton(dialog, kPresetButtons[i], on ? BST_CHECKED : BST_UNCHECKED);
    }

    set_number_box(dialog, IDC_WIDTH, settings.width);
    set_number_box(dialog, IDC_HEIGHT, settings.height);
    set_number_box(dialog, IDC_BITRATE, settings.bit_rate);

    set_check(dialog, IDC_INVERT, settings.invert);
    set_check(dialog, IDC_DEINTERLACE, settings.deinterlace);
    set_check(dialog, IDC_OFFLINE, settings.offline);

    wchar_t time_text[64];
    swprintf(time_text, 64, L"%f", encode_time);
    SetDlgItemTextW(dialog, IDC_ENCODETIME, time_text);
}

// Overwrites the caller's record in place, without range checks, so fields that have no control
// survive a round trip through the dialog.
void read_page_dialog(HWND dialog, FilterSettings& settings) {
    settings.width = number_box(dialog, IDC_WIDTH);
    settings.height = number_box(dialog, IDC_HEIGHT);
    settings.bit_rate = number_box(dialog, IDC_BITRATE);

    settings.deinterlace = checked(dialog, IDC_DEINTERLACE);
    settings.invert = checked(dialog, IDC_INVERT);
    settings.offline = checked(dialog, IDC_OFFLINE);

    // The first checked button in preset order wins, and its array position, not its control id,
    // becomes the preset. The ids would give the wrong number for QVCD and QDVD.
    for (size_t i = 0; i < kPresetButtons.size(); i++) {
        if (checked(dialog, kPresetButtons[i])) {
            settings.preset = static_cast<int32_t>(i);
            break;
        }
    }

    // CB_GETCURSEL gives -1 for a list without selection: -1 for the fields, 0 for the rate.
    settings.frame_rate_code = list_selection(dialog, IDC_FRAMERATE) + 1;
    // These three fields use the list position unchanged, so unlike the rate they need no offset.
    settings.tv_system = list_selection(dialog, IDC_VIDEOFORMAT);
    settings.quality = list_selection(dialog, IDC_ENCODELEVEL);
    settings.aspect = list_selection(dialog, IDC_ASPECTRATIO);
}
