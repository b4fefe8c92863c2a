// Pin and media type enumerators: positions over GetPin and GetMediaType, invalidated when the
// filter's pins or the pin's types change.
#include "platform/dshow/enumerators.h"

#include <new>

#include "platform/dshow/base_filter.h"
#include "platform/dshow/base_pin.h"

// Walks a filter's pins and a pin's media types by index, asking the owner for one item at a time
// instead of keeping a list. Both enumerators hold a reference to their owner and remember its
// version number from construction or the last Reset. Next, Skip and Clone first compare that
// number with the owner's current one and fail with VFW_E_ENUM_OUT_OF_SYNC if it moved, since an
// index into a changed list could repeat or miss items. Reset takes the new version and starts
// again at zero.
CEnumPins::CEnumPins(CBaseFilter* pFilter, int position)
    : m_pFilter(pFilter), m_Position(position), m_Version(pFilter->GetPinVersion()) {
    m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() {
    m_pFilter->Release();
}

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumPins)) {
        *ppv = static_cast<IEnumPins*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CEnumPins::Release() {
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

bool CEnumPins::AreWeOutOfSync() const {
    return m_pFilter->GetPinVersion() != m_Version;
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
    if (!ppPins) return E_POINTER;
    // Without pcFetched the caller couldn't tell how many entries a short result filled; for a
    // single item S_OK or S_FALSE says it.
    if (cPins > 1 && !pcFetched) return E_INVALIDARG;
    // Cleared before the version check, so an out-of-sync failure also reports zero items.
    if (pcFetched) *pcFetched = 0;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    while (fetched < cPins && m_Position < m_pFilter->GetPinCount()) {
        CBasePin* pin = m_pFilter->GetPin(m_Position++);
        if (!pin) break;
        ppPins[fetched] = pin;
        // The caller owns this reference and must release each pin it receives.
        pin->AddRef();
        fetched++;
    }
    if (pcFetched) *pcFetched = fetched;
    // With three pins and the position at 2, Next(2) stores one pin, sets the count to 1 and
    // returns S_FALSE. That pin still has to be released.
    return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    const int left = m_pFilter->GetPinCount() - m_Position;
    // All or nothing: with three pins and the position at 1, two are left, so Skip(3) returns
    // S_FALSE and the position stays at 1.
    if (static_cast<LONG>(cPins) > left) return S_FALSE;
    m_Position += static_cast<int>(cPins);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    // Taking the current version is what makes an out-of-sync enumerator usable again.
    m_Version = m_pFilter->GetPinVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    // The constructor reads the filter's version afresh; the check above ensures that the copied
    // position belongs to the same pin list.
    auto* clone = new (std::nothrow) CEnumPins(m_pFilter, m_Position);
    *ppEnum = clone;
    return clone ? S_OK : E_OUTOFMEMORY;
}

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, int position)
    : m_pPin(pPin), m_Position(position), m_Version(pPin->GetMediaTypeVersion()) {
    // Forwarded to the filter by the pin, so an open enumerator keeps the whole filter alive.
    m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() {
    m_pPin->Release();
}

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumMediaTypes)) {
        *ppv = static_cast<IEnumMediaTypes*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

bool CEnumMediaTypes::AreWeOutOfSync() const {
    return m_pPin->GetMediaTypeVersion() != m_Version;
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                   ULONG* pcFetched) {
    if (!ppMediaTypes) return E_POINTER;
    if (cMediaTypes > 1 && !pcFetched) return E_INVALIDARG;
    if (pcFetched) *pcFetched = 0;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    while (fetched < cMediaTypes) {
        CMediaType mt;
        // The pin gives no count of its types, so the end is found by asking. VFW_S_NO_MORE_ITEMS
        // and errors both stop the loop, and the caller sees only a short count.
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) break;
        m_Position++;
        // The local mt dies with this pass, so the caller gets an allocated copy and frees it with
        // DeleteMediaType, as CBasePin::TryMediaTypes does.
        AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
        if (!copy) break;
        ppMediaTypes[fetched++] = copy;
    }
    if (pcFetched) *pcFetched = fetched;
    return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    while (cMediaTypes > 0) {
        CMediaType mt;
        // Unlike CEnumPins::Skip, a skip that runs out keeps the steps already made: with two
        // types from position 0, Skip(3) returns S_FALSE and leaves the position at 2.
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) return S_FALSE;
        m_Position++;
        cMediaTypes--;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    // Needed after IncrementTypeVersion; the position alone wouldn't end the out-of-sync state.
    m_Version = m_pPin->GetMediaTypeVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    // The clone continues from the same position but moves on independently, with its own
    // reference to the pin.
    auto* clone = new (std::nothrow) CEnumMediaTypes(m_pPin, m_Position);
    *ppEnum = clone;
    return clone ? S_OK : E_OUTOFMEMORY;
}
