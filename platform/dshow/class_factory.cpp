// The module's class factory, its counts and its entry point.
#include "platform/dshow/class_factory.h"

#include <new>

// Hands out class factories for the entries of g_Templates and answers whether the module may be
// unloaded. A class request finds the matching template and wraps it in a CClassFactory, whose
// CreateInstance calls the template's creation function and queries the new object for the wanted
// interface. Attaching to the process must come first, as it records g_hInst and runs the
// templates' init routines. The static lock count and the count of active objects together decide
// the unload answer.
HINSTANCE g_hInst = nullptr;
DWORD g_amPlatform = 0;
volatile LONG CClassFactory::m_cLocked = 0;

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CBaseObject(L"Class factory"), m_pTemplate(pTemplate) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CClassFactory::Release() {
    const LONG count = InterlockedDecrement(&m_cRef);
    // The count is kept in a local because the members are gone once the object deletes itself.
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregating caller may only ask for the inner object's own IUnknown.
    if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    CUnknown* object = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    // A creation function may return null without setting hr; that is reported as E_OUTOFMEMORY,
    // so no caller sees success with a null pointer.
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        // No reference has been taken yet, so the object is deleted directly instead of released.
        delete object;
        return hr;
    }
    // Hold a reference across the query so a failed query frees the object.
    object->NonDelegatingAddRef();
    // The non-delegating query reaches the object itself; with an outer object, the ordinary
    // QueryInterface would be answered by the outer one.
    hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
    if (fLock) {
        InterlockedIncrement(&m_cLocked);
    } else {
        InterlockedDecrement(&m_cLocked);
    }
    return S_OK;
}

STDAPI DllGetClassObjectFromTemplates(REFCLSID rClsID, REFIID riid, void** pv) {
    if (!pv) return E_POINTER;
    *pv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    for (int i = 0; i < g_cTemplates; i++) {
        const CFactoryTemplate* pT = &g_Templates[i];
        // The first entry with the class identifier wins, so a later duplicate is never reached.
        if (!pT->IsClassID(rClsID)) continue;
        CClassFactory* factory = new (std::nothrow) CClassFactory(pT);
        if (!factory) return E_OUTOFMEMORY;
        // The factory starts with a count of zero; this is the caller's reference, and releasing
        // it deletes the factory.
        factory->AddRef();
        *pv = static_cast<IClassFactory*>(factory);
        return NOERROR;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNowFromCounts() {
    return (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() > 0) ? S_FALSE : S_OK;
}

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID) {
    switch (ulReason) {
        case DLL_PROCESS_ATTACH: {
            DisableThreadLibraryCalls(hInstance);
            // Set before the init routines run, so they can already load resources through it.
            g_hInst = hInstance;
            OSVERSIONINFOW version = {};
            version.dwOSVersionInfoSize = sizeof(version);
            // If the query fails, g_amPlatform keeps its initial 0.
            if (GetVersionExW(&version)) g_amPlatform = version.dwPlatformId;
            for (int i = 0; i < g_cTemplates; i++) {
                // The init routine is optional; a null entry is skipped at attach and detach.
                if (g_Templates[i].m_lpfnInit)
                    g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
            }
            break;
        }
        case DLL_PROCESS_DETACH:
            // Runs in table order again, not in reverse, so a routine can't count on later entries
            // still being initialised.
            for (int i = 0; i < g_cTemplates; i++) {
                if (g_Templates[i].m_lpfnInit)
                    g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
            }
            break;
        default:
            break;
    }
    return TRUE;
}
