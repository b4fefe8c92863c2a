// The encoder's Advanced page: the coding mode and the stream options, each written back to the
// filter on Apply and used from its next start of streaming.
#pragma once
#include <windows.h>

#include "filter/qvmpegve.h"
#include "platform/dshow/base_property_page.h"

class MpegVideoEncoderAdvancedPage : public CBasePropertyPage {
  public:
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    explicit MpegVideoEncoderAdvancedPage(LPUNKNOWN pUnk);
    ~MpegVideoEncoderAdvancedPage() override;

    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  private:
    void ReleaseInterfaces();
    void Fill(HWND dialog);
    void Read(HWND dialog);

    int32_t m_mode = QV_CODING_COMPATIBLE;
    EncoderStreamOptions m_options = {};
    IEncoderCodingMode* m_pMode = nullptr;
    IEncoderStreamOptions* m_pOptions = nullptr;
    int m_active = 0;  // set while the user has the page: filling it is no change
};
