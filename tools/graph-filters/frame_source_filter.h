// A push source for graphs: frames of a Y4M file or the built-in test pattern, in any of the six
// uncompressed input formats, with chosen time stamps, preroll flags and sample lengths.
#pragma once
#include <strmif.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dshow/base_filter.h"
#include "platform/dshow/output_pin.h"
#include "tools/graph-filters/frame_formats.h"

// Class id of the source (not registered: programs create it directly).
inline constexpr CLSID CLSID_QvFrameSource = {
    0x3c1b1e0d, 0x51a2, 0x4c0e, {0x9f, 0x3a, 0x6e, 0x21, 0x7d, 0x40, 0x58, 0x11}};

struct SampleStamp {
    bool timed = true;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
};

struct FrameSourceConfig {
    FrameFormat format = FrameFormat::I420;
    int width = 0;
    int height = 0;
    bool info2 = false;         // VIDEOINFOHEADER2 instead of VIDEOINFOHEADER
    DWORD interlace_flags = 0;  // a VIDEOINFOHEADER2's dwInterlaceFlags
    int64_t avg_time_per_frame = 333667;
    int frame_count = 0;
    // Fills frame k (I420, rounded-up half-size chroma); false ends the stream early.
    std::function<bool(int k, std::vector<uint8_t>* i420)> frame;
    // Time stamps of sample k; none given: k x avg_time_per_frame.
    std::function<SampleStamp(int k)> stamp;
    std::function<bool(int k)> preroll;
    // Length of sample k's data; none given: the whole frame.
    std::function<long(int k)> length;
    // Type-specific flags of sample k (AM_SAMPLE2_PROPERTIES::dwTypeSpecificFlags, such as
    // a frame's field order); none given: the allocator's sample as it comes.
    std::function<DWORD(int k)> type_flags;
    // A media type to attach to sample k (a dynamic type change); none: no type attached.
    std::function<bool(int k, CMediaType* mt)> type_change;
};

class FrameSourceFilter;

// What reached the source's seeking interface.
struct SeekingCalls {
    int get_duration = 0;
    int get_current_position = 0;
    int get_capabilities = 0;
    int set_positions = 0;
    LONGLONG current = -1;  // the last SetPositions' values
    LONGLONG stop = -1;
};

// The source's IMediaSeeking: its duration, its position, and records of what was asked.
class FrameSourceSeeking : public IMediaSeeking {
  public:
    FrameSourceSeeking(IUnknown* owner, FrameSourceFilter* source)
        : m_owner(owner), m_source(source) {}
    virtual ~FrameSourceSeeking() = default;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return m_owner->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }
    STDMETHODIMP GetCapabilities(DWORD* p) override;
    STDMETHODIMP CheckCapabilities(DWORD* p) override;
    STDMETHODIMP IsFormatSupported(const GUID* f) override;
    STDMETHODIMP QueryPreferredFormat(GUID* f) override;
    STDMETHODIMP GetTimeFormat(GUID* f) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* f) override;
    STDMETHODIMP SetTimeFormat(const GUID* f) override;
    STDMETHODIMP GetDuration(LONGLONG* d) override;
    STDMETHODIMP GetStopPosition(LONGLONG* p) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* p) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop,
                              DWORD stop_flags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override { return rate == 1.0 ? S_OK : E_INVALIDARG; }
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

    SeekingCalls Calls() const { return m_calls; }

  private:
    LONGLONG Duration() const;
    IUnknown* m_owner;
    FrameSourceFilter* m_source;
    SeekingCalls m_calls;
};

class FrameSourcePin : public CBaseOutputPin {
  public:
    FrameSourcePin(FrameSourceFilter* filter, CCritSec* lock, HRESULT* phr);
    ~FrameSourcePin() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    STDMETHODIMP Notify(IBaseFilter*, Quality) override { return S_OK; }

    // Deliver's results, for tests: the first failure code seen, S_OK if none.
    HRESULT LastDeliveryResult() const { return m_lastResult; }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    SeekingCalls Seeking() const { return m_seeking.Calls(); }
    int SamplesDelivered() const { return m_delivered; }

  private:
    static DWORD WINAPI ThreadProc(void* self);
    void Push();

    FrameSourceFilter* m_source;
    HANDLE m_thread = nullptr;
    volatile LONG m_stop = 0;
    HRESULT m_lastResult = S_OK;
    int m_delivered = 0;
    FrameSourceSeeking m_seeking;
};

class FrameSourceFilter : public CBaseFilter {
  public:
    explicit FrameSourceFilter(const FrameSourceConfig& config);
    ~FrameSourceFilter() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

    const FrameSourceConfig& Config() const { return m_config; }
    FrameSourcePin* Pin() { return &m_pin; }

  private:
    CCritSec m_lock;
    FrameSourceConfig m_config;
    FrameSourcePin m_pin;
};

// The scene cut of the graph's test pattern: halfway through dshow-encode's default 150 frames.
inline constexpr int PATTERN_CUT_FRAME = 75;

// Frame providers: the built-in test pattern, and the frames of a Y4M file (false when the file
// cannot be opened or is not 4:2:0; width, height and rate come from its header).
std::function<bool(int, std::vector<uint8_t>*)> test_pattern_frames(int width, int height);
bool y4m_frames(const char* path, FrameSourceConfig* config, std::string* error);
