// The encoder filter: input type checks, offered output types, engine start and stop, the
// per-sample transform with frame-rate conversion by time stamps, and the end-of-stream drain.
#include "filter/mpeg_video_encoder_filter.h"

#include <dvdmedia.h>
#include <uuids.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/common/field_cadence.h"
#include "engine/frame_timing.h"
#include "engine/user_choices.h"
#include "platform/dshow/fourcc_subtype.h"

using namespace qv;

namespace {

// A picture may be larger than this; DeliverPacket then spreads it over several samples.
constexpr long OUTPUT_BUFFER_BYTES = 1048576;
// Two 16-byte rectangles, two 4-byte rates and the 8-byte frame period come before the bitmap
// header: 32 + 8 + 8 = 48.
constexpr ULONG VIDEOINFO_HEADER_OFFSET = 48;
// The second header form adds six 4-byte fields ahead of the bitmap header: 48 + 24 = 72.
constexpr ULONG VIDEOINFO2_HEADER_OFFSET = 72;
constexpr ULONG AVG_TIME_PER_FRAME_OFFSET = 40;
constexpr int RGB24_PAD_WIDTH = 8;
constexpr int NTSC_FRAME_RATE_CODE = 4;  // 29.97
// The property bag's one property: the saved settings block as hexadecimal text.
constexpr const wchar_t* PROPERTY_BAG_NAME = L"QVSettings";

const std::array<const GUID*, 6> ACCEPTED_SUBTYPES = {
    &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_YV12,
    &MEDIASUBTYPE_I420, &MEDIASUBTYPE_IYUV,  &MEDIASUBTYPE_UYVY,
};

// BI_RGB also covers other depths, such as 32 bits, so the bit count has to be tested too.
bool is_rgb24(const BITMAPINFOHEADER& h) {
    return h.biCompression == BI_RGB && h.biBitCount == 24;
}

// Bytes of one row of a bottom-up RGB24 bitmap: rows end on 4-byte boundaries.
int64_t rgb24_stride(int64_t width) {
    // Rounds up to a multiple of 4: a width of 5 gives 15 bytes of pixels and a row of 16.
    return (width * 3 + 3) & ~int64_t{3};
}

// Bytes one frame of the given header occupies in a sample.
int64_t frame_bytes(const BITMAPINFOHEADER& h) {
    // Sizes may be negative, as in a top-down bitmap. Widening before taking the absolute value
    // keeps the most negative LONG from overflowing.
    const int64_t w = std::llabs(static_cast<int64_t>(h.biWidth));
    const int64_t ht = std::llabs(static_cast<int64_t>(h.biHeight));
    // Chroma sizes round up for odd frames. A 5x3 frame has cw 3 and ch 2, so YUY2 takes 4 * 3 * 3
    // = 36 bytes and I420 takes 15 + 2 * 3 * 2 = 27.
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

// The received RGB24 frame centred in the padded frame, with black around it.
void pad_rgb24(const BYTE* src, const BITMAPINFOHEADER& received, const BITMAPINFOHEADER& padded,
               BYTE* dst) {
    const int64_t rw = std::llabs(static_cast<int64_t>(received.biWidth));
    const int64_t rh = std::llabs(static_cast<int64_t>(received.biHeight));
    const int64_t pw = padded.biWidth, ph = padded.biHeight;
    const int64_t srcStride = rgb24_stride(rw), dstStride = rgb24_stride(pw);
    // Only the columns are shifted: 350 pixels in 352 start at column 1. Rows keep their index, so
    // the row added for an odd height comes last in memory, which is the top of a bottom-up
    // picture.
    const int64_t left = (pw - rw) / 2;
    // Zero is black in RGB24, and clearing the whole frame also sets the filler bytes at the row
    // ends.
    std::memset(dst, 0, static_cast<size_t>(dstStride * ph));
    for (int64_t y = 0; y < rh; y++) {
        std::memcpy(dst + y * dstStride + left * 3, src + y * srcStride,
                    static_cast<size_t>(rw * 3));
    }
}

}  // namespace

CUnknown* CALLBACK MpegVideoEncoderFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    // A failed allocation gives null instead of an exception, which must not cross the COM
    // boundary.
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

// Each cast picks the base whose method table the caller expects, and GetInterface adds the
// reference. An interface the class implements is invisible to hosts until it is listed here;
// unknown ones go to the base filter.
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
    if (IsEqualIID(riid, IID_IEncoderStreamOptions))
        return GetInterface(static_cast<IEncoderStreamOptions*>(this), ppv);
    if (IsEqualIID(riid, IID_IPersistStream))
        return GetInterface(static_cast<IPersistStream*>(this), ppv);
    if (IsEqualIID(riid, IID_IPersistPropertyBag))
        return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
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

// Judges a type and, when record is true, keeps it as the current input. The caller must hold
// m_streamingLock. Unknown subtypes and formats are errors, while a zero size, or a change during
// streaming, is S_FALSE.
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
    // The engine gets RGB24 in widths that are multiples of 8 and even heights: 350x241 becomes
    // 352x242. Other formats keep their size.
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
    // Two headers are kept: the received one describes the bytes in a sample, the input one the
    // frame the engine sees. EncodeSample pads whenever their sizes differ.
    m_receivedHeader = header;
    m_inputHeader = padded;
    // VIDEOINFOHEADER and VIDEOINFOHEADER2 both carry the frame period at the same place.
    REFERENCE_TIME period = 0;
    if (mtIn->FormatLength() >= AVG_TIME_PER_FRAME_OFFSET + sizeof(period))
        std::memcpy(&period, mtIn->Format() + AVG_TIME_PER_FRAME_OFFSET, sizeof(period));
    // A missing or negative period becomes 0, which makes FramePeriod fall back on the stream's
    // own rate.
    m_inputFramePeriod = period > 0 ? period : 0;
    InputDescription d;
    d.frame_period = m_inputFramePeriod;
    d.width = header.biWidth;
    d.height = header.biHeight;
    // Only the second header form has interlace flags and a picture aspect; for the first, the
    // description keeps its defaults.
    if (offset == VIDEOINFO2_HEADER_OFFSET) {
        VIDEOINFOHEADER2 v2;
        std::memcpy(&v2, mtIn->Format(), offsetof(VIDEOINFOHEADER2, bmiHeader));
        d.has_interlace_flags = true;
        d.interlace_flags = v2.dwInterlaceFlags;
        d.picture_aspect_x = v2.dwPictAspectRatioX;
        d.picture_aspect_y = v2.dwPictAspectRatioY;
    }
    {
        // The settings lock is taken inside the streaming lock here. The reverse nesting must not
        // be introduced, or two threads could each wait for the other's lock.
        CAutoLock lock(&m_settingsLock);
        m_inputDescription = d;
    }
    // Kept for the comparison made when a type is checked during streaming.
    m_inputSubtype = *mtIn->Subtype();
    return S_OK;
}

