// The encoder filter: input type checks, offered output types, engine start and stop, the
// per-sample transform with frame-rate conversion by time stamps, and the end-of-stream drain.
#include "filter/mpeg_video_encoder_filter.h"

#include <dvdmedia.h>
#include <uuids.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/frame_timing.h"
#include "platform/dshow/fourcc_subtype.h"

using namespace qv;

namespace {

constexpr long OUTPUT_BUFFER_BYTES = 1048576;
constexpr ULONG MPEG2_FORMAT_BYTES = 136;  // sizeof(MPEG2VIDEOINFO)
constexpr ULONG MPEG1_FORMAT_BYTES = 104;  // sizeof(MPEG1VIDEOINFO)
constexpr ULONG VIDEOINFO_HEADER_OFFSET = 48;
constexpr ULONG VIDEOINFO2_HEADER_OFFSET = 72;
constexpr ULONG AVG_TIME_PER_FRAME_OFFSET = 40;
constexpr int RGB24_PAD_WIDTH = 8;

const std::array<const GUID*, 6> ACCEPTED_SUBTYPES = {
    &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_YV12,
    &MEDIASUBTYPE_I420, &MEDIASUBTYPE_IYUV,  &MEDIASUBTYPE_UYVY,
};

bool is_rgb24(const BITMAPINFOHEADER& h) {
    return h.biCompression == BI_RGB && h.biBitCount == 24;
}

// Bytes of one row of a bottom-up RGB24 bitmap: rows end on 4-byte boundaries.
int64_t rgb24_stride(int64_t width) {
    return (width * 3 + 3) & ~int64_t{3};
}

// Bytes one frame of the given header occupies in a sample.
int64_t frame_bytes(const BITMAPINFOHEADER& h) {
    const int64_t w = std::llabs(static_cast<int64_t>(h.biWidth));
    const int64_t ht = std::llabs(static_cast<int64_t>(h.biHeight));
    const int64_t cw = (w + 1) / 2, ch = (ht + 1) / 2;
    if (is_rgb24(h)) return rgb24_stride(w) * ht;
    switch (h.biCompression) {
        case FOURCC_YUY2:
        case FOURCC_UYVY:
            return 4 * cw * ht;
        case FOURCC_YV12:
        case FOURCC_I420:
        case FOURCC_IYUV:
            return w * ht + 2 * cw * ch;
        default:
            return 0;
    }
}

// Flags read from a sample: S_OK true, S_FALSE false, anything else is a fault.
bool flag_of(HRESULT hr, BOOL* value) {
    if (hr != S_OK && hr != S_FALSE) return false;
    *value = hr == S_OK ? TRUE : FALSE;
    return true;
}

// The input sample's own times and flags onto the output sample.
HRESULT copy_sample_properties(IMediaSample* in, IMediaSample* out) {
    REFERENCE_TIME start = 0, stop = 0;
    if (in->GetTime(&start, &stop) == S_OK) out->SetTime(&start, &stop);
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (in->GetMediaTime(&mediaStart, &mediaStop) == S_OK)
        out->SetMediaTime(&mediaStart, &mediaStop);
    BOOL sync, preroll, discontinuity;
    if (!flag_of(in->IsSyncPoint(), &sync) || !flag_of(in->IsPreroll(), &preroll) ||
        !flag_of(in->IsDiscontinuity(), &discontinuity)) {
        return E_UNEXPECTED;
    }
    out->SetSyncPoint(sync);
    out->SetPreroll(preroll);
    out->SetDiscontinuity(discontinuity);
    return S_OK;
}

// The received RGB24 frame centred in the padded frame, with black around it.
void pad_rgb24(const BYTE* src, const BITMAPINFOHEADER& received, const BITMAPINFOHEADER& padded,
               BYTE* dst) {
    const int64_t rw = std::llabs(static_cast<int64_t>(received.biWidth));
    const int64_t rh = std::llabs(static_cast<int64_t>(received.biHeight));
    const int64_t pw = padded.biWidth, ph = padded.biHeight;
    const int64_t srcStride = rgb24_stride(rw), dstStride = rgb24_stride(pw);
    const int64_t left = (pw - rw) / 2;
    std::memset(dst, 0, static_cast<size_t>(dstStride * ph));
    for (int64_t y = 0; y < rh; y++) {
        std::memcpy(dst + y * dstStride + left * 3, src + y * srcStride,
                    static_cast<size_t>(rw * 3));
    }
}

}  // namespace

CUnknown* CALLBACK MpegVideoEncoderFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* filter = new (std::nothrow) MpegVideoEncoderFilter(pUnk);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

