// The encoder's property page: connection to the filter's settings interfaces and the dialog's
// messages.
#include "filter/mpeg_video_encoder_page.h"

#include <new>

#include "filter/page_dialog.h"
#include "filter/resource.h"

CUnknown* CALLBACK MpegVideoEncoderPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* page = new (std::nothrow) MpegVideoEncoderPage(pUnk);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

MpegVideoEncoderPage::MpegVideoEncoderPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(L"QV MPEG Video Encoder Property Page", pUnk, IDD_MPEG_VIDEO_ENCODER_PAGE,
                        IDS_PAGE_TITLE) {}

MpegVideoEncoderPage::~MpegVideoEncoderPage() {
    ReleaseInterfaces();
}

void MpegVideoEncoderPage::ReleaseInterfaces() {
    if (m_pSettings) m_pSettings->Release();
    if (m_pStatus) m_pStatus->Release();
    m_pSettings = nullptr;
    m_pStatus = nullptr;
}

HRESULT MpegVideoEncoderPage::OnConnect(IUnknown* pUnknown) {
    if (!pUnknown) return E_POINTER;
    // A new object replaces the one before.
    ReleaseInterfaces();
    void* settings = nullptr;
    void* status = nullptr;
    if (FAILED(pUnknown->QueryInterface(IID_IEncoderSettings, &settings))) return E_NOINTERFACE;
    if (FAILED(pUnknown->QueryInterface(IID_IEncoderStatus, &status))) {
        if (settings) static_cast<IEncoderSettings*>(settings)->Release();
        return E_NOINTERFACE;
    }
    m_pSettings = static_cast<IEncoderSettings*>(settings);
    m_pStatus = static_cast<IEncoderStatus*>(status);
    if (!m_pSettings || !m_pStatus) {
        ReleaseInterfaces();
        return E_FAIL;
    }
    m_pSettings->GetSettings(&m_settings);
    m_pStatus->GetEncodeTime(&m_encodeTime);
    m_active = 0;
    return S_OK;
}

HRESULT MpegVideoEncoderPage::OnDisconnect() {
    ReleaseInterfaces();
    return S_OK;
}

HRESULT MpegVideoEncoderPage::OnActivate() {
    m_active = 1;
    return S_OK;
}

HRESULT MpegVideoEncoderPage::OnDeactivate() {
    m_active = 0;
    if (m_hwnd) read_page_dialog(m_hwnd, m_settings);
    return S_OK;
}

HRESULT MpegVideoEncoderPage::OnApplyChanges() {
    if (m_hwnd) read_page_dialog(m_hwnd, m_settings);
    if (!m_pSettings) return E_POINTER;
    // The record goes back whole; nothing is checked here: the next start of streaming does.
    return m_pSettings->SetSettings(&m_settings);
}

INT_PTR MpegVideoEncoderPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
        case WM_INITDIALOG:
            fill_page_dialog(hwnd, m_settings, m_encodeTime);
            return 1;
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) on_preset_clicked(hwnd, LOWORD(wParam));
            // Any notification from a control counts as a change, but only while the user has
            // the page: filling the dialog notifies too.
            if (m_active) SetDirty();
            return 1;
        default:
            return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
    }
}
