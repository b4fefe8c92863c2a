// Pin base: connection with media type agreement, and the pin's identity and types.
#include "platform/dshow/base_pin.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "platform/dshow/enumerators.h"

// The name is copied, so the caller's string need not outlive the call. If the allocation fails
// the pin still works, and QueryId and QueryPinInfo report an empty name. The lock and the filter
// are borrowed, not owned.
CBasePin::CBasePin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT*,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_dir(dir), m_pLock(pLock), m_pFilter(pFilter) {
    if (pName) {
        const size_t n = std::wcslen(pName) + 1;
        m_pName = new (std::nothrow) WCHAR[n];
        if (m_pName) std::wmemcpy(m_pName, pName, n);
    }
}

CBasePin::~CBasePin() {
    delete[] m_pName;
    if (m_Connected) m_Connected->Release();
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IPin)) return GetInterface(static_cast<IPin*>(this), ppv);
    if (IsEqualIID(riid, IID_IQualityControl)) {
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin has no count of its own: references to it are counted on its filter, so holding a pin
// keeps the whole filter alive. The filter pointer must therefore be valid for as long as the pin
// is used.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

// The lock is held through the whole negotiation, including the calls into the other pin. A null
// type leaves the choice open; a partial one only narrows the candidates.
STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (!pReceivePin) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    CMediaType wanted;
    if (pmt) {
        const HRESULT hr = wanted.Set(*pmt);
        if (FAILED(hr)) return hr;
    }
    const HRESULT hr = AgreeMediaType(pReceivePin, pmt ? &wanted : nullptr);
    if (FAILED(hr)) {
        DisconnectInternal();
        return hr;
    }
    return S_OK;
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    // A fully specified type is tried alone.
    if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    // The receiving pin's preferences first, then ours.
    for (int pass = 0; pass < 2; pass++) {
        IEnumMediaTypes* pEnum = nullptr;
        HRESULT hr = E_FAIL;
        if (pass == 0) {
            hr = pReceivePin->EnumMediaTypes(&pEnum);
        } else {
            hr = EnumMediaTypes(&pEnum);
        }
        // A pin that cannot list its types does not end the search; the other pin's list is still
        // tried.
        if (FAILED(hr) || !pEnum) continue;
        hr = TryMediaTypes(pReceivePin, pmt, pEnum);
        pEnum->Release();
        if (SUCCEEDED(hr)) return S_OK;
        // Plain refusals say little, so they do not replace the result kept so far. Any other code
        // does, and one from the second pass replaces one from the first.
        if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) hrFailure = hr;
    }
    return hrFailure;
}

// Stops at the first type that connects. Otherwise it returns the last attempt's failure, or
// VFW_E_NO_ACCEPTABLE_TYPES when the list was empty or nothing matched the partial type.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
    HRESULT hrFailure = S_OK;
    for (;;) {
        AM_MEDIA_TYPE* pMediaType = nullptr;
        ULONG fetched = 0;
        if (pEnum->Next(1, &pMediaType, &fetched) != S_OK || fetched != 1) break;
        CMediaType candidate;
        const HRESULT hrCopy = candidate.Set(*pMediaType);
        // The enumerator hands over ownership of the type, so it is freed here, before any of the
        // exits below; the attempt works on the copy.
        DeleteMediaType(pMediaType);
        if (FAILED(hrCopy)) return hrCopy;
        if (pmt && !candidate.MatchesPartial(pmt)) continue;
        const HRESULT hr = AttemptConnection(pReceivePin, &candidate);
        if (SUCCEEDED(hr)) return hr;
        hrFailure = hr;
    }
    return FAILED(hrFailure) ? hrFailure : VFW_E_NO_ACCEPTABLE_TYPES;
}