MpegVideoEncoderFilter::MpegVideoEncoderFilter(LPUNKNOWN pUnk)
    : CTransformFilter(L"QV MPEG Video Encoder", pUnk, CLSID_MpegVideoEncoder) {
    m_settings.width = 720;
    m_settings.height = 480;
    m_settings.frame_rate_code = 4;
    m_settings.bit_rate = 4000000;
    m_settings.quality = 6;
    // Each filter codes on an engine stream of its own, so several may stream in one process.
    m_encoder = encoder_create();
}

MpegVideoEncoderFilter::~MpegVideoEncoderFilter() {
    // Destroying the stream closes it if the filter is released while streaming.
    encoder_destroy(m_encoder);
}

STDMETHODIMP MpegVideoEncoderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IEncoderSettings)) {
        return GetInterface(static_cast<IEncoderSettings*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IEncoderStatus))
        return GetInterface(static_cast<IEncoderStatus*>(this), ppv);
    if (IsEqualIID(riid, IID_IEncoderCodingMode))
        return GetInterface(static_cast<IEncoderCodingMode*>(this), ppv);
    if (IsEqualIID(riid, IID_IEncoderSettingsCheck))
        return GetInterface(static_cast<IEncoderSettingsCheck*>(this), ppv);
    if (IsEqualIID(riid, IID_ISpecifyPropertyPages)) {
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    }
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT MpegVideoEncoderFilter::CheckInputType(const CMediaType* mtIn) {
    if (!mtIn) return E_POINTER;
    CAutoLock lock(&m_streamingLock);
    // While streaming the running headers stay as they are; a type is only judged.
    return RecordInputType(mtIn, !m_streaming);
}

HRESULT MpegVideoEncoderFilter::RecordInputType(const CMediaType* mtIn, bool record) {
    bool known = false;
    for (const GUID* subtype : ACCEPTED_SUBTYPES)
        known = known || IsEqualGUID(*mtIn->Subtype(), *subtype);
    if (!known) return E_INVALIDARG;
    ULONG offset = 0;
    if (IsEqualGUID(*mtIn->FormatType(), FORMAT_VideoInfo)) {
        offset = VIDEOINFO_HEADER_OFFSET;
    } else if (IsEqualGUID(*mtIn->FormatType(), FORMAT_VideoInfo2)) {
        offset = VIDEOINFO2_HEADER_OFFSET;
    } else {
        return E_INVALIDARG;
    }
    // A block too short to hold the bitmap header counts as missing.
    if (!mtIn->Format() || mtIn->FormatLength() < offset + sizeof(BITMAPINFOHEADER)) return E_FAIL;
    BITMAPINFOHEADER header;
    std::memcpy(&header, mtIn->Format() + offset, sizeof(header));
    if (record) m_inputHeader = header;
    if (header.biWidth == 0 || header.biHeight == 0) return S_FALSE;

    BITMAPINFOHEADER padded = header;
    const int64_t w = std::llabs(static_cast<int64_t>(header.biWidth));
    const int64_t h = std::llabs(static_cast<int64_t>(header.biHeight));
    if (is_rgb24(header) && (w % RGB24_PAD_WIDTH != 0 || h % 2 != 0)) {
        padded.biWidth =
            static_cast<LONG>((w + RGB24_PAD_WIDTH - 1) / RGB24_PAD_WIDTH * RGB24_PAD_WIDTH);
        padded.biHeight = static_cast<LONG>((h + 1) / 2 * 2);
        padded.biSizeImage = static_cast<DWORD>(rgb24_stride(padded.biWidth) * padded.biHeight);
    }
    if (!record) {
        // A change of subtype or size would need other headers and buffers: refused.
        const bool same = IsEqualGUID(*mtIn->Subtype(), m_inputSubtype) &&
                          header.biWidth == m_receivedHeader.biWidth &&
                          header.biHeight == m_receivedHeader.biHeight &&
                          header.biCompression == m_receivedHeader.biCompression &&
                          header.biBitCount == m_receivedHeader.biBitCount;
        return same ? S_OK : S_FALSE;
    }
    m_receivedHeader = header;
    m_inputHeader = padded;
    // VIDEOINFOHEADER and VIDEOINFOHEADER2 both carry the frame period at the same place.
    REFERENCE_TIME period = 0;
    if (mtIn->FormatLength() >= AVG_TIME_PER_FRAME_OFFSET + sizeof(period))
        std::memcpy(&period, mtIn->Format() + AVG_TIME_PER_FRAME_OFFSET, sizeof(period));
    m_inputFramePeriod = period > 0 ? period : 0;
    m_inputSubtype = *mtIn->Subtype();
    return S_OK;
}

