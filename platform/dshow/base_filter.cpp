// Filter base: state changes passed to the connected pins, graph membership, pin lookup.
#include "platform/dshow/base_filter.h"

#include <cwchar>
#include <new>

#include "platform/dshow/base_pin.h"
#include "platform/dshow/enumerators.h"

namespace {

// A null name and a failed allocation both give null, which the filter treats as having no name.
// The copy comes from array new and has to be freed with delete[].
WCHAR* copy_name(LPCWSTR name) {
    if (!name) return nullptr;
    const size_t n = std::wcslen(name) + 1;
    WCHAR* copy = new (std::nothrow) WCHAR[n];
    if (copy) std::wmemcpy(copy, name, n);
    return copy;
}

}  // namespace

// The lock is kept by pointer and not deleted here, so its owner must keep it alive as long as the
// filter.
CBaseFilter::CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk), m_clsid(clsid), m_pLock(pLock) {}

// The result pointer is ignored: this form only forwards, and a caller has to initialise its
// HRESULT itself.
CBaseFilter::CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT*)
    : CBaseFilter(pName, pUnk, pLock, clsid) {}

// Only the name and the clock are owned. The graph and its event sink are held without a
// reference, so they are not released.
CBaseFilter::~CBaseFilter() {
    delete[] m_pName;
    if (m_pClock) m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IBaseFilter))
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaFilter))
        return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (IsEqualIID(riid, IID_IPersist)) return GetInterface(static_cast<IPersist*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
    if (!pClsID) return E_POINTER;
    *pClsID = m_clsid;
    return S_OK;
}

// The timeout is unused, because the current state is reported at once without waiting for a
// transition.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
    if (!State) return E_POINTER;
    *State = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released; otherwise setting the same clock
    // again could destroy it in between.
    if (pClock) pClock->AddRef();
    if (m_pClock) m_pClock->Release();
    m_pClock = pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pClock = m_pClock;
    // The caller receives its own reference and must release it. Having no clock is a success with
    // a null pointer.
    if (m_pClock) m_pClock->AddRef();
    return S_OK;
}

// A failing pin does not end the loop: the remaining connected pins are still made inactive, the
// first failure is returned, and the filter counts as stopped either way.
STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    if (m_State != State_Stopped) {
        for (int i = 0; i < GetPinCount(); i++) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hrPin = pin->Inactive();
                if (FAILED(hrPin) && SUCCEEDED(hr)) hr = hrPin;
            }
        }
    }
    m_State = State_Stopped;
    return hr;
}

STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Pins are activated only when coming from stopped; from running, just the state changes. A
    // failing pin ends the call with the state still stopped.
    if (m_State == State_Stopped) {
        for (int i = 0; i < GetPinCount(); i++) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Active();
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // A stopped filter passes through Pause first, so its pins are active before they are told
        // to run. Pause takes the same lock again, which therefore has to be re-enterable by its
        // owning thread.
        const HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    // Running an already running filter stores the new start time but does not call the pins
    // again.
    if (m_State != State_Running) {
        for (int i = 0; i < GetPinCount(); i++) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Run(tStart);
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumPins(this, 0);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!Id || !ppPin) return E_POINTER;
    CAutoLock lock(m_pLock);
    for (int i = 0; i < GetPinCount(); i++) {
        CBasePin* pin = GetPin(i);
        // A pin's id is its name, compared exactly and with case. Unnamed pins are skipped, and a
        // miss sets the result to null.
        if (pin && pin->Name() && std::wcscmp(pin->Name(), Id) == 0) {
            return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
        }
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    pInfo->achName[0] = L'\0';
    if (m_pName) {
        // wcsncpy writes no terminator when the name fills the limit, so the last element is set
        // explicitly and longer names are cut.
        std::wcsncpy(pInfo->achName, m_pName, MAX_FILTER_NAME - 1);
        pInfo->achName[MAX_FILTER_NAME - 1] = L'\0';
    }
    pInfo->pGraph = m_pGraph;
    // The returned graph pointer carries a reference that the caller must release; it is null
    // outside a graph.
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    CAutoLock lock(m_pLock);
    // No reference is taken, since a graph holds its filters and a counted pointer back would keep
    // both alive forever. A null graph means the filter is leaving, which clears graph and sink
    // alike.
    m_pGraph = pGraph;
    // The event sink is not counted either: it is the graph itself.
    m_pSink = nullptr;
    if (pGraph) {
        if (SUCCEEDED(
                pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&m_pSink)))) {
            // QueryInterface added a reference, which is given back at once; the pointer is then
            // valid only while the filter stays in the graph.
            m_pSink->Release();
        } else {
            m_pSink = nullptr;
        }
    }
    delete[] m_pName;
    // A failed copy merely leaves the filter unnamed; joining still succeeds.
    m_pName = copy_name(pName);
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) {
    return E_NOTIMPL;
}

HRESULT CBaseFilter::NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    IMediaEventSink* sink = m_pSink;
    if (!sink) return E_NOTIMPL;
    // Completion events name their filter when the caller gave none.
    if (EventCode == EC_COMPLETE && EventParam2 == 0) {
        // The cast selects the IBaseFilter pointer before the conversion to an integer, because
        // the receiver sees only a number and cannot adjust it.
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    }
    return sink->Notify(EventCode, EventParam1, EventParam2);
}

// Paused counts as active too, since pins are activated on leaving the stopped state.
BOOL CBaseFilter::IsActive() {
    CAutoLock lock(m_pLock);
    return m_State != State_Stopped;
}
