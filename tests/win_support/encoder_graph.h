// A filter graph of Wine's (or Windows') filter graph manager holding the test source, the
// encoder and the recording sink, and the reference encoder run on the same frames.
#pragma once
#include <control.h>
#include <strmif.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filter/qvmpegve.h"
#include "tools/graph-filters/frame_source_filter.h"
#include "tools/graph-filters/sample_sink_filter.h"

// One frame at 29.97 frames/s in 100 ns units, rounded up.
constexpr REFERENCE_TIME PERIOD_2997 = 333667;

// Sample k starts at first + k * step and lasts step.
std::function<SampleStamp(int)> stamps_every(REFERENCE_TIME first, REFERENCE_TIME step);
// `frames` I420 frames of the test pattern at w x h, sample k from k 29.97 periods on.
FrameSourceConfig periodic_pattern_source(int frames, int w, int h);

// The encoder created through the module's DllGetClassObject; null on failure.
IBaseFilter* create_encoder();
FilterSettings default_settings();

class EncoderGraph {
  public:
    // sink_subtype: the only output subtype the sink accepts (GUID_NULL: any).
    EncoderGraph(IBaseFilter* encoder, const FrameSourceConfig& source,
                 const GUID& sink_subtype = GUID_NULL);
    ~EncoderGraph();
    EncoderGraph(const EncoderGraph&) = delete;
    EncoderGraph& operator=(const EncoderGraph&) = delete;

    // Adds the three filters and connects source -> encoder -> sink directly.
    HRESULT Connect();
    // Runs until the graph reports completion (EC_COMPLETE) and stops it; the event code
    // seen, or 0 on timeout.
    long RunToCompletion(DWORD timeout_ms = 60000);
    HRESULT Run();
    HRESULT Stop();

    IGraphBuilder* graph = nullptr;
    FrameSourceFilter* source = nullptr;
    SampleSinkFilter* sink = nullptr;
    IBaseFilter* encoder = nullptr;
    IEncoderSettings* settings = nullptr;
    IEncoderStatus* status = nullptr;
};

IPin* find_pin(IBaseFilter* filter, const wchar_t* name);

// Frames of the test pattern, as the source pushes them for config (I420).
std::vector<uint8_t> pattern_frame(int width, int height, int k);

// The reference: engine-encode.exe on raw frames (the given frame indices of the pattern, in
// order, converted to the format) with the options the settings stand for. The filter's forced
// deinterlacing of tall input is not among them: pass " --deinterlace" then. Empty on failure.
std::vector<uint8_t> reference_stream(const FilterSettings& s, FrameFormat format, int width,
                                      int height, const std::vector<int>& frames,
                                      const std::string& extra_options = "");
// Raw frames given directly (already in the format).
std::vector<uint8_t> reference_stream_raw(const FilterSettings& s, FrameFormat format, int width,
                                          int height,
                                          const std::vector<std::vector<uint8_t>>& frames,
                                          const std::string& extra_options = "");

// Runs a program and waits; its exit code, or -1 if it could not start.
int run_program(const std::wstring& command_line, DWORD timeout_ms = 120000);
// A fresh file name in the temporary directory (Windows form).
std::wstring temp_file(const wchar_t* stem);