REFERENCE_TIME MpegVideoEncoderFilter::FramePeriod() const {
    if (m_inputFramePeriod > 0) return m_inputFramePeriod;
    return static_cast<REFERENCE_TIME>(TIME_UNITS_PER_SECOND / m_frameRate);
}

HRESULT MpegVideoEncoderFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    return (!mtIn || !mtOut) ? E_POINTER : S_OK;
}

HRESULT MpegVideoEncoderFilter::DecideBufferSize(IMemAllocator* pAllocator,
                                                 ALLOCATOR_PROPERTIES* pprop) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (!pAllocator || !pprop) return E_POINTER;
    pprop->cBuffers = 1;
    pprop->cbBuffer = OUTPUT_BUFFER_BYTES;
    ALLOCATOR_PROPERTIES actual = {};
    const HRESULT hr = pAllocator->SetProperties(pprop, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cBuffers < 1 || actual.cbBuffer < OUTPUT_BUFFER_BYTES) return E_FAIL;
    return S_OK;
}

HRESULT MpegVideoEncoderFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 1) return VFW_S_NO_MORE_ITEMS;
    if (!pMediaType) return E_POINTER;
    if (FAILED(pMediaType->Set(m_pOutput->CurrentMediaType()))) return E_OUTOFMEMORY;
    pMediaType->ResetFormatBuffer();
    const bool mpeg2 = iPosition == 0;
    const ULONG bytes = mpeg2 ? MPEG2_FORMAT_BYTES : MPEG1_FORMAT_BYTES;
    BYTE* format = pMediaType->AllocFormatBuffer(bytes);
    if (!format) return E_OUTOFMEMORY;
    std::memset(format, 0, bytes);
    pMediaType->SetType(&MEDIATYPE_Video);
    pMediaType->SetSubtype(mpeg2 ? &MEDIASUBTYPE_MPEG2_VIDEO : &MEDIASUBTYPE_MPEG1Video);
    pMediaType->SetFormatType(mpeg2 ? &FORMAT_MPEG2Video : &FORMAT_MPEGVideo);
    pMediaType->SetTemporalCompression(TRUE);
    pMediaType->SetSampleSize(OUTPUT_BUFFER_BYTES);
    return S_OK;
}

EngineChoices MpegVideoEncoderFilter::Choices() {
    CAutoLock lock(&m_settingsLock);
    EngineChoices c;
    c.settings = m_settings;
    c.coding_mode = m_codingMode;
    return c;
}

HRESULT MpegVideoEncoderFilter::OpenEngine() {
    OpenRefusal refusal;
    const bool opened = open_engine_stream(m_encoder, Choices(), m_inputHeader, &m_encoderSettings,
                                           &m_searchOptions, &refusal);
    bool box = false;
    {
        CAutoLock lock(&m_settingsLock);
        m_lastRefusal = refusal;
        box = m_refusalBox != 0;
    }
    if (opened) {
        StreamInfo stream;
        encoder_stream_info(m_encoder, &stream);
        m_frameRate = stream.frame_rate;
        return S_OK;
    }
    // Only a host that asked for it gets the report as a window (which waits for the user).
    if (box) MessageBoxA(nullptr, refusal.text, "err", MB_OK | MB_ICONERROR | MB_TASKMODAL);
    return QV_E_SETTINGS_REFUSED;
}

HRESULT MpegVideoEncoderFilter::StartStreaming() {
    CAutoLock lock(&m_streamingLock);
    m_framesEmitted = 0;
    m_baseTime = 0;
    m_overflow.clear();
    // The connected type is the one streamed, whatever type was checked last.
    if (m_pInput && m_pInput->IsConnected()) RecordInputType(&m_pInput->CurrentMediaType(), true);
    m_sampleBytes = frame_bytes(m_receivedHeader);
    m_streaming = true;
    const HRESULT hr = OpenEngine();
    if (hr != S_OK) {
        // The graph does not start: the state change reports the refusal to the application.
        m_streaming = false;
        return hr;
    }
    m_engineOpen = 1;
    m_finished = false;
    {
        CAutoLock settingsLock(&m_settingsLock);
        m_encodedTime = 0.0;
    }
    m_lastStart = 0;
    m_lastStop = 0;
    return S_OK;
}

HRESULT MpegVideoEncoderFilter::StopStreaming() {
    CAutoLock lock(&m_streamingLock);
    if (m_engineOpen) {
        encoder_close(m_encoder);
        m_engineOpen = 0;
    }
    m_streaming = false;
    m_overflow.clear();
    return S_OK;
}

