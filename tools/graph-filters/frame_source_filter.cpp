// The push source: a thread that fills delivery buffers from the frame provider while the pin
// is active, then signals the end of the stream.
#include "tools/graph-filters/frame_source_filter.h"

#include <dvdmedia.h>
#include <uuids.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tools/engine-encode/test_pattern.h"
#include "tools/engine-encode/y4m.h"
#include "tools/graph-filters/flagged_sample.h"

// Pushes frames from a configured provider downstream on a thread that lives from Active to
// Inactive. The filter owns the configuration and the pin; the pin proposes one media type from
// it, sizes the buffers, and in Push converts, stamps and delivers each frame. The seeking object
// is a member of the pin and passes its reference counting to it, so it never outlives the pin. It
// answers from the configuration and the count of delivered samples, and records the positions
// asked for without moving the stream.
FrameSourcePin::FrameSourcePin(FrameSourceFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"Frame source pin", filter, lock, phr, L"Output"),
      m_source(filter),
      m_seeking(static_cast<IPin*>(this), filter) {}

STDMETHODIMP FrameSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The base class is asked only for the other interfaces; this one is served by the member
    // object.
    if (IsEqualIID(riid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(&m_seeking), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

constexpr DWORD SOURCE_SEEKING_CAPABILITIES =
    AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetCurrentPos |
    AM_SEEKING_CanGetStopPos;

LONGLONG FrameSourceSeeking::Duration() const {
    const FrameSourceConfig& c = m_source->Config();
    // In 100 ns units; the 64-bit frame time widens the product. 150 frames of 333667 give
    // 50050050, about 5.005 seconds.
    return c.frame_count * c.avg_time_per_frame;
}

STDMETHODIMP FrameSourceSeeking::GetCapabilities(DWORD* p) {
    if (!p) return E_POINTER;
    m_calls.get_capabilities++;
    *p = SOURCE_SEEKING_CAPABILITIES;
    return S_OK;
}

STDMETHODIMP FrameSourceSeeking::CheckCapabilities(DWORD* p) {
    if (!p) return E_POINTER;
    const DWORD asked = *p;
    *p &= SOURCE_SEEKING_CAPABILITIES;
    // S_OK when every asked bit is supported, S_FALSE when some are, E_FAIL when none is. Asking
    // for nothing leaves 0 equal to 0 and gives S_OK.
    return *p == asked ? S_OK : (*p ? S_FALSE : E_FAIL);
}

STDMETHODIMP FrameSourceSeeking::IsFormatSupported(const GUID* f) {
    if (!f) return E_POINTER;
    return IsEqualGUID(*f, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

STDMETHODIMP FrameSourceSeeking::QueryPreferredFormat(GUID* f) {
    return GetTimeFormat(f);
}

STDMETHODIMP FrameSourceSeeking::GetTimeFormat(GUID* f) {
    if (!f) return E_POINTER;
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP FrameSourceSeeking::IsUsingTimeFormat(const GUID* f) {
    // Media time is the one format there is, so being supported and being in use are the same
    // question.
    return IsFormatSupported(f);
}

STDMETHODIMP FrameSourceSeeking::SetTimeFormat(const GUID* f) {
    if (!f) return E_POINTER;
    return IsEqualGUID(*f, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP FrameSourceSeeking::GetDuration(LONGLONG* d) {
    if (!d) return E_POINTER;
    m_calls.get_duration++;
    *d = Duration();
    return S_OK;
}

// A negative recorded stop means that SetPositions has not set one, and the end of the stream is
// reported instead.
STDMETHODIMP FrameSourceSeeking::GetStopPosition(LONGLONG* p) {
    if (!p) return E_POINTER;
    *p = m_calls.stop >= 0 ? m_calls.stop : Duration();
    return S_OK;
}

// Counts delivered samples at the nominal frame time, whatever stamps the configuration gives
// them: after 30 samples of 333667 the position is 10010010. Active sets the count back to 0.
STDMETHODIMP FrameSourceSeeking::GetCurrentPosition(LONGLONG* p) {
    if (!p) return E_POINTER;
    m_calls.get_current_position++;
    *p = m_source->Pin()->SamplesDelivered() * m_source->Config().avg_time_per_frame;
    return S_OK;
}

STDMETHODIMP FrameSourceSeeking::SetPositions(LONGLONG* current, DWORD current_flags,
                                              LONGLONG* stop, DWORD stop_flags) {
    m_calls.set_positions++;
    // Flags without positioning bits mean "leave this position alone", so the earlier record
    // stays.
    if (current && (current_flags & AM_SEEKING_PositioningBitsMask)) m_calls.current = *current;
    if (stop && (stop_flags & AM_SEEKING_PositioningBitsMask)) m_calls.stop = *stop;
    return S_OK;
}

// Either pointer may be null. Asking for the current position here also adds to the
// get_current_position count.
STDMETHODIMP FrameSourceSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
    if (current) GetCurrentPosition(current);
    if (stop) GetStopPosition(stop);
    return S_OK;
}

STDMETHODIMP FrameSourceSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (earliest) *earliest = 0;
    if (latest) *latest = Duration();
    return S_OK;
}

STDMETHODIMP FrameSourceSeeking::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    *rate = 1.0;
    return S_OK;
}

STDMETHODIMP FrameSourceSeeking::GetPreroll(LONGLONG* preroll) {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
}

// Covers a pin destroyed while its thread still runs. The thread uses the pin's members, so it
// must have ended before they go.
FrameSourcePin::~FrameSourcePin() {
    if (m_thread) {
        InterlockedExchange(&m_stop, 1);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
}

// Offers exactly one type, at position 0. The answer for later positions is a success code, so
// callers must compare with S_OK and not just test for failure.
HRESULT FrameSourcePin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    const FrameSourceConfig& c = m_source->Config();
    const HRESULT hr =
        frame_format_media_type(c.format, c.width, c.height, c.info2, c.avg_time_per_frame, pmt);
    // The cast is valid only with info2 set, when the format block is a VIDEOINFOHEADER2.
    if (SUCCEEDED(hr) && c.info2)
        reinterpret_cast<VIDEOINFOHEADER2*>(pmt->Format())->dwInterlaceFlags = c.interlace_flags;
    return hr;
}

// Accepts only the type the pin itself proposes, because Push converts into that one format.
HRESULT FrameSourcePin::CheckMediaType(const CMediaType* pmt) {
    CMediaType own;
    if (FAILED(GetMediaType(0, &own))) return E_FAIL;
    return *pmt == own ? S_OK : S_FALSE;
}

HRESULT FrameSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
    const FrameSourceConfig& c = m_source->Config();
    long bytes = static_cast<long>(frame_format_bytes(c.format, c.width, c.height));
    // The requests are only ever raised, so larger wishes already in pprop are kept.
    if (pprop->cBuffers < 2) pprop->cBuffers = 2;
    if (pprop->cbBuffer < bytes) pprop->cbBuffer = bytes;
    ALLOCATOR_PROPERTIES actual = {};
    const HRESULT hr = pAlloc->SetProperties(pprop, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may grant less than was asked; a buffer that cannot hold a whole frame ends the
    // negotiation.
    return actual.cbBuffer < bytes ? E_FAIL : S_OK;
}

HRESULT FrameSourcePin::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    // The stop flag and the results are reset before the thread exists, since it reads the flag
    // and writes the results from its first moment.
    InterlockedExchange(&m_stop, 0);
    m_lastResult = S_OK;
    m_delivered = 0;
    m_thread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
    return m_thread ? S_OK : E_FAIL;
}

// The order matters: the flag is raised first so that the woken thread leaves its loop and sends
// no end of stream, and the wait comes last, since a thread blocked on a buffer could not finish
// before the base call.
HRESULT FrameSourcePin::Inactive() {
    InterlockedExchange(&m_stop, 1);
    // Decommitting first wakes a thread waiting for a buffer.
    const HRESULT hr = CBaseOutputPin::Inactive();
    if (m_thread) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        // Keeps a second call, or the destructor, from waiting on a closed handle.
        m_thread = nullptr;
    }
    return hr;
}

DWORD WINAPI FrameSourcePin::ThreadProc(void* self) {
    // COM is initialised per thread, and the downstream filters are called on this one.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    static_cast<FrameSourcePin*>(self)->Push();
    CoUninitialize();
    return 0;
}

void FrameSourcePin::Push() {
    const FrameSourceConfig& c = m_source->Config();
    std::vector<uint8_t> i420, frame;
    for (int k = 0; k < c.frame_count && !m_stop; k++) {
        // A missing provider or a false answer ends the stream early but in order: the end of
        // stream is still sent below.
        if (!c.frame || !c.frame(k, &i420)) break;
        convert_i420_frame(i420, c.width, c.height, c.format, &frame);
        IMediaSample* sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            m_lastResult = hr;
            // Returns without an end of stream, unlike the breaks in this loop; a decommitted
            // allocator while stopping comes this way.
            return;
        }
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        long length = static_cast<long>(frame.size());
        if (c.length) length = c.length(k);
        // A configured length may differ from the frame's size but never exceeds the buffer. With
        // a frame of 1000 bytes, a length of 1200 and a buffer of 1100, the sample reports 1100
        // bytes, of which 1000 are copied from the frame.
        if (length > sample->GetSize()) length = sample->GetSize();
        std::memcpy(data, frame.data(),
                    static_cast<size_t>(length < static_cast<long>(frame.size())
                                            ? length
                                            : static_cast<long>(frame.size())));
        sample->SetActualDataLength(length);
        SampleStamp stamp;
        if (c.stamp) {
            stamp = c.stamp(k);
        } else {
            // Neighbouring samples meet without a gap: at 333667, sample 3 runs from 1001001 to
            // 1334668.
            stamp.start = k * c.avg_time_per_frame;
            stamp.stop = stamp.start + c.avg_time_per_frame;
        }
        // Null pointers remove the times, so an untimed sample does not keep those of the buffer's
        // earlier use.
        sample->SetTime(stamp.timed ? &stamp.start : nullptr, stamp.timed ? &stamp.stop : nullptr);
        sample->SetSyncPoint(TRUE);
        sample->SetPreroll(c.preroll && c.preroll(k) ? TRUE : FALSE);
        sample->SetDiscontinuity(k == 0 ? TRUE : FALSE);
        CMediaType changed;
        if (c.type_change && c.type_change(k, &changed)) sample->SetMediaType(&changed);
        if (c.type_flags) {
            IMediaSample* flagged = sample_with_type_flags(sample, c.type_flags(k));
            // The flagged sample carries its own reference, whether it is a wrapper or the same
            // object, so the old one is dropped here even when the result is null.
            sample->Release();
            sample = flagged;
            if (!sample) {
                m_lastResult = E_OUTOFMEMORY;
                break;
            }
        }
        hr = Deliver(sample);
        sample->Release();
        // S_FALSE stops the loop too: with it the receiver says that it wants no more samples. The
        // refused sample is not counted in m_delivered.
        if (hr != S_OK) {
            m_lastResult = hr;
            break;
        }
        m_delivered++;
    }
    if (!m_stop) DeliverEndOfStream();
}

FrameSourceFilter::FrameSourceFilter(const FrameSourceConfig& config)
    : CBaseFilter(L"Frame source", nullptr, &m_lock, CLSID_QvFrameSource),
      m_config(config),
      m_pin(this, &m_lock, nullptr) {}

// Members are destroyed in reverse order of declaration, so the pin goes first and waits for its
// thread while the configuration and the lock still exist. Keep m_pin declared last.
FrameSourceFilter::~FrameSourceFilter() = default;

// The provider never ends the stream itself; frame_count does. The sizes are captured by value, so
// it may outlive this call.
std::function<bool(int, std::vector<uint8_t>*)> test_pattern_frames(int width, int height) {
    return [width, height](int k, std::vector<uint8_t>* frame) {
        test_pattern_frame(width, height, k, PATTERN_CUT_FRAME, frame);
        return true;
    };
}

bool y4m_frames(const char* path, FrameSourceConfig* config, std::string* error) {
    // Shared because std::function must be copyable and the filter copies the configuration. All
    // copies read through one file position, and the last one closes the file. The deleter tests
    // for null because shared_ptr calls it even after a failed open.
    std::shared_ptr<std::FILE> file(std::fopen(path, "rb"), [](std::FILE* f) {
        if (f) std::fclose(f);
    });
    if (!file) {
        *error = std::string("cannot open ") + path;
        return false;
    }
    Y4mInfo info;
    if (!y4m_read_header(file.get(), &info, error)) return false;
    config->width = info.width;
    config->height = info.height;
    // A header without a usable rate leaves the configured frame time as it was and avoids a
    // division by zero. The division truncates: 30000/1001 gives 333666, and 25/1 gives 400000.
    if (info.rate_num > 0 && info.rate_den > 0) {
        config->avg_time_per_frame = int64_t{10000000} * info.rate_den / info.rate_num;
    }
    const size_t bytes =
        static_cast<size_t>(frame_format_bytes(FrameFormat::I420, info.width, info.height));
    // The frame index is ignored: frames come in file order, so the provider must be called once
    // for each frame in sequence. A read error ends the stream just as the end of the file does.
    // frame_count is not set here and stays the caller's to choose; at its default of 0 nothing is
    // pushed.
    config->frame = [file, bytes](int, std::vector<uint8_t>* frame) {
        std::string ignored;
        return y4m_read_frame(file.get(), frame, bytes, &ignored);
    };
    return true;
}
