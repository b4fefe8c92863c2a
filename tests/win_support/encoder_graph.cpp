// The graph around the encoder and the reference encoder for comparisons.
#include "win_support/encoder_graph.h"

#include <evcode.h>
#include <gtest/gtest.h>
#include <uuids.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "tools/engine-encode/test_pattern.h"
#include "win_support/com_module.h"

// The lambda captures first and step by value, so it stays valid after this call returns. Each
// stop equals the next start, so the samples leave no gap: with first 0 and step 333667, sample 2
// runs from 667334 to 1001001.
std::function<SampleStamp(int)> stamps_every(REFERENCE_TIME first, REFERENCE_TIME step) {
    return [first, step](int k) {
        SampleStamp s;
        s.start = first + k * step;
        s.stop = s.start + step;
        return s;
    };
}

FrameSourceConfig periodic_pattern_source(int frames, int w, int h) {
    FrameSourceConfig c;
    c.width = w;
    c.height = h;
    c.frame_count = frames;
    c.frame = test_pattern_frames(w, h);
    c.stamp = stamps_every(0, PERIOD_2997);
    return c;
}

namespace {

class ComEnvironment : public testing::Environment {
  public:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }
};

// Registered during static initialisation, so COM is up before the first test runs. GoogleTest
// owns and deletes the environment; the pointer exists only to make the call happen.
const testing::Environment* const com_environment =
    testing::AddGlobalTestEnvironment(new ComEnvironment);

const char* preset_name(int preset) {
    static const char* const NAMES[] = {"mpeg1", "vcd", "mpeg2", "svcd", "dvd", "qvcd", "qdvd"};
    // The preset number is the index into NAMES, so the order of the names matters.
    return preset >= 0 && preset <= 6 ? NAMES[preset] : "bad";
}

// Copies character by character without a code page, as widen does the other way, so paths and
// options must be plain ASCII.
std::string narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += static_cast<char>(c);
    return s;
}

std::wstring widen(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// A file that cannot be opened gives an empty vector, the same result as an empty file.
std::vector<uint8_t> read_file(const std::wstring& path) {
    std::ifstream in(narrow(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

IBaseFilter* create_encoder() {
    IBaseFilter* filter = nullptr;
    if (FAILED(create_from_module(CLSID_MpegVideoEncoder, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&filter)))) {
        return nullptr;
    }
    return filter;
}

FilterSettings default_settings() {
    // Fields not set below stay zero, which reference_stream_raw turns into preset mpeg1, ntsc,
    // aspect 1:1 and no end code.
    FilterSettings s = {};
    s.width = 720;
    s.height = 480;
    s.frame_rate_code = 4;
    s.bit_rate = 4000000;
    s.quality = 6;
    return s;
}

// The caller releases the returned pin. It is null if the filter has no pin of that identifier.
IPin* find_pin(IBaseFilter* filter, const wchar_t* name) {
    IPin* pin = nullptr;
    filter->FindPin(name, &pin);
    return pin;
}

// Only creates the parts; Connect puts them into the graph. The object takes its own reference to
// the encoder, so the caller still releases the one from create_encoder. A null encoder is
// accepted here and makes Connect return E_FAIL.
EncoderGraph::EncoderGraph(IBaseFilter* enc, const FrameSourceConfig& config,
                           const GUID& sink_subtype)
    : encoder(enc) {
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&graph));
    source = new FrameSourceFilter(config);
    // This reference is the one the destructor gives back; it keeps the filter usable to the test
    // independently of the graph's own references.
    source->AddRef();
    sink = new SampleSinkFilter(sink_subtype);
    sink->AddRef();
    if (encoder) {
        encoder->AddRef();
        encoder->QueryInterface(IID_IEncoderSettings, reinterpret_cast<void**>(&settings));
        encoder->QueryInterface(IID_IEncoderStatus, reinterpret_cast<void**>(&status));
    }
}

EncoderGraph::~EncoderGraph() {
    if (graph) {
        // Streaming has to end before the graph and the filters are released.
        Stop();
        graph->Release();
    }
    if (settings) settings->Release();
    if (status) status->Release();
    if (encoder) encoder->Release();
    sink->Release();
    source->Release();
}

HRESULT EncoderGraph::Connect() {
    if (!graph || !encoder) return E_FAIL;
    HRESULT hr = graph->AddFilter(source, L"Source");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(encoder, L"Encoder");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(sink, L"Sink");
    if (FAILED(hr)) return hr;
    IPin* sourceOut = find_pin(source, L"Output");
    IPin* encoderIn = find_pin(encoder, L"Input");
    IPin* encoderOut = find_pin(encoder, L"Output");
    IPin* sinkIn = find_pin(sink, L"Input");
    hr = graph->ConnectDirect(sourceOut, encoderIn, nullptr);
    if (SUCCEEDED(hr)) hr = graph->ConnectDirect(encoderOut, sinkIn, nullptr);
    // Runs after success and failure alike. FindPin added a reference to each pin found, and a
    // connection does not depend on these.
    for (IPin* pin : {sourceOut, encoderIn, encoderOut, sinkIn}) {
        if (pin) pin->Release();
    }
    return hr;
}

HRESULT EncoderGraph::Run() {
    IMediaControl* control = nullptr;
    HRESULT hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    if (FAILED(hr)) return hr;
    hr = control->Run();
    // The interface belongs to the graph object, so releasing it here does not stop the run.
    control->Release();
    return hr;
}

HRESULT EncoderGraph::Stop() {
    IMediaControl* control = nullptr;
    HRESULT hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    if (FAILED(hr)) return hr;
    hr = control->Stop();
    control->Release();
    return hr;
}

// Returns other completion codes, such as an error abort, unchanged, so callers compare with
// EC_COMPLETE. The timeout applies separately to the graph's event and to the sink, so a call can
// wait up to about twice timeout_ms.
long EncoderGraph::RunToCompletion(DWORD timeout_ms) {
    IMediaEvent* events = nullptr;
    if (FAILED(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)))) return 0;
    // Notices of an earlier run are no news of this one.
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (SUCCEEDED(events->GetEvent(&code, &p1, &p2, 0))) events->FreeEventParams(code, p1, p2);
    // The drain may have left an old event's code here, which would be returned if Run failed.
    code = 0;
    if (SUCCEEDED(Run())) {
        if (FAILED(events->WaitForCompletion(static_cast<long>(timeout_ms), &code))) code = 0;
        // The graph's notice must follow the sink's own end of stream.
        if (code == EC_COMPLETE && !sink->WaitForEndOfStream(timeout_ms)) code = 0;
    }
    events->Release();
    Stop();
    return code;
}

