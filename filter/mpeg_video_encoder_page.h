// The encoder's property page: edits a private copy of the filter's settings in dialog 101 and
// writes the whole record back on Apply.
#pragma once
#include <windows.h>

#include "filter/qvmpegve.h"
#include "platform/dshow/base_property_page.h"

class MpegVideoEncoderPage : public CBasePropertyPage {
  public:
    // Factory template entry: a page with dialog 101 and title string 1015.
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    explicit MpegVideoEncoderPage(LPUNKNOWN pUnk);
    ~MpegVideoEncoderPage() override;

    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  private:
    void ReleaseInterfaces();

    FilterSettings m_settings = {};
    double m_encodeTime = 0.0;
    IEncoderSettings* m_pSettings = nullptr;
    IEncoderStatus* m_pStatus = nullptr;
    // Set while the page is active: changes made by filling the dialog are not the user's.
    int m_active = 0;
};