REFERENCE_TIME MpegVideoEncoderFilter::FramePeriod() const {
    if (m_inputFramePeriod > 0) return m_inputFramePeriod;
    // In units of 100 ns: 25 pictures per second give 400000. m_frameRate comes from the opened
    // stream, so this holds once OpenEngine has succeeded.
    return static_cast<REFERENCE_TIME>(TIME_UNITS_PER_SECOND / m_frameRate);
}

HRESULT MpegVideoEncoderFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    // Input types are judged by CheckInputType and output types are built by GetMediaType, so only
    // null pointers are refused here.
    return (!mtIn || !mtOut) ? E_POINTER : S_OK;
}

HRESULT MpegVideoEncoderFilter::DecideBufferSize(IMemAllocator* pAllocator,
                                                 ALLOCATOR_PROPERTIES* pprop) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (!pAllocator || !pprop) return E_POINTER;
    // With one buffer, the next GetDeliveryBuffer waits until the downstream filter has released
    // the sample before it.
    pprop->cBuffers = 1;
    pprop->cbBuffer = OUTPUT_BUFFER_BYTES;
    ALLOCATOR_PROPERTIES actual = {};
    const HRESULT hr = pAllocator->SetProperties(pprop, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may succeed and still grant less than was asked for, so the actual values
    // decide.
    if (actual.cBuffers < 1 || actual.cbBuffer < OUTPUT_BUFFER_BYTES) return E_FAIL;
    return S_OK;
}

