// The Advanced page: its lists and boxes, filled from the filter's coding mode and stream options
// and read back on Apply.
#include "filter/advanced_page.h"

#include <cwchar>
#include <new>

#include "filter/page_dialog.h"
#include "filter/resource.h"

namespace {

// List entries in order; the selection is the value plus the list's offset.
const wchar_t* const MODE_ENTRIES[] = {L"Compatible", L"Enhanced"};
// Stored field orders run one below the list index: -1 shows "From the input", 0 "Progressive", 1
// top and 2 bottom field first.
const wchar_t* const FIELD_ORDER_ENTRIES[] = {L"From the input", L"Progressive", L"Top field first",
                                              L"Bottom field first"};
const wchar_t* const PULLDOWN_ENTRIES[] = {L"From the input", L"None", L"3:2"};
// This list has no leading "From the input", so the stored value is the index itself: 0 for CBR, 1
// for VBR.
const wchar_t* const RATE_CONTROL_ENTRIES[] = {L"Constant (CBR)", L"Variable (VBR)"};
constexpr int FROM_INPUT_OFFSET = 1;  // field order and pulldown lists start with "From the input"

// N comes from the array itself, so a list and its entry count cannot drift apart. A selection
// outside the list leaves the combo box without one, and Read then keeps the stored value.
template <size_t N>
void fill_list(HWND dialog, int id, const wchar_t* const (&entries)[N], int selection) {
    HWND list = GetDlgItem(dialog, id);
    // Emptied first, so filling the same dialog again does not double the entries.
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    // CB_INSERTSTRING places each entry at index i and does not sort, which the mapping from index
    // to value depends on.
    for (size_t i = 0; i < N; i++)
        SendMessageW(list, CB_INSERTSTRING, i, reinterpret_cast<LPARAM>(entries[i]));
    SendMessageW(list, CB_SETCURSEL, selection, 0);
}

// Gives CB_ERR, which is -1, when nothing is selected; Read tests for that sign before it stores
// anything.
int selection_of(HWND dialog, int id) {
    return static_cast<int>(SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0));
}

void set_number(HWND dialog, int id, int32_t value) {
    // The longest value, -2147483648, takes 11 characters and the terminator, so 16 are enough.
    wchar_t text[16];
    std::swprintf(text, 16, L"%d", static_cast<int>(value));
    SetDlgItemTextW(dialog, id, text);
}

// A signed decimal number; an empty or invalid box gives the fallback.
int32_t number_of(HWND dialog, int id, int32_t fallback) {
    wchar_t text[32] = {};
    GetDlgItemTextW(dialog, id, text, 32);
    // The sign is taken off here because the parser returns an unsigned number: "-5" is parsed as
    // 5 and negated at the end.
    const bool negative = text[0] == L'-';
    const wchar_t* digits = negative ? text + 1 : text;
    if (digits[0] == L'\0') return fallback;
    const unsigned v = parse_unsigned_box(digits);
    // A parsed 0 counts as a number only when the text after the sign is a lone "0"; any other
    // text that parses to 0 gives the fallback.
    if (v == 0 && !(digits[0] == L'0' && digits[1] == L'\0')) return fallback;
    return negative ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
}

}  // namespace

CUnknown* CALLBACK MpegVideoEncoderAdvancedPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* page = new (std::nothrow) MpegVideoEncoderAdvancedPage(pUnk);
    // The failure goes out through phr and a null return, since the nothrow new raises no
    // exception. phr is left alone on success.
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

MpegVideoEncoderAdvancedPage::MpegVideoEncoderAdvancedPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(L"QV MPEG Video Encoder Advanced Page", pUnk, IDD_ADVANCED_PAGE,
                        IDS_ADVANCED_TITLE) {}

MpegVideoEncoderAdvancedPage::~MpegVideoEncoderAdvancedPage() {
    ReleaseInterfaces();
}

// Called on connect, on disconnect and from the destructor. The null tests and resets make
// repeated calls harmless.
void MpegVideoEncoderAdvancedPage::ReleaseInterfaces() {
    if (m_pMode) m_pMode->Release();
    if (m_pOptions) m_pOptions->Release();
    m_pMode = nullptr;
    m_pOptions = nullptr;
}