// Makes one full attempt with one type and undoes it on failure, so that TryMediaTypes can go on
// with the next candidate from a clean state.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    // S_FALSE is a refusal too, so the test is against S_OK and not SUCCEEDED.
    if (hr != S_OK) {
        BreakConnect();
        return hr == E_OUTOFMEMORY ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The peer is recorded and counted before the steps below, so that SetMediaType, the peer's
    // ReceiveConnection and CompleteConnect run with it in place.
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pReceivePin);
        if (SUCCEEDED(hr)) return hr;
        // Only at this point has the peer accepted the connection, so only here must it be told to
        // drop it.
        pReceivePin->Disconnect();
    }
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// The receiving half of AttemptConnection: the same checks and the same order, but it does not
// call back to have the connector accept. The connector undoes its own side when this fails.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (!pConnector || !pmt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType offered;
    hr = offered.Set(*pmt);
    if (SUCCEEDED(hr)) {
        // Whatever the check's reason, the caller learns that the type was refused.
        hr = CheckMediaType(&offered);
        if (hr != S_OK && hr != E_OUTOFMEMORY) hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The check's S_FALSE has become a failure code above, so success here means the type was
    // accepted.
    if (SUCCEEDED(hr)) {
        m_Connected = pConnector;
        m_Connected->AddRef();
        hr = SetMediaType(&offered);
        if (SUCCEEDED(hr)) hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr)) return S_OK;
        m_Connected->Release();
        m_Connected = nullptr;
    }
    BreakConnect();
    return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

// Expects the lock to be held. BreakConnect runs while the peer is still recorded, and if it fails
// the connection stays as it was. Returns S_FALSE when there was nothing to disconnect.
HRESULT CBasePin::DisconnectInternal() {
    if (!m_Connected) return S_FALSE;
    const HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

// The caller receives a counted reference to release, or null together with VFW_E_NOT_CONNECTED.
STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
    if (!pPin) return E_POINTER;
    IPin* connected = m_Connected;
    *pPin = connected;
    if (!connected) return VFW_E_NOT_CONNECTED;
    connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        // Clearing the structure leaves no stale format pointer that a caller might free. m_mt
        // itself keeps the last type after a disconnect, which is why the connection is tested and
        // not the type.
        std::memset(pmt, 0, sizeof(*pmt));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    pInfo->pFilter = m_pFilter;
    if (m_pFilter) m_pFilter->AddRef();
    pInfo->achName[0] = L'\0';
    if (m_pName) {
        // wcsncpy does not terminate a name that fills the buffer, hence the explicit terminator;
        // longer names are cut to MAX_PIN_NAME - 1 characters. The filter reference added above is
        // the caller's to release.
        std::wcsncpy(pInfo->achName, m_pName, MAX_PIN_NAME - 1);
        pInfo->achName[MAX_PIN_NAME - 1] = L'\0';
    }
    pInfo->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
    if (!pPinDir) return E_POINTER;
    *pPinDir = m_dir;
    return S_OK;
}

// The pin's name serves as its id. The count includes the terminator, so the copy brings it along;
// the caller frees the string with CoTaskMemFree.
STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
    if (!Id) return E_POINTER;
    const size_t n = (m_pName ? std::wcslen(m_pName) : 0) + 1;
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(n * sizeof(WCHAR)));
    if (!*Id) return E_OUTOFMEMORY;
    if (m_pName) {
        std::wmemcpy(*Id, m_pName, n);
    } else {
        (*Id)[0] = L'\0';
    }
    return S_OK;
}

// Any result of the check other than S_OK, error codes included, is reported as S_FALSE.
STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    CMediaType type;
    if (FAILED(type.Set(*pmt))) return E_OUTOFMEMORY;
    const HRESULT hr = CheckMediaType(&type);
    return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumMediaTypes(this, 0);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

// By DirectShow convention E_NOTIMPL means that every input pin feeds every output pin.
STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream() {
    return S_OK;
}

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) {
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
    CAutoLock lock(m_pLock);
    m_pQSink = piqc;  // not counted, as the sink is usually the graph or the filter
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
    return m_mt.Set(*pmt);
}

// Two inputs or two outputs cannot be joined, so the peer must have the opposite direction.
HRESULT CBasePin::CheckConnect(IPin* pPin) {
    PIN_DIRECTION dir;
    const HRESULT hr = pPin->QueryDirection(&dir);
    if (FAILED(hr)) return hr;
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

// An override must cope with being called when no peer is recorded: failed attempts call it too,
// even those refused by CheckConnect or CheckMediaType before anything was set up.
HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) {
    return S_OK;
}

// The base offers no types of its own. VFW_S_NO_MORE_ITEMS is a success code, so callers must
// compare with S_OK to know that they got a type.
HRESULT CBasePin::GetMediaType(int iPosition, CMediaType*) {
    return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}