HRESULT MpegVideoEncoderFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    // This success code ends the caller's enumeration. It is tested before the pointer, so a
    // position past the list needs no type to fill.
    if (iPosition >= OUTPUT_TYPE_COUNT) return VFW_S_NO_MORE_ITEMS;
    if (!pMediaType) return E_POINTER;
    if (FAILED(pMediaType->Set(m_pOutput->CurrentMediaType()))) return E_OUTOFMEMORY;
    const EngineChoices choices = Choices();
    BITMAPINFOHEADER input;
    {
        // The header is copied and the lock given up before the description is made, so samples
        // are not held up by it.
        CAutoLock lock(&m_streamingLock);
        input = m_inputHeader;
    }
    // Negotiation asks for every type several times: the trial runs once per choice and input.
    const bool same = m_describedChoices.has_value() &&
                      std::memcmp(&*m_describedChoices, &choices, sizeof(choices)) == 0 &&
                      std::memcmp(&m_describedInput, &input, sizeof(input)) == 0;
    // The comparison is bytewise, padding included; a difference that means nothing costs one more
    // trial. The description and its two keys are replaced together so they stay in step.
    if (!same) {
        describe_stream(choices, input, &m_description);
        m_describedChoices = choices;
        m_describedInput = input;
    }
    return fill_output_type(iPosition, m_description, pMediaType);
}

// Takes settings, mode and options under one lock, so a host changing them meanwhile cannot
// produce a mixture. The result is a copy that stays valid after the lock is released.
EngineChoices MpegVideoEncoderFilter::Choices() {
    CAutoLock lock(&m_settingsLock);
    EngineChoices c;
    c.settings = m_settings;
    c.coding_mode = m_codingMode;
    int mpeg1 = 1;
    // An index outside the presets gives -1, and the MPEG-2 NTSC flag below is then false whatever
    // the other settings say.
    const bool known = preset_type_for(m_settings.preset, m_settings.tv_system, &mpeg1) >= 0;
    const bool mpeg2_ntsc = known && !mpeg1 && m_settings.tv_system == TV_NTSC &&
                            m_settings.frame_rate_code == NTSC_FRAME_RATE_CODE;
    c.options = engine_stream_options(m_streamOptions, m_inputDescription, mpeg2_ntsc);
    return c;
}