void MpegVideoEncoderFilter::AppendOutput(const uint8_t* bytes, size_t length, BYTE* out,
                                          long capacity, long* written) {
    size_t fits = 0;
    if (m_overflow.empty() && *written < capacity) {
        fits = static_cast<size_t>(capacity - *written);
        if (fits > length) fits = length;
        std::memcpy(out + *written, bytes, fits);
        *written += static_cast<long>(fits);
    }
    m_overflow.insert(m_overflow.end(), bytes + fits, bytes + length);
}

HRESULT MpegVideoEncoderFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    if (!pIn || !pOut) return E_POINTER;
    CAutoLock lock(&m_streamingLock);
    m_overflow.clear();
    // Preroll samples, samples while the engine is closed or after its stream was finished,
    // and samples too short for a frame all leave as empty samples with the input's times and
    // flags.
    if (pIn->IsPreroll() == S_OK || !m_engineOpen || m_finished ||
        pIn->GetActualDataLength() < m_sampleBytes) {
        pOut->SetActualDataLength(0);
        return copy_sample_properties(pIn, pOut);
    }
    // A frame is timed by its end: the first frame, starting at 0, is due its picture too.
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timed = pIn->GetTime(&start, &stop);
    if (FAILED(timed)) {
        // An untimed frame follows the one before.
        start = m_lastStop;
        stop = start + FramePeriod();
    } else if (timed != S_OK || stop <= start) {
        stop = start + FramePeriod();
    }
    if (start < m_lastStart) {
        start = m_lastStart;
        stop = m_lastStop;
    }
    m_lastStart = start;
    m_lastStop = stop;

    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    if (FAILED(pIn->GetPointer(&src)) || FAILED(pOut->GetPointer(&dst))) return E_UNEXPECTED;
    std::vector<BYTE> padded;
    if (is_rgb24(m_inputHeader) && (m_inputHeader.biWidth != m_receivedHeader.biWidth ||
                                    m_inputHeader.biHeight != m_receivedHeader.biHeight)) {
        try {
            padded.resize(
                static_cast<size_t>(rgb24_stride(m_inputHeader.biWidth) * m_inputHeader.biHeight));
        } catch (const std::bad_alloc&) {
            // No picture from this sample, and no stale bytes either.
            pOut->SetActualDataLength(0);
            copy_sample_properties(pIn, pOut);
            return S_OK;
        }
        pad_rgb24(src, m_receivedHeader, m_inputHeader, padded.data());
        src = padded.data();
    }

    const int due = frames_due(stop, m_baseTime, m_frameRate, m_framesEmitted);
    m_framesEmitted += due;
    const long capacity = pOut->GetSize();
    long written = 0;
    for (int i = 0; i < due; i++) {
        if (encoder_encode_frame(m_encoder, &m_encoderSettings, src) != 0) {
            // Not delivered: nor is any rest of it.
            m_overflow.clear();
            return S_FALSE;
        }
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        encoder_fetch_output(m_encoder, &bytes, &length);
        AppendOutput(bytes, length, dst, capacity, &written);
    }
    {
        CAutoLock settingsLock(&m_settingsLock);
        m_encodedTime = static_cast<double>(m_framesEmitted) / m_frameRate;
    }
    pOut->SetActualDataLength(written);
    return copy_sample_properties(pIn, pOut);
}

HRESULT MpegVideoEncoderFilter::DeliverBytes(const uint8_t* bytes, size_t length) {
    while (length > 0) {
        IMediaSample* sample = nullptr;
        HRESULT hr = m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* data = nullptr;
        hr = sample->GetPointer(&data);
        const long size = sample->GetSize();
        if (FAILED(hr) || size <= 0) {
            sample->Release();
            return FAILED(hr) ? hr : E_FAIL;
        }
        const size_t chunk =
            length < static_cast<size_t>(size) ? length : static_cast<size_t>(size);
        std::memcpy(data, bytes, chunk);
        sample->SetActualDataLength(static_cast<long>(chunk));
        sample->SetTime(nullptr, nullptr);
        sample->SetMediaTime(nullptr, nullptr);
        sample->SetSyncPoint(FALSE);
        sample->SetPreroll(FALSE);
        sample->SetDiscontinuity(FALSE);
        hr = m_pOutput->Deliver(sample);
        sample->Release();
        if (hr != S_OK) return hr;
        bytes += chunk;
        length -= chunk;
    }
    return S_OK;
}

