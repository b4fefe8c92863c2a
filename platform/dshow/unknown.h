// Reference-counted, aggregatable COM object base: the non-delegating unknown and CUnknown.
#pragma once
#include <unknwn.h>
#include <windows.h>

// The object's own IUnknown when it is aggregated: the outer object holds this one, while the
// public IUnknown methods delegate to the outer object.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Counts the live objects of the module, which DllCanUnloadNow consults.
class CBaseObject {
  public:
    explicit CBaseObject(LPCWSTR pName);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    static LONG ObjectsActive() { return m_cObjects; }

  private:
    static volatile LONG m_cObjects;
    LPCWSTR m_pName;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
  public:
    // pUnk is the outer unknown when aggregated; null makes the object its own owner.
    CUnknown(LPCWSTR pName, LPUNKNOWN pUnk);
    CUnknown(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr);

    LPUNKNOWN GetOwner() const { return m_pUnknown; }

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  protected:
    volatile LONG m_cRef = 0;

  private:
    const LPUNKNOWN m_pUnknown;
};

// Hands out an interface pointer with a reference added.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// The public IUnknown of a class built on CUnknown: everything goes to the owner.
#define DECLARE_IUNKNOWN                                            \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { \
        return GetOwner()->QueryInterface(riid, ppv);               \
    }                                                               \
    STDMETHODIMP_(ULONG) AddRef() override {                        \
        return GetOwner()->AddRef();                                \
    }                                                               \
    STDMETHODIMP_(ULONG) Release() override {                       \
        return GetOwner()->Release();                               \
    }