// Runs with m_streamingLock held by StartStreaming. It fixes the pulldown and field order
// behaviour for the whole run, opens the engine, and takes over the frame rate that the time
// stamps are computed from.
HRESULT MpegVideoEncoderFilter::OpenEngine() {
    OpenRefusal refusal;
    const EngineChoices choices = Choices();
    // Pulldown counts only in enhanced mode. EncodeSample, UpdateEncodedTime and PictureTime all
    // follow this one flag.
    m_pulldown =
        choices.coding_mode == QV_CODING_ENHANCED && choices.options.pulldown == PULLDOWN_3_2;
    // Only an interlaced sequence whose order came from the input type takes the samples' own.
    {
        CAutoLock lock(&m_settingsLock);
        m_sampleFieldOrders = choices.coding_mode == QV_CODING_ENHANCED &&
                              m_streamOptions.field_order == QV_FROM_INPUT &&
                              choices.options.field_order != qv::FIELD_ORDER_PROGRESSIVE &&
                              field_order_per_sample(m_inputDescription);
    }
    // The search options are a member because a quality outside 0..9 keeps those of the previous
    // start. The header passed is the padded one, matching the frames EncodeSample hands over.
    const bool opened = open_engine_stream(m_encoder, choices, m_inputHeader, &m_encoderSettings,
                                           &m_searchOptions, &refusal);
    bool box = false;
    {
        CAutoLock lock(&m_settingsLock);
        // Stored after a success as well, when it is empty, so an old refusal does not outlive a
        // good start. The box flag is copied so that the window does not wait with the settings
        // lock held.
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
    // All counters restart, so picture times and byte positions begin at 0 on every run.
    m_framesEmitted = 0;
    m_baseTime = 0;
    m_packets.Reset();
    m_bytesDelivered = 0;
    // The first sample after a start says the stream began anew.
    m_discontinuity = true;
    // The connected type is the one streamed, whatever type was checked last.
    if (m_pInput && m_pInput->IsConnected()) RecordInputType(&m_pInput->CurrentMediaType(), true);
    // Measured on the received header, since samples arrive unpadded: RGB24 at 350x241 has rows of
    // 1052 bytes and needs 253532. It must follow the recording of the connected type.
    m_sampleBytes = frame_bytes(m_receivedHeader);
    m_streaming = true;
    const HRESULT hr = OpenEngine();
    if (hr != S_OK) {
        // The graph does not start: the state change reports the refusal to the application.
        m_streaming = false;
        return hr;
    }
    // From here on samples are coded, and StopStreaming and EndOfStream have an engine to close or
    // drain.
    m_engineOpen = 1;
    m_finished = false;
    {
        CAutoLock settingsLock(&m_settingsLock);
        m_encodedTime = 0.0;
    }
    // With both at 0, a first frame without a time starts at 0.
    m_lastStart = 0;
    m_lastStop = 0;
    return S_OK;
}

HRESULT MpegVideoEncoderFilter::StopStreaming() {
    // The lock makes a stop wait for a sample still being coded or delivered, so the engine is not
    // closed under it.
    CAutoLock lock(&m_streamingLock);
    if (m_engineOpen) {
        // Only the stream is closed; the encoder object stays for the next StartStreaming.
        encoder_close(m_encoder);
        m_engineOpen = 0;
    }
    m_streaming = false;
    // What the engine held is dropped; whole pictures only ever went out.
    m_packets.Reset();
    return S_OK;
}

// Turns one sample into no, one or several pictures, depending on its end time, and collects the
// coded bytes in m_packets for Receive to deliver. Samples that are passed over return S_OK, so
// the source keeps sending.
HRESULT MpegVideoEncoderFilter::EncodeSample(IMediaSample* pIn) {
    // Preroll samples, samples after the stream was finished and samples too short for a frame
    // make no pictures.
    if (pIn->IsPreroll() == S_OK || !m_engineOpen || m_finished ||
        pIn->GetActualDataLength() < m_sampleBytes) {
        return S_OK;
    }
    // A frame is timed by its end: the first frame, starting at 0, is due its picture too.
    REFERENCE_TIME start = 0, stop = 0;
    // There are three outcomes: both times, only a start (a success code other than S_OK), or no
    // time at all (a failure).
    const HRESULT timed = pIn->GetTime(&start, &stop);
    if (FAILED(timed)) {
        // An untimed frame follows the one before.
        start = m_lastStop;
        stop = start + FramePeriod();
    } else if (timed != S_OK || stop <= start) {
        // A start without a usable stop is given one frame period.
        stop = start + FramePeriod();
    }
    // A frame that starts before the previous one takes over that frame's times. After one at
    // 400000 to 800000, a frame stamped 0 is treated as 400000 to 800000 too.
    if (start < m_lastStart) {
        start = m_lastStart;
        stop = m_lastStop;
    }
    m_lastStart = start;
    m_lastStop = stop;

    BYTE* src = nullptr;
    if (FAILED(pIn->GetPointer(&src))) return E_UNEXPECTED;
    // Declared outside the branch because src points into it until the last encode call below.
    std::vector<BYTE> padded;
    if (is_rgb24(m_inputHeader) && (m_inputHeader.biWidth != m_receivedHeader.biWidth ||
                                    m_inputHeader.biHeight != m_receivedHeader.biHeight)) {
        // resize may throw, and the exception must not leave a COM call.
        try {
            padded.resize(
                static_cast<size_t>(rgb24_stride(m_inputHeader.biWidth) * m_inputHeader.biHeight));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        pad_rgb24(src, m_receivedHeader, m_inputHeader, padded.data());
        src = padded.data();
    }

    // With 3:2 pulldown every film frame is one picture, shown for three or two fields.
    const int due = m_pulldown ? 1 : frames_due(stop, m_baseTime, m_frameRate, m_framesEmitted);
    // With none due the frame is dropped, with two it is coded twice; this is how the input rate
    // is fitted to the stream's.
    m_framesEmitted += due;
    const int32_t order = SampleFieldOrder(pIn);
    for (int i = 0; i < due; i++) {
        // A negative order means the sample says nothing, and the engine's field order is left
        // alone.
        if (order >= 0) encoder_set_frame_field_order(m_encoder, order);
        // Receive turns this failure into an abort of the graph.
        if (encoder_encode_frame(m_encoder, &m_encoderSettings, src) != 0) return E_FAIL;
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        encoder_fetch_output(m_encoder, &bytes, &length);
        m_packets.Append(bytes, length);
    }
    UpdateEncodedTime();
    return S_OK;
}

// Gives -1 when the samples are not consulted or the sample cannot tell. The flag tested first is
// set once per start, so the choice does not change in mid-stream.
int32_t MpegVideoEncoderFilter::SampleFieldOrder(IMediaSample* sample) const {
    if (!m_sampleFieldOrders) return -1;
    IMediaSample2* sample2 = nullptr;
    if (FAILED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2))))
        return -1;
    // The properties up to and including the type-specific flags are all that is read.
    AM_SAMPLE2_PROPERTIES props = {};
    // Two 4-byte fields, the size and the type-specific flags, come before dwSampleFlags, which
    // makes 8 bytes.
    const DWORD size = offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags);
    const HRESULT hr = sample2->GetProperties(size, reinterpret_cast<BYTE*>(&props));
    // Released before the result is looked at, so a failed read does not leak the reference.
    sample2->Release();
    return SUCCEEDED(hr) ? sample_field_order(props.dwTypeSpecificFlags) : -1;
}

