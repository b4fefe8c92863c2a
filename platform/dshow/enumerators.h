// Enumerators of a filter's pins and of a pin's preferred media types.
#pragma once
#include <evcode.h>
#include <strmif.h>
#include <vfwmsgs.h>
#include <windows.h>

// Declares two COM enumerators of the same shape, one handing out a filter's pins and the other a
// pin's media types. Each is built on its owner with a starting position and keeps its own
// reference count, position and version number, so several enumerators over one owner can stand at
// different places.
class CBaseFilter;
class CBasePin;

class CEnumPins : public IEnumPins {
  public:
    CEnumPins(CBaseFilter* pFilter, int position);
    virtual ~CEnumPins();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cPins) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

  private:
    bool AreWeOutOfSync() const;

    // The count starts at one, so whoever creates the enumerator already holds a reference.
    volatile LONG m_cRef = 1;
    CBaseFilter* m_pFilter;  // counted: the enumerator keeps its filter alive
    int m_Position;
    LONG m_Version;
};

class CEnumMediaTypes : public IEnumMediaTypes {
  public:
    CEnumMediaTypes(CBasePin* pPin, int position);
    virtual ~CEnumMediaTypes();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cMediaTypes) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

  private:
    bool AreWeOutOfSync() const;

    volatile LONG m_cRef = 1;
    CBasePin* m_pPin;  // counted
    int m_Position;
    LONG m_Version;
};
