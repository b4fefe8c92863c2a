// filter-sample: an AVI file (uncompressed video) to an MPEG video elementary stream, through the
// platform's File Source, its AVI splitter, the QV MPEG Video Encoder and the File Writer.
//
//   filter-sample INPUT.avi OUTPUT.mpv [dvd|svcd|vcd|mpeg1|mpeg2] [--module QVMPEGVE.ax]
//
// Without --module the encoder comes from its registration (regsvr32 QVMPEGVE.ax).
#include <control.h>
#include <evcode.h>
#include <strmif.h>
#include <uuids.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "filter/qvmpegve.h"

namespace {

// The encoder from a module file, as COM would create it from the registration.
HRESULT create_encoder(const wchar_t* module, IBaseFilter** encoder) {
    // With no module path COM finds the class through its registration. This path needs COM
    // initialised on the calling thread, which wmain does before encode runs.
    if (!module)
        return CoCreateInstance(CLSID_MpegVideoEncoder, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IBaseFilter, reinterpret_cast<void**>(encoder));
    // The module stays loaded after this function returns, because the encoder handed back runs
    // code inside it. Unloading it before the encoder's last release would leave that object's
    // methods pointing at unmapped memory.
    HMODULE dll = LoadLibraryW(module);
    if (!dll) return HRESULT_FROM_WIN32(GetLastError());
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    if (!get) return E_NOINTERFACE;
    IClassFactory* factory = nullptr;
    HRESULT hr = get(CLSID_MpegVideoEncoder, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(encoder));
    // The factory serves for one instance only, so its reference goes whether or not
    // CreateInstance succeeded; hr still carries that result.
    factory->Release();
    return hr;
}

// Walks the filter's pins and returns the first one with the wanted direction, connected or not.
// The caller owns the reference returned. Null means that the pins could not be listed or that
// none matches; encode turns either into E_FAIL.
IPin* first_pin(IBaseFilter* filter, PIN_DIRECTION wanted) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION dir;
        // Leaving the loop here keeps the reference from Next, which becomes the caller's.
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == wanted) break;
        pin->Release();
        // Cleared so that running out of pins returns null and not the last pin, already released.
        pin = nullptr;
    }
    pins->Release();
    return pin;
}

// Turns a preset name into its index in NAMES, which encode stores unchanged as
// FilterSettings::preset. The order of the names is therefore part of the contract with the
// encoder: "svcd" gives 3. The comparison is case-sensitive, and an unknown name gives -1.
int preset_of(const wchar_t* name) {
    const wchar_t* const NAMES[] = {L"mpeg1", L"vcd", L"mpeg2", L"svcd", L"dvd"};
    for (int i = 0; i < 5; i++)
        if (std::wcscmp(name, NAMES[i]) == 0) return i;
    return -1;
}