void MpegVideoEncoderFilter::UpdateEncodedTime() {
    // 300 pictures at 25 per second make 12 seconds.
    double seconds = static_cast<double>(m_framesEmitted) / m_frameRate;
    if (m_pulldown) {
        // Film frames are shown for three or two fields: the time shown is the fields'.
        StreamInfo info;
        encoder_stream_info(m_encoder, &info);
        // A frame is two fields. At 29.97, 24 film frames shown for 60 fields last about 1.0
        // second, where the frame count would give only 0.8.
        seconds = static_cast<double>(info.fields_coded) / (2.0 * m_frameRate);
    }
    // GetEncodeTime may be called from another thread, so the value is stored under the settings
    // lock.
    CAutoLock settingsLock(&m_settingsLock);
    m_encodedTime = seconds;
}

HRESULT MpegVideoEncoderFilter::Transform(IMediaSample*, IMediaSample*) {
    // Receive codes and delivers whole pictures, whatever the input samples hold.
    return E_UNEXPECTED;
}

// Sends one picture in as many samples as its size needs. The first result other than S_OK ends
// it; the byte position and the discontinuity flag move on only after a sample was taken.
HRESULT MpegVideoEncoderFilter::DeliverPacket(const PicturePacket& packet) {
    const bool stream = IsEqualGUID(*m_pOutput->CurrentMediaType().Type(), MEDIATYPE_Stream);
    const uint8_t* bytes = packet.bytes.data();
    size_t length = packet.bytes.size();
    bool first = true;
    // A picture larger than a buffer goes on in further samples without times or sync points.
    while (length > 0) {
        IMediaSample* sample = nullptr;
        HRESULT hr = m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* data = nullptr;
        hr = sample->GetPointer(&data);
        const long size = sample->GetSize();
        // A buffer without room would never shorten the rest, and the loop would not end.
        if (FAILED(hr) || size <= 0) {
            sample->Release();
            return FAILED(hr) ? hr : E_FAIL;
        }
        // With buffers of 1048576 bytes, a picture of 2500000 goes out as 1048576, 1048576 and
        // 402848.
        const size_t chunk =
            length < static_cast<size_t>(size) ? length : static_cast<size_t>(size);
        std::memcpy(data, bytes, chunk);
        sample->SetActualDataLength(static_cast<long>(chunk));
        if (stream) {
            // On a byte stream the times are the bytes' place in it, as file writers take them.
            REFERENCE_TIME start = m_bytesDelivered;
            REFERENCE_TIME stop = start + static_cast<REFERENCE_TIME>(chunk);
            sample->SetTime(&start, &stop);
        } else if (first) {
            REFERENCE_TIME start = PictureTime(packet.display_index);
            // The stop is computed as the next picture's start, so rounding leaves neither gap nor
            // overlap between neighbours.
            REFERENCE_TIME stop = PictureTime(packet.display_index + 1);
            sample->SetTime(&start, &stop);
        } else {
            sample->SetTime(nullptr, nullptr);
        }
        sample->SetMediaTime(nullptr, nullptr);
        sample->SetSyncPoint(first && packet.sync_point ? TRUE : FALSE);
        sample->SetPreroll(FALSE);
        sample->SetDiscontinuity(m_discontinuity ? TRUE : FALSE);
        hr = m_pOutput->Deliver(sample);
        sample->Release();
        // S_FALSE from downstream means it wants no more data, so it ends the delivery just as an
        // error does.
        if (hr != S_OK) return hr;
        // Cleared only after a delivery succeeded, so the mark is not lost with a refused sample.
        m_discontinuity = false;
        m_bytesDelivered += static_cast<int64_t>(chunk);
        bytes += chunk;
        length -= chunk;
        first = false;
    }
    return S_OK;
}

