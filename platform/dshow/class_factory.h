// The module's class factory over its table of templates, and the object and lock counts that
// decide whether the module may be unloaded.
#pragma once
#include <unknwn.h>
#include <windows.h>

#include "platform/dshow/setup_data.h"
#include "platform/dshow/unknown.h"

typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
typedef void(CALLBACK* LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

// One creatable class of the module.
class CFactoryTemplate {
  public:
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
    CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// Defined by the module: its classes, in registration order.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

class CClassFactory : public IClassFactory, public CBaseObject {
  public:
    explicit CClassFactory(const CFactoryTemplate* pTemplate);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

    static BOOL IsLocked() { return m_cLocked > 0; }

  private:
    volatile LONG m_cRef = 0;
    const CFactoryTemplate* m_pTemplate;
    static volatile LONG m_cLocked;
};

// The module's handle, recorded when the module is attached to the process.
extern HINSTANCE g_hInst;
// The operating system's platform identifier, recorded at attach.
extern DWORD g_amPlatform;

// The module exports' implementations, to be called from the module's own exports.
STDAPI DllGetClassObjectFromTemplates(REFCLSID rClsID, REFIID riid, void** pv);
STDAPI DllCanUnloadNowFromCounts();
// Entry point work: records the handle and platform, runs each template's initialisation.
BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);