// The whole job; 0 on success, else the step that failed reported on standard error.
int encode(const wchar_t* input, const wchar_t* output, int preset, const wchar_t* module) {
    // Every pointer starts null and each step runs only while hr is a success, so after a failure
    // the later pointers are still null and the release loop at the end can skip them.
    IGraphBuilder* graph = nullptr;
    IBaseFilter *source = nullptr, *encoder = nullptr, *writer = nullptr;
    IPin *sourceOut = nullptr, *encoderIn = nullptr, *encoderOut = nullptr, *writerIn = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    // Stays 1 on every path except a run that ends with EC_COMPLETE.
    int result = 1;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
    if (SUCCEEDED(hr)) hr = graph->AddSourceFilter(input, L"Source", &source);
    if (SUCCEEDED(hr)) hr = create_encoder(module, &encoder);
    if (SUCCEEDED(hr)) hr = graph->AddFilter(encoder, L"QV MPEG Video Encoder");
    // The settings: the chosen preset at its default size for NTSC; checked before the graph
    // runs, so that a refusal is a message and not a failed start.
    IEncoderSettings* settings = nullptr;
    IEncoderSettingsCheck* check = nullptr;
    if (SUCCEEDED(hr))
        hr = encoder->QueryInterface(IID_IEncoderSettings, reinterpret_cast<void**>(&settings));
    if (SUCCEEDED(hr))
        hr = encoder->QueryInterface(IID_IEncoderSettingsCheck, reinterpret_cast<void**>(&check));
    if (SUCCEEDED(hr)) {
        FilterSettings s;
        // Reading the current settings first means that writing them back changes the preset
        // alone.
        settings->GetSettings(&s);
        s.preset = preset;
        settings->SetSettings(&s);
    }
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&writer));
    IFileSinkFilter* sink = nullptr;
    if (SUCCEEDED(hr))
        hr = writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink));
    if (SUCCEEDED(hr)) hr = sink->SetFileName(output, nullptr);
    if (SUCCEEDED(hr)) hr = graph->AddFilter(writer, L"File Writer");
    // The graph puts the splitter between the file and the encoder; the encoder offers the File
    // Writer its byte-stream type.
    if (SUCCEEDED(hr)) {
        sourceOut = first_pin(source, PINDIR_OUTPUT);
        encoderIn = first_pin(encoder, PINDIR_INPUT);
        encoderOut = first_pin(encoder, PINDIR_OUTPUT);
        writerIn = first_pin(writer, PINDIR_INPUT);
        // first_pin reports failure only as null, so the four results are folded into hr here,
        // before Connect uses them.
        hr = sourceOut && encoderIn && encoderOut && writerIn ? S_OK : E_FAIL;
    }
    if (SUCCEEDED(hr)) hr = graph->Connect(sourceOut, encoderIn);
    if (FAILED(hr)) std::fprintf(stderr, "filter-sample: cannot build the graph (0x%08lx)\n", hr);
    WCHAR reason[320] = {};
    // Anything but S_OK counts as a refusal, including success codes such as S_FALSE. The buffer
    // starts zeroed, so the message is still a terminated string if no reason is written.
    if (SUCCEEDED(hr) && check->CheckSettings(nullptr, nullptr, reason, 320) != S_OK) {
        std::fprintf(stderr, "filter-sample: the encoder refuses the settings: %ls\n", reason);
        hr = E_FAIL;
    } else if (SUCCEEDED(hr)) {
        // The output side is connected only once the settings have passed the check.
        hr = graph->Connect(encoderOut, writerIn);
        if (SUCCEEDED(hr))
            hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        if (SUCCEEDED(hr))
            hr = graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
        if (SUCCEEDED(hr)) hr = control->Run();
        long code = 0;
        // Run returns before the stream is through, so this waits without a time limit for the
        // graph's completion or abort event.
        if (SUCCEEDED(hr)) hr = events->WaitForCompletion(INFINITE, &code);
        // Runs after a failed Run or wait too, so that the filters are stopped before they are
        // released; control is null if its query failed.
        if (control) control->Stop();
        // Both tests are needed: the wait also succeeds when the graph ends with an abort event,
        // and then code differs from EC_COMPLETE.
        if (SUCCEEDED(hr) && code == EC_COMPLETE) {
            result = 0;
        } else {
            std::fprintf(stderr, "filter-sample: the graph did not complete (0x%08lx, event %ld)\n",
                         hr, code);
        }
    }
    // The casts give the list one element type. Interfaces and pins go before their filters, and
    // the graph, which holds its own references to the filters, goes last.
    for (IUnknown* p : {static_cast<IUnknown*>(events), static_cast<IUnknown*>(control),
                        static_cast<IUnknown*>(sourceOut), static_cast<IUnknown*>(encoderIn),
                        static_cast<IUnknown*>(encoderOut), static_cast<IUnknown*>(writerIn),
                        static_cast<IUnknown*>(sink), static_cast<IUnknown*>(check),
                        static_cast<IUnknown*>(settings), static_cast<IUnknown*>(writer),
                        static_cast<IUnknown*>(encoder), static_cast<IUnknown*>(source),
                        static_cast<IUnknown*>(graph)})
        if (p) p->Release();
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const wchar_t* module = nullptr;
    // The option is recognised only as the last two arguments. Taking them off argc lets the
    // checks below ignore it: INPUT OUTPUT svcd --module X has argc 6, which becomes 4, and
    // argv[3] is still the preset.
    if (argc >= 3 && std::wcscmp(argv[argc - 2], L"--module") == 0) {
        module = argv[argc - 1];
        argc -= 2;
    }
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr,
                     "usage: filter-sample INPUT.avi OUTPUT.mpv [dvd|svcd|vcd|mpeg1|mpeg2] "
                     "[--module QVMPEGVE.ax]\n");
        return 2;
    }
    // Without a name the preset is 4, the index of "dvd" in preset_of.
    const int preset = argc == 4 ? preset_of(argv[3]) : 4;
    if (preset < 0) {
        std::fprintf(stderr, "filter-sample: unknown preset %ls\n", argv[3]);
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // encode releases all its interfaces before it returns, so none outlives CoUninitialize.
    const int result = encode(argv[1], argv[2], preset, module);
    CoUninitialize();
    return result;
}