REFERENCE_TIME MpegVideoEncoderFilter::PictureTime(int64_t display_index) const {
    // Under pulldown the pictures before this one showed three or two fields each.
    if (m_pulldown) {
        const double fields = static_cast<double>(qv::pulldown_fields_before(display_index));
        // Four film frames fill ten fields, so at 29.97 picture 4 starts at about 0.1668 seconds.
        return std::llround(fields * TIME_UNITS_PER_SECOND / (qv::FIELDS_PER_FRAME * m_frameRate));
    }
    // Computed afresh from the index instead of by adding periods, so rounding errors do not build
    // up. At 25 per second, picture 3 starts at 1200000.
    return std::llround(static_cast<double>(display_index) * TIME_UNITS_PER_SECOND / m_frameRate);
}

// Next hands out complete pictures while the stream runs; Rest also gives up what was held back
// and is for the end only. A picture whose delivery failed has already left the queue.
HRESULT MpegVideoEncoderFilter::DeliverPictures(bool end) {
    PicturePacket packet;
    while (end ? m_packets.Rest(&packet) : m_packets.Next(&packet)) {
        const HRESULT hr = DeliverPacket(packet);
        if (hr != S_OK) return hr;
    }
    return S_OK;
}

// Replaces the base class's handling of one output per input. The lock covers coding and delivery
// together, so a stop cannot fall between them.
HRESULT MpegVideoEncoderFilter::Receive(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    // Without an output connection samples are accepted and dropped, and the source is not
    // stopped.
    if (!m_pOutput->IsConnected()) return S_OK;
    CAutoLock lock(&m_streamingLock);
    HRESULT hr = EncodeSample(pSample);
    if (FAILED(hr)) {
        // The stream cannot go on: the graph is told, and the source stops at the result.
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }
    // The downstream result goes back to the source, so an S_FALSE from there stops it as well.
    return DeliverPictures(false);
}

