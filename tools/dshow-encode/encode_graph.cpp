// Encoding through the graph, step by step: the encoder with its settings, the source, the
// writer, the run; each step returns 0 or the exit code of its failure.
#include "tools/dshow-encode/encode_graph.h"

#include <control.h>
#include <evcode.h>
#include <strmif.h>
#include <uuids.h>
#include <windows.h>

#include <cstdio>

#include "tools/dshow-encode/exit_codes.h"
#include "tools/dshow-encode/graph_parts.h"
#include "tools/graph-filters/sample_sink_filter.h"

namespace {

constexpr long PROGRESS_INTERVAL_MS = 500;

// What a run holds, released by release_graph whichever step failed.
struct EncodeGraph {
    IGraphBuilder* graph = nullptr;
    IBaseFilter* encoder = nullptr;
    IEncoderSettings* settings = nullptr;
    IEncoderStatus* status = nullptr;
    IPin* video = nullptr;  // the source's pin that feeds the encoder
    SampleSinkFilter* writer = nullptr;
    std::FILE* out = nullptr;
};

unsigned long code_of(HRESULT hr) {
    return static_cast<unsigned long>(hr);
}

// The graph manager and the encoder in it, given the settings and the coding mode.
int add_encoder(const Options& o, const FilterSettings& settings, EncodeGraph* g) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, reinterpret_cast<void**>(&g->graph));
    if (FAILED(hr)) {
        std::fprintf(stderr, "dshow-encode: no filter graph manager (0x%08lx)\n", code_of(hr));
        return EXIT_ENCODER;
    }
    hr = create_encoder(o.module, &g->encoder);
    if (FAILED(hr)) {
        std::fprintf(
            stderr,
            "dshow-encode: cannot create the encoder (0x%08lx); is QVMPEGVE.ax registered?\n",
            code_of(hr));
        return EXIT_ENCODER;
    }
    g->encoder->QueryInterface(IID_IEncoderSettings, reinterpret_cast<void**>(&g->settings));
    g->encoder->QueryInterface(IID_IEncoderStatus, reinterpret_cast<void**>(&g->status));
    g->settings->SetSettings(&settings);
    IEncoderCodingMode* coding_mode = nullptr;
    if (SUCCEEDED(g->encoder->QueryInterface(IID_IEncoderCodingMode,
                                             reinterpret_cast<void**>(&coding_mode)))) {
        coding_mode->SetCodingMode(o.mode == "enhanced" ? QV_CODING_ENHANCED
                                                        : QV_CODING_COMPATIBLE);
        coding_mode->Release();
    }
    g->graph->AddFilter(g->encoder, L"QV MPEG Video Encoder");
    return 0;
}

int add_source(const Options& o, EncodeGraph* g) {
    if (is_frame_source_input(o.input)) return add_frame_source(g->graph, o, &g->video);
    const HRESULT hr = add_avi_source(g->graph, o.input, &g->video);
    if (FAILED(hr)) {
        std::fprintf(stderr, "dshow-encode: cannot open %s as AVI (0x%08lx)\n", o.input.c_str(),
                     code_of(hr));
        return EXIT_INPUT;
    }
    return 0;
}

// Source -> encoder -> writer. Connect (not ConnectDirect) from the source, so that a decoder
// may come in between.
HRESULT connect_pins(EncodeGraph* g) {
    IPin* encoder_in = pin_of(g->encoder, PINDIR_INPUT);
    IPin* encoder_out = pin_of(g->encoder, PINDIR_OUTPUT);
    IPin* writer_in = pin_of(g->writer, PINDIR_INPUT);
    HRESULT hr = g->graph->Connect(g->video, encoder_in);
    if (SUCCEEDED(hr)) hr = g->graph->ConnectDirect(encoder_out, writer_in, nullptr);
    for (IPin* p : {encoder_in, encoder_out, writer_in}) {
        if (p) p->Release();
    }
    return hr;
}

