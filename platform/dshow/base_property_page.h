// Property page base: a dialog resource shown as an OLE property page, with its page site,
// activation, dirty state and the object it edits.
#pragma once
#include <ocidl.h>
#include <olectl.h>
#include <windows.h>

#include "platform/dshow/unknown.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
  public:
    // DialogId names the dialog template and TitleId the string table entry of the page title,
    // both in the module's resources.
    CBasePropertyPage(LPCWSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
    ~CBasePropertyPage() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Called by the derived page: the object is given, taken away, the dialog is created or
    // about to be destroyed, the user applies. Each returns S_OK in the base.
    virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
    virtual HRESULT OnDisconnect() { return S_OK; }
    virtual HRESULT OnActivate() { return S_OK; }
    virtual HRESULT OnDeactivate() { return S_OK; }
    virtual HRESULT OnApplyChanges() { return S_OK; }
    // The dialog's messages; returns non-zero for a message it handled.
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    // IPropertyPage
    STDMETHODIMP SetPageSite(LPPROPERTYPAGESITE pPageSite) override;
    STDMETHODIMP Activate(HWND hwndParent, LPCRECT prect, BOOL fModal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(LPPROPPAGEINFO pPageInfo) override;
    STDMETHODIMP SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk) override;
    STDMETHODIMP Show(UINT nCmdShow) override;
    STDMETHODIMP Move(LPCRECT prect) override;
    STDMETHODIMP IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(LPMSG) override { return E_NOTIMPL; }

  protected:
    // Marks the page changed and tells the page site, so that the frame enables its Apply.
    void SetDirty();

    LPPROPERTYPAGESITE m_pPageSite = nullptr;
    HWND m_hwnd = nullptr;  // the dialog while the page is active
    HWND m_Dlg = nullptr;   // the dialog as its WM_INITDIALOG named it
    BOOL m_bDirty = FALSE;
    int m_TitleId;
    int m_DialogId;
    BOOL m_bObjectSet = FALSE;

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
};