HRESULT MpegVideoEncoderFilter::Receive(IMediaSample* pSample) {
    CAutoLock lock(&m_streamingLock);
    HRESULT hr = CTransformFilter::Receive(pSample);
    // The rest of this sample's bytes follow in buffers of their own, so the stream stays whole.
    if (hr == S_OK && !m_overflow.empty()) hr = DeliverBytes(m_overflow.data(), m_overflow.size());
    m_overflow.clear();
    return hr;
}

HRESULT MpegVideoEncoderFilter::EndOfStream() {
    {
        CAutoLock lock(&m_streamingLock);
        // A second end of stream (after a flush) has nothing left to drain.
        if (m_engineOpen && !m_finished) {
            m_finished = true;
            encoder_finish(m_encoder, &m_encoderSettings);
            const uint8_t* bytes = nullptr;
            size_t length = 0;
            encoder_fetch_output(m_encoder, &bytes, &length);
            // Without a buffer the last bytes are lost, but the end of stream still goes on.
            if (length > 0) DeliverBytes(bytes, length);
        }
    }
    return CTransformFilter::EndOfStream();
}

STDMETHODIMP MpegVideoEncoderFilter::GetSettings(FilterSettings* out) {
    if (!out) return S_FALSE;
    CAutoLock lock(&m_settingsLock);
    std::memcpy(out, &m_settings, sizeof(FilterSettings));
    return S_OK;
}

STDMETHODIMP MpegVideoEncoderFilter::SetSettings(const FilterSettings* in) {
    if (!in) return S_FALSE;
    CAutoLock lock(&m_settingsLock);
    std::memcpy(&m_settings, in, sizeof(FilterSettings));
    return S_OK;
}

STDMETHODIMP MpegVideoEncoderFilter::GetEncodeTime(double* out) {
    if (!out) return S_FALSE;
    CAutoLock lock(&m_settingsLock);
    *out = m_encodedTime;
    return S_OK;
}

STDMETHODIMP MpegVideoEncoderFilter::GetCodingMode(int32_t* mode) {
    if (!mode) return S_FALSE;
    CAutoLock lock(&m_settingsLock);
    *mode = m_codingMode;
    return S_OK;
}

STDMETHODIMP MpegVideoEncoderFilter::SetCodingMode(int32_t mode) {
    if (mode != QV_CODING_COMPATIBLE && mode != QV_CODING_ENHANCED) return E_INVALIDARG;
    CAutoLock lock(&m_settingsLock);
    m_codingMode = mode;
    return S_OK;
}

STDMETHODIMP MpegVideoEncoderFilter::CheckSettings(const FilterSettings* settings, int32_t* check,
                                                   WCHAR* text, int32_t chars) {
    EngineChoices choices = Choices();
    if (settings) std::memcpy(&choices.settings, settings, sizeof(FilterSettings));
    BITMAPINFOHEADER input = {};
    {
        CAutoLock lock(&m_streamingLock);
        if (m_pInput && m_pInput->IsConnected()) input = m_inputHeader;
    }
    if (input.biWidth == 0) {
        input.biSize = sizeof(input);
        input.biWidth = choices.settings.width;
        input.biHeight = choices.settings.height;
        input.biCompression = FOURCC_I420;
        input.biBitCount = 12;
    }
    OpenRefusal refusal;
    const bool accepted = check_engine_choices(choices, input, &refusal);
    if (check) *check = refusal.check;
    copy_refusal_text(refusal, text, chars);
    return accepted ? S_OK : QV_E_SETTINGS_REFUSED;
}

STDMETHODIMP MpegVideoEncoderFilter::GetLastRefusal(int32_t* check, WCHAR* text, int32_t chars) {
    CAutoLock lock(&m_settingsLock);
    if (check) *check = m_lastRefusal.check;
    copy_refusal_text(m_lastRefusal, text, chars);
    return m_lastRefusal.text[0] != '\0' ? QV_E_SETTINGS_REFUSED : S_OK;
}

STDMETHODIMP MpegVideoEncoderFilter::SetRefusalMessageBox(int32_t show) {
    CAutoLock lock(&m_settingsLock);
    m_refusalBox = show ? 1 : 0;
    return S_OK;
}

STDMETHODIMP MpegVideoEncoderFilter::GetPages(CAUUID* pPages) {
    if (!pPages) return E_POINTER;
    pPages->cElems = 0;
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems) return E_OUTOFMEMORY;
    pPages->cElems = 1;
    pPages->pElems[0] = CLSID_MpegVideoEncoderPage;
    return S_OK;
}