// The output file and the writer filling it, connected behind the encoder.
int add_writer(const Options& o, EncodeGraph* g) {
    g->out = std::fopen(o.output.c_str(), "wb");
    if (!g->out) {
        std::fprintf(stderr, "dshow-encode: cannot create %s\n", o.output.c_str());
        return EXIT_OUTPUT;
    }
    g->writer = new SampleSinkFilter(GUID_NULL, g->out);
    g->writer->AddRef();
    g->graph->AddFilter(g->writer, L"File writer");
    const HRESULT hr = connect_pins(g);
    if (FAILED(hr)) {
        std::fprintf(stderr, "dshow-encode: the encoder does not take this input (0x%08lx)\n",
                     code_of(hr));
        return EXIT_INPUT;
    }
    return 0;
}

// After a start that failed, Wine's graph keeps its stopped state and leaves the filters it had
// started running: each is stopped on its own.
void stop_every_filter(IGraphBuilder* graph) {
    IEnumFilters* filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters))) return;
    IBaseFilter* f = nullptr;
    while (filters->Next(1, &f, nullptr) == S_OK) {
        f->Stop();
        f->Release();
    }
    filters->Release();
}

// Runs the graph to its end, printing the encoded time; the completion code (0 if none).
long run_graph(IGraphBuilder* graph, IEncoderStatus* status) {
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    long code = 0;
    if (control && events && SUCCEEDED(control->Run())) {
        while (events->WaitForCompletion(PROGRESS_INTERVAL_MS, &code) == E_ABORT) {
            double seconds = 0;
            status->GetEncodeTime(&seconds);
            std::fprintf(stderr, "\rencoded %.2f s ", seconds);
        }
        control->Stop();
    } else if (control) {
        control->Stop();
        stop_every_filter(graph);
    }
    if (control) control->Release();
    if (events) events->Release();
    return code;
}

// The run and its outcome: a graph that stopped early, wrote nothing or could not write fails.
int run_to_end(const Options& o, EncodeGraph* g) {
    const long code = run_graph(g->graph, g->status);
    IEncoderSettingsCheck* check = nullptr;
    g->encoder->QueryInterface(IID_IEncoderSettingsCheck, reinterpret_cast<void**>(&check));
    WCHAR refusal[320] = {};
    const bool refused = check && check->GetLastRefusal(nullptr, refusal, 320) != S_OK;
    if (check) check->Release();
    if (refused) {
        std::fprintf(stderr, "dshow-encode: the encoder refused these settings: %ls\n", refusal);
        return EXIT_ENCODER;
    }
    double seconds = 0;
    g->status->GetEncodeTime(&seconds);
    std::fprintf(stderr, "\rencoded %.2f s, %lld bytes\n", seconds,
                 static_cast<long long>(g->writer->BytesWritten()));
    if (code != EC_COMPLETE) {
        std::fprintf(stderr, "dshow-encode: the graph did not complete (event %ld)\n", code);
        return EXIT_ENCODER;
    }
    if (g->writer->BytesWritten() == 0) {
        std::fprintf(stderr, "dshow-encode: the encoder refused these settings\n");
        return EXIT_ENCODER;
    }
    if (g->writer->WriteFailed()) {
        std::fprintf(stderr, "dshow-encode: writing %s failed\n", o.output.c_str());
        return EXIT_OUTPUT;
    }
    return 0;
}

// Releases what the run holds and closes the output; the final exit code.
int release_graph(const Options& o, EncodeGraph* g, int result) {
    if (g->video) g->video->Release();
    if (g->graph) g->graph->Release();  // releases the filters it holds
    if (g->writer) g->writer->Release();
    if (g->settings) g->settings->Release();
    if (g->status) g->status->Release();
    if (g->encoder) g->encoder->Release();
    if (g->out && std::fclose(g->out) != 0 && result == 0) result = EXIT_OUTPUT;
    // A failed run leaves no file that could pass for a complete stream.
    if (g->out && result != 0) std::remove(o.output.c_str());
    return result;
}

}  // namespace

int encode(const Options& o) {
    FilterSettings settings;
    if (!to_settings(o, &settings)) {
        std::fprintf(stderr, "dshow-encode: bad --size or --mask\n");
        return EXIT_USAGE;
    }
    EncodeGraph g;
    int result = add_encoder(o, settings, &g);
    if (result == 0) result = add_source(o, &g);
    if (result == 0) result = add_writer(o, &g);
    if (result == 0) result = run_to_end(o, &g);
    return release_graph(o, &g, result);
}
