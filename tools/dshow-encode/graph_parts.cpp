// The parts of dshow-encode's graph: the encoder (registered or from a module file), the AVI
// source of the platform, our own frame source, and pin lookup.
#include "tools/dshow-encode/graph_parts.h"

#include <uuids.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "tools/dshow-encode/exit_codes.h"
#include "tools/graph-filters/frame_source_filter.h"
#include "tools/module-objects/module_objects.h"

namespace {

// Supplies the encoder and the source end of the graph as COM objects. A source is either the
// platform's reader and splitter or one FrameSourceFilter set up from the options; both hand back
// a video output pin for the caller to connect. Pins come back with a reference the caller must
// release, while the filters stay alive through the graph once their local references are dropped.
// The period below is 10,000,000 / 29.97, rounded.
constexpr int64_t NTSC_FRAME_TIME = 333667;  // 100 ns units per frame at 29.97 frames/s

// Case is ignored, so "CLIP.Y4M" matches ".y4m". The length test keeps the pointer from starting
// before the string.
bool ends_with(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    return _stricmp(s.c_str() + s.size() - n, suffix) == 0;
}

// Connects the File Source's output to the splitter's input.
HRESULT connect_reader(IGraphBuilder* graph, IBaseFilter* reader, IBaseFilter* splitter) {
    IPin* out = pin_of(reader, PINDIR_OUTPUT);
    IPin* in = pin_of(splitter, PINDIR_INPUT);
    // ConnectDirect puts no other filter in between, and the null media type leaves the choice to
    // the two pins. A missing pin gives E_FAIL.
    const HRESULT hr = (out && in) ? graph->ConnectDirect(out, in, nullptr) : E_FAIL;
    if (out) out->Release();
    if (in) in->Release();
    return hr;
}

// The frames of the test pattern or of a Y4M file; false with the message printed.
bool frame_source_config(const Options& o, FrameSourceConfig* config) {
    FrameFormat format = FrameFormat::I420;
    frame_format_from_name(o.format.c_str(), &format);
    config->format = format;
    if (o.input == "testpattern") {
        // The result needs no test because main has refused a bad pattern size before the graph is
        // built.
        parse_size(o.pattern_size, &config->width, &config->height);
        config->frame = test_pattern_frames(config->width, config->height);
        config->frame_count = o.frames;
        config->avg_time_per_frame = NTSC_FRAME_TIME;
        return true;
    }
    std::string error;
    if (!y4m_frames(o.input.c_str(), config, &error)) {
        std::fprintf(stderr, "dshow-encode: %s\n", error.c_str());
        return false;
    }
    config->frame_count = o.frames > 0 ? o.frames : INT_MAX;
    return true;
}

}  // namespace

std::wstring widen(const std::string& s) {
    // The length -1 makes the count include the terminating null, so "a.avi" needs 6 characters
    // and the last is popped below. A failed conversion counts 0 and gives an empty string.
    std::wstring w(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0)),
                   L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size()));
    if (!w.empty()) w.pop_back();
    return w;
}

IPin* pin_of(IBaseFilter* filter, PIN_DIRECTION wanted) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    IPin* pin = nullptr;
    // Next returns each pin with a reference. The match leaves the loop still holding it for the
    // caller; other pins are released and the pointer cleared, so running out of pins returns
    // null.
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION dir;
        pin->QueryDirection(&dir);
        if (dir == wanted) break;
        pin->Release();
        pin = nullptr;
    }
    pins->Release();
    return pin;
}

HRESULT create_encoder(const std::string& module, IBaseFilter** encoder) {
    if (module.empty()) {
        return CoCreateInstance(CLSID_MpegVideoEncoder, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IBaseFilter, reinterpret_cast<void**>(encoder));
    }
    // The module is not freed here, because the encoder's code lives in it and must stay loaded as
    // long as the object is used.
    HMODULE dll = LoadLibraryW(widen(module).c_str());
    if (!dll) return HRESULT_FROM_WIN32(GetLastError());
    return create_from_module_file(dll, CLSID_MpegVideoEncoder, IID_IBaseFilter,
                                   reinterpret_cast<void**>(encoder));
}

HRESULT add_avi_source(IGraphBuilder* graph, const std::string& path, IPin** video) {
    IBaseFilter* reader = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&reader));
    if (FAILED(hr)) return hr;
    IFileSourceFilter* file = nullptr;
    hr = reader->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file));
    // From here each step runs only if the ones before it succeeded, so the first failure code
    // reaches the return and the releases are still passed.
    if (SUCCEEDED(hr)) hr = graph->AddFilter(reader, L"File Source");
    // Loading comes before connecting, since the type of data the reader offers depends on the
    // file.
    if (SUCCEEDED(hr)) hr = file->Load(widen(path).c_str(), nullptr);
    if (file) file->Release();
    IBaseFilter* splitter = nullptr;
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&splitter));
    }
    if (SUCCEEDED(hr)) hr = graph->AddFilter(splitter, L"AVI Splitter");
    if (SUCCEEDED(hr)) hr = connect_reader(graph, reader, splitter);
    // The splitter's pins exist once its input is connected.
    if (SUCCEEDED(hr)) {
        *video = pin_of(splitter, PINDIR_OUTPUT);
        if (!*video) hr = VFW_E_NOT_FOUND;
    }
    // Filters already added survive this through the graph's references; one that was never added
    // is destroyed.
    if (splitter) splitter->Release();
    reader->Release();
    return hr;
}

bool is_frame_source_input(const std::string& input) {
    return input == "testpattern" || ends_with(input, ".y4m");
}

int add_frame_source(IGraphBuilder* graph, const Options& o, IPin** video) {
    FrameSourceConfig config;
    if (!frame_source_config(o, &config)) return EXIT_INPUT;
    // Frames are stamped as a capture source stamps them, frame k from k periods on; the
    // encoder counts each due at its end.
    auto* source = new FrameSourceFilter(config);
    // This reference keeps the filter alive while it is added and its pin looked up; the graph's
    // own reference carries it after the Release.
    source->AddRef();
    graph->AddFilter(source, L"Frame source");
    *video = pin_of(source, PINDIR_OUTPUT);
    source->Release();
    return 0;
}
