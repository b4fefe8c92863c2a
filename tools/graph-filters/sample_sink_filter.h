// A renderer for graphs that records every sample it receives: bytes, times and flags; or
// writes the bytes to a file.
#pragma once
#include <strmif.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/dshow/base_filter.h"
#include "platform/dshow/input_pin.h"
#include "platform/dshow/seeking_pass_through.h"

inline constexpr CLSID CLSID_QvSampleSink = {
    0x9a0f2d47, 0x1e83, 0x4b6a, {0xa5, 0x0c, 0x3d, 0x77, 0x12, 0xe9, 0x4b, 0x28}};

// Calls that came down the stream besides samples.
struct StreamControls {
    int begin_flush = 0;
    int end_flush = 0;
    int new_segment = 0;
    REFERENCE_TIME segment_start = 0, segment_stop = 0;
    double segment_rate = 0;
};

struct ReceivedSample {
    std::vector<uint8_t> bytes;
    HRESULT time_result = S_OK;  // GetTime's result
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool sync_point = false;
    bool preroll = false;
    bool discontinuity = false;
};

class SampleSinkFilter;

class SampleSinkPin : public CBaseInputPin {
  public:
    SampleSinkPin(SampleSinkFilter* filter, CCritSec* lock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
    // The allocator offered upstream: the one set on the filter, else the platform's.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  private:
    SampleSinkFilter* m_sink;
};

class SampleSinkFilter : public CBaseFilter, public IAMFilterMiscFlags {
  public:
    // accepted: the only subtype accepted (GUID_NULL accepts any); file: where the bytes go
    // instead of being kept (may be null).
    explicit SampleSinkFilter(const GUID& accepted = GUID_NULL, std::FILE* file = nullptr);
    ~SampleSinkFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Marks the sink as a renderer: the graph waits for its completion notice.
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

    // Samples and stream end so far; copies taken under the lock.
    std::vector<ReceivedSample> Samples();
    std::vector<uint8_t> Stream();  // all bytes in order
    int64_t BytesWritten();
    bool EndOfStreamSeen();
    // Waits for the end of the stream; false on timeout.
    bool WaitForEndOfStream(DWORD milliseconds);
    const GUID& Accepted() const { return m_accepted; }
    bool WriteFailed();
    // The allocator the upstream pin chose, as it stands.
    ALLOCATOR_PROPERTIES AllocatorProperties();
    StreamControls Controls();
    // Offers this allocator to the upstream pin at the next connection (counted).
    void OfferAllocator(IMemAllocator* allocator);
    // Forgets what was recorded, for another run of the graph.
    void Clear();

  private:
    friend class SampleSinkPin;
    void Record(IMediaSample* sample);
    void SignalEndOfStream();

    CCritSec m_lock;
    CCritSec m_dataLock;
    GUID m_accepted;
    std::FILE* m_file;
    bool m_writeFailed = false;
    int64_t m_bytesWritten = 0;
    std::vector<ReceivedSample> m_samples;
    StreamControls m_controls;
    IMemAllocator* m_offered = nullptr;
    bool m_eos = false;
    HANDLE m_eosEvent;
    SampleSinkPin m_pin;
    // As a renderer, the graph's seeking reaches the stream through the sink.
    CSeekingPassThru m_seeking;
};
