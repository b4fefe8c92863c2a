// Test host pieces for property pages: page site, settings stand-in, parent window and input.
#include "win_support/page_host.h"

#include <vector>

#include "win_support/com_module.h"

// Supplies what a property page needs around it in a test and drives its controls. The page
// reports to RecordingPageSite, whose public counters the test reads, while SettingsObject plays
// the filter and stores what is applied to it. The free functions create the parent window, read
// text back and send input messages straight to a control, calling pump_messages before they
// return. Neither object frees itself on Release: its owner decides how long it lives.
STDMETHODIMP RecordingPageSite::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyPageSite)) {
        *ppv = static_cast<IPropertyPageSite*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP RecordingPageSite::OnStatusChange(DWORD flags) {
    last_flags = flags;
    // Other status flags still reach last_flags but do not count as a dirty report.
    if (flags & PROPPAGESTATUS_DIRTY) dirty_reports++;
    return S_OK;
}

STDMETHODIMP RecordingPageSite::GetLocaleID(LCID* locale) {
    if (!locale) return E_POINTER;
    *locale = GetUserDefaultLCID();
    return S_OK;
}

STDMETHODIMP RecordingPageSite::GetPageContainer(IUnknown** container) {
    if (container) *container = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP SettingsObject::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is answered whatever the two switches say, and by the same base each time: both
    // bases derive from IUnknown, so the cast has to name one, and COM identity needs one constant
    // pointer.
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IEncoderSettings*>(this);
    } else if (has_settings_ && IsEqualIID(riid, IID_IEncoderSettings)) {
        *ppv = static_cast<IEncoderSettings*>(this);
    } else if (has_status_ && IsEqualIID(riid, IID_IEncoderStatus)) {
        *ppv = static_cast<IEncoderStatus*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SettingsObject::GetSettings(FilterSettings* out) {
    if (!out) return S_FALSE;
    *out = settings;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SettingsObject::SetSettings(const FilterSettings* in) {
    if (!in) return S_FALSE;
    settings = *in;
    set_calls++;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SettingsObject::GetEncodeTime(double* out) {
    if (!out) return S_FALSE;
    *out = encode_time_;
    return S_OK;
}

namespace {

constexpr wchar_t kParentClass[] = L"QvPageTestParent";

LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

HWND create_parent_window(const wchar_t* title) {
    // The static initializer registers the class once per process; later calls reuse the atom,
    // since registering the same name again would fail. A failed registration is remembered too,
    // and each later call then returns null.
    static const ATOM atom = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = ParentProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kParentClass;
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
        return RegisterClassW(&wc);
    }();
    if (!atom) return nullptr;
    HWND window =
        CreateWindowExW(0, kParentClass, title, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 20, 20, 700,
                        360, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window) {
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        pump_messages();
    }
    return window;
}

HWND page_dialog(HWND parent) {
    return GetWindow(parent, GW_CHILD);
}

std::wstring window_text(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // One extra character holds the terminator; a window without text has length 0 and gives an
    // empty string.
    std::vector<wchar_t> text(static_cast<size_t>(length) + 1);
    GetWindowTextW(window, text.data(), length + 1);
    return text.data();
}

std::wstring combo_entry(HWND combo, int index) {
    const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, index, 0);
    // An index outside the list gives the marker text, so a comparison in a test fails readably
    // and no buffer is sized from -1.
    if (length == CB_ERR) return L"<none>";
    std::vector<wchar_t> text(static_cast<size_t>(length) + 1);
    SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    return text.data();
}

void type_text(HWND edit, const wchar_t* text) {
    SetFocus(edit);
    // With the whole text selected, the first character replaces it and the rest follow. An empty
    // string sends no character and leaves the old text in place; clear_box is the way to empty a
    // box.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    for (const wchar_t* p = text; *p; p++) SendMessageW(edit, WM_CHAR, *p, 1);
    pump_messages();
}

void clear_box(HWND edit) {
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SendMessageW(edit, WM_CHAR, VK_BACK, 1);
    pump_messages();
}

void press_key(HWND window, UINT key) {
    SetFocus(window);
    SendMessageW(window, WM_KEYDOWN, key, 1);
    SendMessageW(window, WM_KEYUP, key, 0xC0000001);
    pump_messages();
}

void click(HWND button) {
    SendMessageW(button, BM_CLICK, 0, 0);
    pump_messages();
}
