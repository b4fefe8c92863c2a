// The recording renderer: keeps each sample's bytes, times and flags, and reports completion
// to the graph at the end of the stream.
#include "tools/graph-filters/sample_sink_filter.h"

// Ends a graph by recording what arrives and reporting completion. The pin lets the base class
// judge each call first, then hands accepted samples to the filter's Record and the end of stream
// to SignalEndOfStream. Recorded data, control counts and the end flag are guarded by m_dataLock,
// separate from the filter lock, so another thread can query them while samples arrive. A caller
// typically waits for the end of stream, reads the results, and calls Clear before another run.
SampleSinkPin::SampleSinkPin(SampleSinkFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"Sample sink pin", filter, lock, phr, L"Input"), m_sink(filter) {}

HRESULT SampleSinkPin::CheckMediaType(const CMediaType* pmt) {
    if (IsEqualGUID(m_sink->Accepted(), GUID_NULL)) return S_OK;
    return IsEqualGUID(*pmt->Subtype(), m_sink->Accepted()) ? S_OK : S_FALSE;
}

STDMETHODIMP SampleSinkPin::Receive(IMediaSample* pSample) {
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    // Any result but S_OK, including the success code S_FALSE, means the sample was not accepted
    // and must not be recorded.
    if (hr != S_OK) return hr;
    m_sink->Record(pSample);
    return S_OK;
}

STDMETHODIMP SampleSinkPin::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    // An end of stream that arrives while the pin is not streaming must not signal completion.
    if (hr != S_OK) return hr;
    m_sink->SignalEndOfStream();
    return S_OK;
}

STDMETHODIMP SampleSinkPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    if (!m_sink->m_offered) return CBaseInputPin::GetAllocator(ppAllocator);
    *ppAllocator = m_sink->m_offered;
    // The caller receives its own reference and releases it, as COM requires for returned
    // interfaces.
    m_sink->m_offered->AddRef();
    return S_OK;
}

STDMETHODIMP SampleSinkPin::BeginFlush() {
    {
        // The inner block frees the data lock before the base class runs, so the two are never
        // held together here. The call is counted whatever the base returns.
        CAutoLock lock(&m_sink->m_dataLock);
        m_sink->m_controls.begin_flush++;
    }
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP SampleSinkPin::EndFlush() {
    {
        CAutoLock lock(&m_sink->m_dataLock);
        m_sink->m_controls.end_flush++;
    }
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP SampleSinkPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    {
        CAutoLock lock(&m_sink->m_dataLock);
        // The count covers all segments, while the start, stop and rate are those of the latest
        // one.
        m_sink->m_controls.new_segment++;
        m_sink->m_controls.segment_start = tStart;
        m_sink->m_controls.segment_stop = tStop;
        m_sink->m_controls.segment_rate = dRate;
    }
    return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

SampleSinkFilter::SampleSinkFilter(const GUID& accepted, std::FILE* file)
    : CBaseFilter(L"Sample sink", nullptr, &m_lock, CLSID_QvSampleSink),
      m_accepted(accepted),
      m_file(file),
      m_eosEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_pin(this, &m_lock, nullptr),
      m_seeking(static_cast<IBaseFilter*>(this), &m_pin) {}

// The file is not closed here; it stays with whoever passed it in.
SampleSinkFilter::~SampleSinkFilter() {
    if (m_offered) m_offered->Release();
    CloseHandle(m_eosEvent);
}

void SampleSinkFilter::OfferAllocator(IMemAllocator* allocator) {
    // Taking the new reference first keeps the object alive when the same allocator is offered
    // again. Null returns the pin to the base class's allocator.
    if (allocator) allocator->AddRef();
    if (m_offered) m_offered->Release();
    m_offered = allocator;
}

STDMETHODIMP SampleSinkFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IAMFilterMiscFlags)) {
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(&m_seeking), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

void SampleSinkFilter::Record(IMediaSample* sample) {
    ReceivedSample r;
    BYTE* data = nullptr;
    const long length = sample->GetActualDataLength();
    // The bytes are copied because the buffer goes back to its allocator for reuse. An empty
    // sample is still recorded, with no bytes.
    if (SUCCEEDED(sample->GetPointer(&data)) && length > 0) r.bytes.assign(data, data + length);
    // The result is kept because start and stop mean nothing when the sample carries no times.
    r.time_result = sample->GetTime(&r.start, &r.stop);
    r.sync_point = sample->IsSyncPoint() == S_OK;
    r.preroll = sample->IsPreroll() == S_OK;
    r.discontinuity = sample->IsDiscontinuity() == S_OK;
    CAutoLock lock(&m_dataLock);
    if (m_file) {
        if (!r.bytes.empty() &&
            std::fwrite(r.bytes.data(), 1, r.bytes.size(), m_file) != r.bytes.size()) {
            m_writeFailed = true;
        }
        m_bytesWritten += static_cast<int64_t>(r.bytes.size());
        // With a file, only times and flags stay in memory, so Stream returns nothing and long
        // runs do not accumulate data.
        r.bytes.clear();
    }
    m_samples.push_back(std::move(r));
}

void SampleSinkFilter::SignalEndOfStream() {
    {
        CAutoLock lock(&m_dataLock);
        // Set before the event, so a thread woken by WaitForEndOfStream already finds
        // EndOfStreamSeen true.
        m_eos = true;
    }
    SetEvent(m_eosEvent);
    // The graph gathers EC_COMPLETE from its renderers before it reports completion; the data lock
    // is already released here.
    NotifyEvent(EC_COMPLETE, S_OK, 0);
}

std::vector<ReceivedSample> SampleSinkFilter::Samples() {
    CAutoLock lock(&m_dataLock);
    return m_samples;
}

std::vector<uint8_t> SampleSinkFilter::Stream() {
    CAutoLock lock(&m_dataLock);
    std::vector<uint8_t> all;
    // Samples of 3 and 5 bytes give one 8-byte vector with the first sample's bytes in front.
    for (const ReceivedSample& s : m_samples) all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    return all;
}

int64_t SampleSinkFilter::BytesWritten() {
    CAutoLock lock(&m_dataLock);
    return m_bytesWritten;
}

bool SampleSinkFilter::EndOfStreamSeen() {
    CAutoLock lock(&m_dataLock);
    return m_eos;
}

bool SampleSinkFilter::WriteFailed() {
    CAutoLock lock(&m_dataLock);
    return m_writeFailed;
}

bool SampleSinkFilter::WaitForEndOfStream(DWORD milliseconds) {
    // No lock is held while waiting, or Record and SignalEndOfStream would block. Zero
    // milliseconds just polls.
    return WaitForSingleObject(m_eosEvent, milliseconds) == WAIT_OBJECT_0;
}

void SampleSinkFilter::Clear() {
    CAutoLock lock(&m_dataLock);
    m_samples.clear();
    m_eos = false;
    // Flag and event are reset together under the lock. Control counts, the byte total and the
    // write failure flag carry over.
    ResetEvent(m_eosEvent);
}

ALLOCATOR_PROPERTIES SampleSinkFilter::AllocatorProperties() {
    ALLOCATOR_PROPERTIES props = {};
    IMemAllocator* allocator = nullptr;
    if (SUCCEEDED(m_pin.GetAllocator(&allocator))) {
        allocator->GetProperties(&props);
        // Gives back the reference that GetAllocator added; if that call fails, the properties
        // stay all zero.
        allocator->Release();
    }
    return props;
}

StreamControls SampleSinkFilter::Controls() {
    CAutoLock lock(&m_dataLock);
    return m_controls;
}