HRESULT MpegVideoEncoderFilter::EndOfStream() {
    {
        CAutoLock lock(&m_streamingLock);
        // A second end of stream (after a flush) has nothing left to drain.
        if (m_engineOpen && !m_finished) {
            // Set before draining, so samples that arrive afterwards are ignored by EncodeSample.
            m_finished = true;
            encoder_finish(m_encoder, &m_encoderSettings);
            const uint8_t* bytes = nullptr;
            size_t length = 0;
            encoder_fetch_output(m_encoder, &bytes, &length);
            m_packets.Append(bytes, length);
            UpdateEncodedTime();
            // Without a buffer the last pictures are lost, but the end of stream still goes on.
            DeliverPictures(true);
        }
    }
    // Passed on after the lock is released, and also when no engine was open, so downstream is
    // told that the stream ended.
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
    // The block is taken as it is, without a range check; a bad value shows up as a refusal from
    // CheckSettings or at the next start. A running stream keeps the choices it was opened with.
    std::memcpy(&m_settings, in, sizeof(FilterSettings));
    m_dirty = true;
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
    // Checked before anything is stored, so a refused mode leaves the old one and the dirty flag
    // as they were.
    if (mode != QV_CODING_COMPATIBLE && mode != QV_CODING_ENHANCED) return E_INVALIDARG;
    CAutoLock lock(&m_settingsLock);
    m_codingMode = mode;
    m_dirty = true;
    return S_OK;
}

// Tries the given settings, or the current ones when the pointer is null, with the filter's own
// mode and options. Nothing in the filter changes, and the last refusal stays that of the last
// start.
STDMETHODIMP MpegVideoEncoderFilter::CheckSettings(const FilterSettings* settings, int32_t* check,
                                                   WCHAR* text, int32_t chars) {
    EngineChoices choices = Choices();
    if (settings) std::memcpy(&choices.settings, settings, sizeof(FilterSettings));
    BITMAPINFOHEADER input = {};
    {
        CAutoLock lock(&m_streamingLock);
        if (m_pInput && m_pInput->IsConnected()) input = m_inputHeader;
    }
    // With no usable input the trial assumes an I420 frame of the chosen size: 8 bits of luminance
    // and 4 of chroma make 12 per pixel.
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
    // The text decides, not the number, since a refusal without a numbered check has 0 there.
    return m_lastRefusal.text[0] != '\0' ? QV_E_SETTINGS_REFUSED : S_OK;
}

STDMETHODIMP MpegVideoEncoderFilter::SetRefusalMessageBox(int32_t show) {
    CAutoLock lock(&m_settingsLock);
    m_refusalBox = show ? 1 : 0;
    return S_OK;
}

STDMETHODIMP MpegVideoEncoderFilter::GetStreamOptions(EncoderStreamOptions* out) {
    if (!out) return S_FALSE;
    CAutoLock lock(&m_settingsLock);
    *out = m_streamOptions;
    return S_OK;
}

STDMETHODIMP MpegVideoEncoderFilter::SetStreamOptions(const EncoderStreamOptions* in) {
    if (!in) return S_FALSE;
    // Invalid options are refused whole; none of their fields is stored.
    if (!stream_options_valid(*in)) return E_INVALIDARG;
    CAutoLock lock(&m_settingsLock);
    m_streamOptions = *in;
    m_dirty = true;
    return S_OK;
}

// One consistent copy for both Save methods, which then write without holding the lock.
PersistedSettings MpegVideoEncoderFilter::Persisted() {
    CAutoLock lock(&m_settingsLock);
    PersistedSettings p;
    p.settings = m_settings;
    p.coding_mode = m_codingMode;
    p.options = m_streamOptions;
    return p;
}

void MpegVideoEncoderFilter::Restore(const PersistedSettings& p) {
    CAutoLock lock(&m_settingsLock);
    m_settings = p.settings;
    m_codingMode = p.coding_mode;
    m_streamOptions = p.options;
    // What is in memory now equals what was stored, so there is nothing to save.
    m_dirty = false;
}

STDMETHODIMP MpegVideoEncoderFilter::GetClassID(CLSID* pClsID) {
    return CTransformFilter::GetClassID(pClsID);
}

STDMETHODIMP MpegVideoEncoderFilter::IsDirty() {
    CAutoLock lock(&m_settingsLock);
    return m_dirty ? S_OK : S_FALSE;
}