std::vector<uint8_t> pattern_frame(int width, int height, int k) {
    std::vector<uint8_t> frame;
    test_pattern_frame(width, height, k, PATTERN_CUT_FRAME, &frame);
    return frame;
}

int run_program(const std::wstring& command_line, DWORD timeout_ms) {
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write to its command line buffer, so it gets a modifiable copy.
    std::wstring line = command_line;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        return -1;
    }
    // Stays at -1 if the wait times out, so a program that was killed looks to the caller like one
    // that never started.
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_OBJECT_0) {
        GetExitCodeProcess(pi.hProcess, &code);
    } else {
        TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

std::wstring temp_file(const wchar_t* stem) {
    static LONG counter = 0;
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    wchar_t name[MAX_PATH];
    // GetTempPathW ends the directory with a backslash, so the name follows directly. Process
    // number and counter keep names apart between processes and calls: the second call in process
    // 1234 with stem out.m2v gives qv-1234-2-out.m2v. The file itself is not created.
    swprintf(name, MAX_PATH, L"%lsqv-%lu-%ld-%ls", dir, GetCurrentProcessId(),
             InterlockedIncrement(&counter), stem);
    return name;
}

std::vector<uint8_t> reference_stream_raw(const FilterSettings& s, FrameFormat format, int width,
                                          int height,
                                          const std::vector<std::vector<uint8_t>>& frames,
                                          const std::string& extra_options) {
    const std::wstring input = temp_file(L"in.raw");
    const std::wstring output = temp_file(L"out.m2v");
    {
        // The enclosing block closes the stream, so all frames are flushed to disk before the tool
        // opens the file. They lie back to back without headers; the tool learns size and format
        // from its options.
        std::ofstream raw(narrow(input), std::ios::binary);
        for (const auto& f : frames)
            raw.write(reinterpret_cast<const char*>(f.data()),
                      static_cast<std::streamsize>(f.size()));
    }
    static const char* const ASPECTS[] = {"1:1", "4:3", "16:9"};
    char options[512];
    std::snprintf(
        options, sizeof(options),
        " --preset %s --tv %s --size %dx%d --bitrate %d --frame-rate-code %d --aspect %s"
        " --quality %d --input-format %s --input-size %dx%d%s%s%s ",
        preset_name(s.preset), s.tv_system == 1 ? "pal" : "ntsc", s.width, s.height, s.bit_rate,
        s.frame_rate_code, ASPECTS[s.aspect >= 0 && s.aspect <= 2 ? s.aspect : 0], s.quality,
        frame_format_name(format), width, height, s.invert ? " --invert" : "",
        s.deinterlace ? " --deinterlace" : "", s.write_end_code ? " --end-code" : " --no-end-code");
    const std::wstring tool = windows_path(QV_BINARY_DIR "/tools/engine-encode/engine-encode.exe");
    // The filter codes compatibly unless told otherwise; the tool's default is enhanced.
    const std::string mode =
        extra_options.find("--mode") == std::string::npos ? " --mode compatible " : " ";
    // The quotes keep paths containing spaces in one argument.
    const int code = run_program(L"\"" + tool + L"\"" + widen(options) + widen(mode) +
                                 widen(extra_options) + L" \"" + input + L"\" \"" + output + L"\"");
    std::vector<uint8_t> stream;
    // Output of a failed or timed-out run is not read, so a partial stream cannot pass for the
    // reference.
    if (code == 0) stream = read_file(output);
    DeleteFileW(input.c_str());
    DeleteFileW(output.c_str());
    return stream;
}

std::vector<uint8_t> reference_stream(const FilterSettings& s, FrameFormat format, int width,
                                      int height, const std::vector<int>& frames,
                                      const std::string& extra_options) {
    std::vector<std::vector<uint8_t>> raw;
    // Indices may skip or repeat, and the list alone decides what is coded: {0, 2, 2} writes three
    // frames, the last two identical.
    for (int k : frames) {
        std::vector<uint8_t> converted;
        convert_i420_frame(pattern_frame(width, height, k), width, height, format, &converted);
        raw.push_back(std::move(converted));
    }
    return reference_stream_raw(s, format, width, height, raw, extra_options);
}
