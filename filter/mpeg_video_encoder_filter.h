// The encoder filter: uncompressed video in, MPEG-1/MPEG-2 video elementary stream out, with
// the settings record and its interfaces as parts of the filter object.
#pragma once
#include <ocidl.h>
#include <strmif.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/encoder.h"
#include "filter/engine_start.h"
#include "filter/output_types.h"
#include "filter/persisted_settings.h"
#include "filter/picture_packets.h"
#include "filter/qvmpegve.h"
#include "filter/stream_choices.h"
#include "platform/dshow/transform_filter.h"

class MpegVideoEncoderFilter : public CTransformFilter,
                               public IEncoderSettings,
                               public IEncoderStatus,
                               public IEncoderCodingMode,
                               public IEncoderSettingsCheck,
                               public IEncoderStreamOptions,
                               public IPersistStream,
                               public IPersistPropertyBag,
                               public ISpecifyPropertyPages {
  public:
    // Factory template entry: a new filter aggregated in pUnk.
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    explicit MpegVideoEncoderFilter(LPUNKNOWN pUnk);
    ~MpegVideoEncoderFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT EndOfStream() override;
    // Codes the sample's frames and delivers every picture completed, one per sample.
    HRESULT Receive(IMediaSample* pSample) override;

    // IEncoderSettings
    STDMETHODIMP GetSettings(FilterSettings* out) override;
    STDMETHODIMP SetSettings(const FilterSettings* in) override;
    // IEncoderStatus
    STDMETHODIMP GetEncodeTime(double* out) override;
    // IEncoderCodingMode
    STDMETHODIMP GetCodingMode(int32_t* mode) override;
    STDMETHODIMP SetCodingMode(int32_t mode) override;
    // IEncoderSettingsCheck
    STDMETHODIMP CheckSettings(const FilterSettings* settings, int32_t* check, WCHAR* text,
                               int32_t chars) override;
    STDMETHODIMP GetLastRefusal(int32_t* check, WCHAR* text, int32_t chars) override;
    STDMETHODIMP SetRefusalMessageBox(int32_t show) override;
    // IEncoderStreamOptions
    STDMETHODIMP GetStreamOptions(EncoderStreamOptions* out) override;
    STDMETHODIMP SetStreamOptions(const EncoderStreamOptions* in) override;
    // IPersist (of the filter, its saved forms and the graph's)
    STDMETHODIMP GetClassID(CLSID* pClsID) override;
    // IPersistStream
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream* stream) override;
    STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;
    // IPersistPropertyBag
    STDMETHODIMP InitNew() override;
    STDMETHODIMP Load(IPropertyBag* bag, IErrorLog* log) override;
    STDMETHODIMP Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;
    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pPages) override;

  private:
    HRESULT RecordInputType(const CMediaType* mtIn, bool record);
    HRESULT OpenEngine();
    // The input's frame period, else the stream's: the length of a frame without a stop time.
    REFERENCE_TIME FramePeriod() const;
    EngineChoices Choices();
    PersistedSettings Persisted();
    void Restore(const PersistedSettings& p);
    // Passes the frames a sample is due to the engine, its coded bytes to the packets.
    HRESULT EncodeSample(IMediaSample* pIn);
    // The completed pictures (end: all that is left) downstream, each in a sample of its own.
    HRESULT DeliverPictures(bool end);
    HRESULT DeliverPacket(const PicturePacket& packet);
    // The field order a sample's own flags give its frame (-1: none, or not read for this stream).
    int32_t SampleFieldOrder(IMediaSample* sample) const;
    REFERENCE_TIME PictureTime(int64_t display_index) const;
    // The time shown by what was passed to the engine (with pulldown: by the fields coded).
    void UpdateEncodedTime();

    CCritSec m_settingsLock;
    CCritSec m_streamingLock;
    BITMAPINFOHEADER m_inputHeader = {};     // possibly padded: what the engine is given
    BITMAPINFOHEADER m_receivedHeader = {};  // as received
    GUID m_inputSubtype = GUID_NULL;
    qv::EncoderSettings m_encoderSettings = {};
    qv::SearchOptions m_searchOptions = {};
    FilterSettings m_settings = {};
    int32_t m_codingMode = QV_CODING_COMPATIBLE;  // guarded by the settings lock
    int32_t m_refusalBox = 0;                     // likewise
    OpenRefusal m_lastRefusal;                    // likewise
    EncoderStreamOptions m_streamOptions = default_stream_options();  // likewise
    InputDescription m_inputDescription;  // what the recorded input type says of the source
    bool m_pulldown = false;              // the stream codes one picture per input frame
    // Each input sample's interlace flags give its frame's field order to the engine.
    bool m_sampleFieldOrders = false;
    bool m_dirty = false;  // settings changed since the last save (settings lock)
    int m_engineOpen = 0;
    qv::Encoder* m_encoder = nullptr;  // this filter's engine stream
    bool m_finished = false;           // the end of stream drained the engine
    bool m_streaming = false;  // between start and stop: the recorded input type stays fixed
    double m_encodedTime = 0.0;
    double m_frameRate = 0.0;
    int64_t m_framesEmitted = 0;
    int64_t m_baseTime = 0;
    REFERENCE_TIME m_lastStart = 0;
    REFERENCE_TIME m_lastStop = 0;
    REFERENCE_TIME m_inputFramePeriod = 0;  // the input type's AvgTimePerFrame (0: not given)
    int64_t m_sampleBytes = 0;  // an input sample shorter than this holds no whole frame
    PicturePackets m_packets;
    int64_t m_bytesDelivered = 0;
    bool m_discontinuity = false;
    // The last description of the stream for the offered types, and what it was made for.
    StreamDescription m_description;
    std::optional<EngineChoices> m_describedChoices;
    BITMAPINFOHEADER m_describedInput = {};
};