STDMETHODIMP MpegVideoEncoderFilter::Load(IStream* stream) {
    if (!stream) return E_POINTER;
    // The header says how much follows; a later version's additions are read and skipped.
    uint8_t header[PERSISTED_HEADER_BYTES];
    ULONG got = 0;
    if (FAILED(stream->Read(header, sizeof header, &got)) || got != sizeof header) return E_FAIL;
    const uint32_t payload = persisted_payload_bytes(header);
    // A damaged length could ask for a huge allocation, so anything above 16 times the present
    // block size is refused.
    if (payload > persisted_block_bytes() * 16) return E_FAIL;
    // read_persisted_block takes header and payload as one block, so the header already read is
    // put in front.
    std::vector<uint8_t> block(header, header + sizeof header);
    block.resize(sizeof header + payload);
    if (FAILED(stream->Read(block.data() + sizeof header, payload, &got)) || got != payload)
        return E_FAIL;
    PersistedSettings p;
    if (!read_persisted_block(block.data(), block.size(), &p)) return E_FAIL;
    // Reached only after the whole block was read and accepted; a failed load leaves the current
    // settings untouched.
    Restore(p);
    return S_OK;
}

STDMETHODIMP MpegVideoEncoderFilter::Save(IStream* stream, BOOL clearDirty) {
    if (!stream) return E_POINTER;
    const std::vector<uint8_t> block = persisted_block(Persisted());
    ULONG written = 0;
    const HRESULT hr = stream->Write(block.data(), static_cast<ULONG>(block.size()), &written);
    if (FAILED(hr)) return hr;
    // A stream may report success after writing only part of the block.
    if (written != block.size()) return STG_E_MEDIUMFULL;
    // Cleared only after a complete write, so a failed save still counts as unsaved.
    if (clearDirty) {
        CAutoLock lock(&m_settingsLock);
        m_dirty = false;
    }
    return S_OK;
}

STDMETHODIMP MpegVideoEncoderFilter::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    size->QuadPart = persisted_block_bytes();
    return S_OK;
}

STDMETHODIMP MpegVideoEncoderFilter::InitNew() {
    // A new filter keeps the defaults set by its constructor.
    return S_OK;
}

STDMETHODIMP MpegVideoEncoderFilter::Load(IPropertyBag* bag, IErrorLog* log) {
    if (!bag) return E_POINTER;
    VARIANT v;
    VariantInit(&v);
    // The type set beforehand asks the bag for a string.
    v.vt = VT_BSTR;
    if (FAILED(bag->Read(PROPERTY_BAG_NAME, &v, log))) return E_FAIL;
    std::vector<uint8_t> block;
    PersistedSettings p;
    // The bag may still have returned another type, so it is tested before the string pointer is
    // used.
    const bool ok = v.vt == VT_BSTR && hex_to_block(v.bstrVal, &block) &&
                    read_persisted_block(block.data(), block.size(), &p);
    // Frees the string on both paths, before the result is acted on.
    VariantClear(&v);
    if (!ok) return E_FAIL;
    Restore(p);
    return S_OK;
}

STDMETHODIMP MpegVideoEncoderFilter::Save(IPropertyBag* bag, BOOL clearDirty, BOOL) {
    if (!bag) return E_POINTER;
    const std::wstring text = block_to_hex(persisted_block(Persisted()));
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text.c_str());
    if (!v.bstrVal) return E_OUTOFMEMORY;
    const HRESULT hr = bag->Write(PROPERTY_BAG_NAME, &v);
    // Also frees the string allocated above, whether or not the write succeeded.
    VariantClear(&v);
    if (FAILED(hr)) return hr;
    if (clearDirty) {
        CAutoLock lock(&m_settingsLock);
        m_dirty = false;
    }
    return S_OK;
}

STDMETHODIMP MpegVideoEncoderFilter::GetPages(CAUUID* pPages) {
    if (!pPages) return E_POINTER;
    // Set to 0 first, so a failed allocation leaves the caller an empty list. On success the
    // caller frees the array with CoTaskMemFree.
    pPages->cElems = 0;
    // The stated page first, then the Advanced page.
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
    if (!pPages->pElems) return E_OUTOFMEMORY;
    pPages->cElems = 2;
    pPages->pElems[0] = CLSID_MpegVideoEncoderPage;
    pPages->pElems[1] = CLSID_MpegVideoEncoderAdvancedPage;
    return S_OK;
}
