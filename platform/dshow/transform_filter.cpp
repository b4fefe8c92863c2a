// Transform filter base: pins, state changes, and the receive-transform-deliver path.
#include "platform/dshow/transform_filter.h"

#include <uuids.h>

#include <cwchar>
#include <new>

namespace {

// Runs a transform with one input and one output: a sample enters CTransformInputPin::Receive,
// passes the base pin's checks, gets an output buffer with matching stamps, goes through Transform
// and leaves through the output pin. Connection, type and buffer-size questions put to the pins
// are handed on to the filter. End of stream, flushes and new segments go downstream, while
// quality messages go upstream. Two locks divide the work: m_csFilter covers state changes and
// flushes, m_csReceive covers streaming, and Stop and Pause take them in that order.
constexpr const WCHAR* INPUT_PIN_NAME = L"Input";
constexpr const WCHAR* OUTPUT_PIN_NAME = L"Output";

}  // namespace

CTransformFilter::CTransformFilter(LPCWSTR pName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
    delete m_pInput;
    delete m_pOutput;
}

CBasePin* CTransformFilter::GetPin(int n) {
    // Both pins come into being together on first use.
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = new (std::nothrow)
            CTransformInputPin(L"Transform input pin", this, &hr, INPUT_PIN_NAME);
        if (!m_pInput) return nullptr;
        m_pOutput = new (std::nothrow)
            CTransformOutputPin(L"Transform output pin", this, &hr, OUTPUT_PIN_NAME);
        if (!m_pOutput) {
            // The input pin goes too, so a non-null m_pInput implies a non-null m_pOutput. Stop
            // and Pause rely on this when they test only m_pInput.
            delete m_pInput;
            m_pInput = nullptr;
            return nullptr;
        }
    }
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return nullptr;
}

// The pin names serve as ids and must match exactly, case included. An unknown id sets *ppPin to
// null; a found pin carries a reference the caller must release.
STDMETHODIMP CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!Id || !ppPin) return E_POINTER;
    CBasePin* pin = nullptr;
    if (std::wcscmp(Id, INPUT_PIN_NAME) == 0)
        pin = GetPin(0);
    else if (std::wcscmp(Id, OUTPUT_PIN_NAME) == 0)
        pin = GetPin(1);
    *ppPin = pin;
    if (!pin) return VFW_E_NOT_FOUND;
    pin->AddRef();
    return S_OK;
}

STDMETHODIMP CTransformFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped) return S_OK;
    if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
        return S_OK;
    }
    // The input stops first, so that no new sample starts while the streaming work drains.
    m_pInput->Inactive();
    // The input pin holds this lock throughout Receive, so taking it waits for a sample in
    // progress, and StopStreaming does not run beside that sample's Transform.
    CAutoLock lockReceive(&m_csReceive);
    m_pOutput->Inactive();
    const HRESULT hr = StopStreaming();
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
    }
    return hr;
}

STDMETHODIMP CTransformFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Paused) return S_OK;
    HRESULT hr = S_OK;
    if (!m_pInput || !m_pInput->IsConnected()) {
        // Nothing will ever arrive: tell downstream at once.
        if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
            m_pOutput->DeliverEndOfStream();
            // Kept until Stop, so pausing again from running does not send a second end of stream.
            m_bEOSDelivered = true;
        }
    } else if (!m_pOutput->IsConnected()) {
        // Samples are accepted and dropped.
    } else if (m_State == State_Stopped) {
        // Only the step from stopped to paused starts streaming; pausing from running goes on with
        // what is already started.
        CAutoLock lockReceive(&m_csReceive);
        hr = StartStreaming();
    }
    if (SUCCEEDED(hr)) {
        m_bSampleSkipped = false;
        m_bQualityChanged = false;
        hr = CBaseFilter::Pause();
    }
    return hr;
}

// Gets an output buffer and gives it the input sample's timing and flags; filling in the data is
// left to Transform. On S_OK the caller owns the reference in *ppOutSample and must release it.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample,
                                                 IMediaSample** ppOutSample) {
    *ppOutSample = nullptr;
    // Sample queries answer no with S_FALSE, which is a success code, hence the comparison with
    // S_OK here and below.
    const bool sync = pSample->IsSyncPoint() == S_OK;
    DWORD flags = 0;
    if (m_bSampleSkipped) flags |= AM_GBF_PREVFRAMESKIPPED;
    if (!sync) flags |= AM_GBF_NOTASYNCPOINT;
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = pSample->GetTime(&start, &stop) == S_OK;
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, timed ? &start : nullptr,
                                              timed ? &stop : nullptr, flags);
    if (FAILED(hr)) return hr;
    // Allocators reuse samples, so missing times are cleared with nulls; otherwise stamps from an
    // earlier use could remain.
    out->SetTime(timed ? &start : nullptr, timed ? &stop : nullptr);
    out->SetSyncPoint(sync ? TRUE : FALSE);
    // A skipped sample leaves a gap. If Transform skips the second of three, the third goes out
    // marked as a discontinuity.
    out->SetDiscontinuity((m_bSampleSkipped || pSample->IsDiscontinuity() == S_OK) ? TRUE : FALSE);
    out->SetPreroll(pSample->IsPreroll() == S_OK ? TRUE : FALSE);
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (pSample->GetMediaTime(&mediaStart, &mediaStop) == S_OK) {
        out->SetMediaTime(&mediaStart, &mediaStop);
    } else {
        out->SetMediaTime(nullptr, nullptr);
    }
    *ppOutSample = out;
    return S_OK;
}