// Drops any earlier filter, then needs both interfaces. The mode and options fetched here are the
// copies that Fill shows, Read changes and OnApplyChanges sends back.
HRESULT MpegVideoEncoderAdvancedPage::OnConnect(IUnknown* pUnknown) {
    if (!pUnknown) return E_POINTER;
    ReleaseInterfaces();
    if (FAILED(
            pUnknown->QueryInterface(IID_IEncoderCodingMode, reinterpret_cast<void**>(&m_pMode))) ||
        FAILED(pUnknown->QueryInterface(IID_IEncoderStreamOptions,
                                        reinterpret_cast<void**>(&m_pOptions))) ||
        !m_pMode || !m_pOptions) {
        // The first query may have succeeded when the second fails, so the reference already held
        // is given back.
        ReleaseInterfaces();
        return E_NOINTERFACE;
    }
    m_pMode->GetCodingMode(&m_mode);
    m_pOptions->GetStreamOptions(&m_options);
    m_active = 0;
    return S_OK;
}

HRESULT MpegVideoEncoderAdvancedPage::OnDisconnect() {
    ReleaseInterfaces();
    return S_OK;
}

HRESULT MpegVideoEncoderAdvancedPage::OnActivate() {
    m_active = 1;
    return S_OK;
}

// The boxes are read while the window still exists, so edits not yet applied survive in the
// members and show again at the next Fill.
HRESULT MpegVideoEncoderAdvancedPage::OnDeactivate() {
    m_active = 0;
    if (m_hwnd) Read(m_hwnd);
    return S_OK;
}

HRESULT MpegVideoEncoderAdvancedPage::OnApplyChanges() {
    if (m_hwnd) Read(m_hwnd);
    if (!m_pMode || !m_pOptions) return E_POINTER;
    // The filter refuses values out of range; the page keeps them for the user to mend.
    const HRESULT hr = m_pMode->SetCodingMode(m_mode);
    // A refused mode ends the apply here, before the stream options are sent.
    if (FAILED(hr)) return hr;
    return m_pOptions->SetStreamOptions(&m_options);
}

void MpegVideoEncoderAdvancedPage::Fill(HWND dialog) {
    fill_list(dialog, IDC_ADV_CODING_MODE, MODE_ENTRIES, m_mode);
    fill_list(dialog, IDC_ADV_FIELD_ORDER, FIELD_ORDER_ENTRIES,
              m_options.field_order + FROM_INPUT_OFFSET);
    fill_list(dialog, IDC_ADV_PULLDOWN, PULLDOWN_ENTRIES, m_options.pulldown + FROM_INPUT_OFFSET);
    fill_list(dialog, IDC_ADV_RATE_CONTROL, RATE_CONTROL_ENTRIES, m_options.rate_control);
    set_number(dialog, IDC_ADV_MAX_BIT_RATE, m_options.max_bit_rate);
    set_number(dialog, IDC_ADV_THREADS, m_options.threads);
    set_number(dialog, IDC_ADV_BLANK_ROWS, m_options.blank_bottom_rows);
}

void MpegVideoEncoderAdvancedPage::Read(HWND dialog) {
    // A list without selection keeps its value.
    const int mode = selection_of(dialog, IDC_ADV_CODING_MODE);
    if (mode >= 0) m_mode = mode;
    const int field = selection_of(dialog, IDC_ADV_FIELD_ORDER);
    if (field >= 0) m_options.field_order = field - FROM_INPUT_OFFSET;
    const int pulldown = selection_of(dialog, IDC_ADV_PULLDOWN);
    if (pulldown >= 0) m_options.pulldown = pulldown - FROM_INPUT_OFFSET;
    const int rate = selection_of(dialog, IDC_ADV_RATE_CONTROL);
    if (rate >= 0) m_options.rate_control = rate;
    // An empty or invalid box becomes 0 for the bit rate and the threads but -1 for the blank
    // rows.
    m_options.max_bit_rate = number_of(dialog, IDC_ADV_MAX_BIT_RATE, 0);
    m_options.threads = number_of(dialog, IDC_ADV_THREADS, 0);
    m_options.blank_bottom_rows = number_of(dialog, IDC_ADV_BLANK_ROWS, -1);
}

INT_PTR MpegVideoEncoderAdvancedPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam,
                                                       LPARAM lParam) {
    switch (uMsg) {
        case WM_INITDIALOG:
            Fill(hwnd);
            return 1;
        case WM_COMMAND:
            // Filling the boxes can itself raise WM_COMMAND; without this test a page just opened
            // would already count as changed.
            if (m_active) SetDirty();
            return 1;
        default:
            return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
    }
}
