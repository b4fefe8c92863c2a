// The controls of a shown window as text: class, id, state, place and what each one shows.
#include "control_list.h"

#include <cstdio>
#include <string>

namespace {

constexpr int TEXT_CHARS = 256;

// UTF-8 of a window's text, tabs and line breaks as spaces so that each control stays one line.
std::string utf8(const wchar_t* text) {
    char out[4 * TEXT_CHARS];
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
    std::string s = n > 0 ? std::string(out, static_cast<size_t>(n - 1)) : std::string();
    for (char& c : s)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return s;
}

std::string combo_text(HWND combo) {
    const LRESULT selected = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    wchar_t text[TEXT_CHARS] = L"";
    if (selected != CB_ERR &&
        SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(selected), 0) < TEXT_CHARS)
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(selected),
                     reinterpret_cast<LPARAM>(text));
    return utf8(text) + "\t" + std::to_string(count);
}

BOOL CALLBACK write_control(HWND control, LPARAM context) {
    FILE* out = reinterpret_cast<FILE*>(context);
    wchar_t class_name[TEXT_CHARS] = L"";
    GetClassNameW(control, class_name, TEXT_CHARS);
    RECT r = {};
    GetWindowRect(control, &r);
    std::string text;
    if (lstrcmpiW(class_name, L"ComboBox") == 0) {
        text = combo_text(control);
    } else {
        wchar_t buffer[TEXT_CHARS] = L"";
        GetWindowTextW(control, buffer, TEXT_CHARS);
        text = utf8(buffer);
    }
    std::fprintf(out, "%d\t%s\t%d\t%d\t%ld,%ld,%ld,%ld\t%s\n", GetDlgCtrlID(control),
                 utf8(class_name).c_str(), IsWindowVisible(control) ? 1 : 0,
                 IsWindowEnabled(control) ? 1 : 0, r.left, r.top, r.right, r.bottom, text.c_str());
    return TRUE;
}

}  // namespace

bool write_control_list(HWND window, const wchar_t* path) {
    FILE* out = _wfopen(path, L"wb");  // lines end in LF alone, for the build machine's tools
    if (!out) return false;
    EnumChildWindows(window, write_control, reinterpret_cast<LPARAM>(out));
    return std::fclose(out) == 0;
}
