// Pin base: connection with media type agreement, direction, identity, type enumeration and
// the quality sink.
#pragma once
#include <strmif.h>
#include <windows.h>

#include "platform/dshow/base_filter.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/unknown.h"

// Gives a filter's pins their connection state and the hooks through which a derived pin takes
// part in connecting. A derived class must supply CheckMediaType and the two flush methods; the
// other hooks have defaults that accept or do nothing, except GetMediaType, which offers no types.
// Connection state is guarded by the lock passed to the constructor, and whether the pin may
// connect or disconnect depends on the owning filter being stopped. The filter must outlive the
// pin, which keeps a plain pointer to it and forwards its reference counts there.
class CBasePin : public CUnknown, public IPin, public IQualityControl {
  public:
    CBasePin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
             LPCWSTR pName, PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // A pin lives as long as its filter: its references go to the filter.
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPin
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override = 0;
    STDMETHODIMP EndFlush() override = 0;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* piqc) override;

    // Overridables of the connection process.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    // Stores the type in m_mt. An override should call it, or ConnectionMediaType will report an
    // outdated type.
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    virtual HRESULT CheckConnect(IPin* pPin);
    // Undoes what CheckConnect, SetMediaType or CompleteConnect set up. It may run several times
    // during one Connect, once for each failed candidate.
    virtual HRESULT BreakConnect();
    // Last step on either side; a failure here cancels the connection.
    virtual HRESULT CompleteConnect(IPin* pReceivePin);
    // The preferred types by position: S_OK, VFW_S_NO_MORE_ITEMS past the end.
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
    virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
    // Call it when the list behind GetMediaType changes: enumerators already handed out then
    // report being out of sync until they are reset.
    void IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }

    // State changes, called by the filter for connected pins.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

    BOOL IsConnected() const { return m_Connected != nullptr; }
    // Borrowed pointer with no added reference, unlike ConnectedTo.
    IPin* GetConnected() { return m_Connected; }
    const CMediaType& CurrentMediaType() const { return m_mt; }
    LPCWSTR Name() const { return m_pName; }
    BOOL IsStopped() { return m_pFilter->IsStopped(); }

  protected:
    HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
    HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
    HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
    HRESULT DisconnectInternal();

    WCHAR* m_pName = nullptr;
    // Counted reference to the peer; null means not connected.
    IPin* m_Connected = nullptr;
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    bool m_bRunTimeError = false;
    // Not counted: the pin's own references are the filter's, so a counted pointer would keep the
    // filter alive for ever.
    CBaseFilter* m_pFilter;
    IQualityControl* m_pQSink = nullptr;
    volatile LONG m_TypeVersion = 1;
    // Not cleared on disconnect, so it is meaningful only while m_Connected is set.
    CMediaType m_mt;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    double m_dRate = 1.0;
};