// Expects the input pin to have checked the sample and to hold m_csReceive. With no output
// connected it returns S_OK and the sample is dropped.
HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
    if (!m_pOutput->IsConnected()) return S_OK;
    IMediaSample* pOutSample = nullptr;
    HRESULT hr = InitializeOutputSample(pSample, &pOutSample);
    if (FAILED(hr)) return hr;
    hr = Transform(pSample, pOutSample);
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(pOutSample);
        m_bSampleSkipped = false;
    } else if (hr == S_FALSE) {
        // The filter chose not to deliver this sample; the stream goes on.
        m_bSampleSkipped = true;
        if (!m_bQualityChanged) {
            // Sent once for a whole run of skips; m_bQualityChanged stays set until the next
            // Pause.
            NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
            m_bQualityChanged = true;
        }
        // Returning S_FALSE would tell the upstream pin to stop sending.
        hr = S_OK;
    }
    pOutSample->Release();
    return hr;
}

HRESULT CTransformFilter::EndOfStream() {
    HRESULT hr = S_OK;
    if (m_pOutput) hr = m_pOutput->DeliverEndOfStream();
    m_bEOSDelivered = true;
    return hr;
}

HRESULT CTransformFilter::BeginFlush() {
    return m_pOutput ? m_pOutput->DeliverBeginFlush() : S_OK;
}

HRESULT CTransformFilter::EndFlush() {
    return m_pOutput ? m_pOutput->DeliverEndFlush() : S_OK;
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    return m_pOutput ? m_pOutput->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

CTransformInputPin::CTransformInputPin(LPCWSTR pObjectName, CTransformFilter* pTransformFilter,
                                       HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mtIn) {
    HRESULT hr = m_pTransformFilter->CheckInputType(mtIn);
    if (hr != S_OK) return hr;
    // With the output already connected, the new input must still suit its type.
    if (m_pTransformFilter->m_pOutput && m_pTransformFilter->m_pOutput->IsConnected()) {
        // The new type is tried against the output type in force, so a change in mid-stream is
        // refused unless CheckTransform accepts the pair.
        hr = m_pTransformFilter->CheckTransform(mtIn,
                                                &m_pTransformFilter->m_pOutput->CurrentMediaType());
    }
    return hr;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
    const HRESULT hr = CBaseInputPin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* pSample) {
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    // Besides checking the state, this applies a type carried by the sample, so the filter learns
    // of it before Transform sees the data. S_FALSE during a flush ends the call here.
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    return m_pTransformFilter->Receive(pSample);
}

STDMETHODIMP CTransformInputPin::EndOfStream() {
    // Waiting for the receive lock keeps end of stream behind a sample still being processed.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_pTransformFilter->EndOfStream();
}

STDMETHODIMP CTransformInputPin::BeginFlush() {
    // The receive lock is not taken here: a Receive waiting downstream may hold it, and the flush
    // must get through to end that wait.
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
    const HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CTransformInputPin::EndFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
    // The order is the reverse of BeginFlush: downstream leaves the flush before this pin lets
    // samples in again.
    const HRESULT hr = m_pTransformFilter->EndFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                            double dRate) {
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

HRESULT CTransformInputPin::PassNotify(Quality& q) {
    if (m_pQSink) return m_pQSink->Notify(m_pTransformFilter, q);
    if (!m_Connected) return VFW_E_NOT_FOUND;
    IQualityControl* upstream = nullptr;
    if (FAILED(m_Connected->QueryInterface(IID_IQualityControl,
                                           reinterpret_cast<void**>(&upstream)))) {
        return VFW_E_NOT_FOUND;
    }
    const HRESULT hr = upstream->Notify(m_pTransformFilter, q);
    upstream->Release();
    return hr;
}

CTransformOutputPin::CTransformOutputPin(LPCWSTR pObjectName, CTransformFilter* pTransformFilter,
                                         HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter),
      m_seeking(static_cast<IPin*>(this), pTransformFilter->m_pInput) {}

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(&m_seeking), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
    // The output types follow from the input's: it must be connected first.
    if (!m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr)) return hr;
    // Runs last because it takes the reference to the peer's IMemInputPin; a refusal by the filter
    // then leaves nothing to release.
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mtOut) {
    if (!m_pTransformFilter->m_pInput->IsConnected()) return E_INVALIDARG;
    return m_pTransformFilter->CheckTransform(&m_pTransformFilter->m_pInput->CurrentMediaType(),
                                              mtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt) {
    const HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    // A success code that ends the enumeration: without an input type there is nothing to offer
    // yet.
    if (!m_pTransformFilter->m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

STDMETHODIMP CTransformOutputPin::Notify(IBaseFilter*, Quality q) {
    const HRESULT hr = m_pTransformFilter->AlterQuality(q);
    // S_FALSE means the filter did not handle the message, which then goes on through the input
    // pin, against the direction of the samples.
    if (hr != S_FALSE) return hr;
    return m_pTransformFilter->m_pInput->PassNotify(q);
}
