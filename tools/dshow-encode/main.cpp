// dshow-encode: builds the graph source -> QV MPEG Video Encoder -> file writer and runs it,
// printing the encoded time as it grows.
#include <control.h>
#include <evcode.h>
#include <strmif.h>
#include <uuids.h>
#include <windows.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "filter/qvmpegve.h"
#include "tools/graph-filters/frame_source_filter.h"
#include "tools/graph-filters/sample_sink_filter.h"

namespace {

// Turns a command line into one run of a DirectShow graph and reports the outcome as an exit code.
// main parses and checks the options, then encode converts them to filter settings, creates the
// encoder, attaches a generated, Y4M or AVI source, and connects a sink that writes to the output
// file. run_graph plays the graph until it signals an event, polling the encoder for progress. COM
// must be initialized around encode, which releases its interfaces before it returns, and messages
// go to stderr.
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INPUT = 3;
constexpr int EXIT_ENCODER = 4;
constexpr int EXIT_OUTPUT = 5;
constexpr long PROGRESS_INTERVAL_MS = 500;

// The position in the list is the number stored in the settings, so the order matters: "dvd"
// becomes preset 4, and in the next table "16:9" becomes aspect 2.
const char* const PRESETS[] = {"mpeg1", "vcd", "mpeg2", "svcd", "dvd", "qvcd", "qdvd"};
const char* const ASPECTS[] = {"1:1", "4:3", "16:9"};

// Matches exactly, case included, and returns -1 for an unknown name. The option parser admits
// only listed names, so the lists given to CLI::IsMember in main must stay in step with these
// tables.
int index_of(const std::string& name, const char* const* names, int count) {
    for (int i = 0; i < count; i++) {
        if (name == names[i]) return i;
    }
    return -1;
}

// Both numbers must be read and be positive: "352x240" gives 352 and 240, while "352" or "0x240"
// is refused. The outputs may already be changed when the result is false.
bool parse_size(const std::string& s, int* w, int* h) {
    return std::sscanf(s.c_str(), "%dx%d", w, h) == 2 && *w > 0 && *h > 0;
}

std::wstring widen(const std::string& s) {
    // A length of -1 makes the conversion include the terminator, so "abc" measures 4 characters
    // here; the last one is dropped below to leave a string of 3. A failed conversion measures 0
    // and gives an empty string.
    std::wstring w(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0)),
                   L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size()));
    if (!w.empty()) w.pop_back();
    return w;
}

bool ends_with(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    // The comparison ignores case, so "CLIP.Y4M" also matches ".y4m".
    return _stricmp(s.c_str() + s.size() - n, suffix) == 0;
}

// Returns the first pin of the wanted direction, or null if there is none. The pin carries a
// reference that the caller must release.
IPin* pin_of(IBaseFilter* filter, PIN_DIRECTION wanted) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION dir;
        pin->QueryDirection(&dir);
        // Leaving the loop here keeps the reference from Next for the caller; pins that do not
        // match are released, and the pointer is cleared so that running out of pins returns null.
        if (dir == wanted) break;
        pin->Release();
        pin = nullptr;
    }
    pins->Release();
    return pin;
}

// The registered encoder, or the one of the module file given.
HRESULT create_encoder(const std::string& module, IBaseFilter** encoder) {
    if (module.empty()) {
        return CoCreateInstance(CLSID_MpegVideoEncoder, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IBaseFilter, reinterpret_cast<void**>(encoder));
    }
    // Loading the file directly and asking its class factory needs no registration. The module is
    // not unloaded on success, because the encoder handed back runs code inside it.
    HMODULE dll = LoadLibraryW(widen(module).c_str());
    if (!dll) return HRESULT_FROM_WIN32(GetLastError());
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    if (!get) return E_NOINTERFACE;
    IClassFactory* factory = nullptr;
    HRESULT hr = get(CLSID_MpegVideoEncoder, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(encoder));
    factory->Release();
    return hr;
}

// The platform's File Source and AVI Splitter; returns the splitter's first output pin.
HRESULT add_avi_source(IGraphBuilder* graph, const std::string& path, IPin** video) {
    IBaseFilter* reader = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&reader));
    if (FAILED(hr)) return hr;
    IFileSourceFilter* file = nullptr;
    hr = reader->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file));
    // From here each step runs only if the ones before it succeeded, so hr keeps the first failure
    // while the releases further down still take place.
    if (SUCCEEDED(hr)) hr = graph->AddFilter(reader, L"File Source");
    if (SUCCEEDED(hr)) hr = file->Load(widen(path).c_str(), nullptr);
    if (file) file->Release();
    IBaseFilter* splitter = nullptr;
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&splitter));
    }
    if (SUCCEEDED(hr)) hr = graph->AddFilter(splitter, L"AVI Splitter");
    IPin* out = SUCCEEDED(hr) ? pin_of(reader, PINDIR_OUTPUT) : nullptr;
    IPin* in = SUCCEEDED(hr) ? pin_of(splitter, PINDIR_INPUT) : nullptr;
    // A missing pin on either side counts as a failure, although no call has returned an error
    // code for it.
    if (SUCCEEDED(hr)) hr = (out && in) ? graph->ConnectDirect(out, in, nullptr) : E_FAIL;
    if (out) out->Release();
    if (in) in->Release();
    // The splitter's pins exist once its input is connected.
    if (SUCCEEDED(hr)) {
        *video = pin_of(splitter, PINDIR_OUTPUT);
        // On success the caller owns the pin returned in video; a splitter that offers no output
        // is reported as an error, so success always comes with a pin.
        if (!*video) hr = VFW_E_NOT_FOUND;
    }
    // These are only the local references: the graph holds its own to the filters added to it,
    // which keeps the chain alive after return.
    if (splitter) splitter->Release();
    reader->Release();
    return hr;
}

// The initial values are the defaults for options left out on the command line. They reach the
// same conversions as typed values, so a default has to be a name or size that to_settings
// accepts.
struct Options {
    std::string input, output, module;
    std::string preset = "mpeg1", tv = "ntsc", size = "720x480", aspect = "1:1";
    int bitrate = 4000000, frame_rate_code = 4, quality = 6;
    bool invert = false, deinterlace = false, offline = false, end_code = false;
    std::string mask;  // "L,T,R,B"
    int frames = 150;
    std::string pattern_size = "352x240", format = "i420";
    std::string mode = "compatible";  // the filter's coding mode (its default: compatible)
};

// Starts from default settings and fills in the options. False means that the size or the mask
// could not be read; the structure is then partly filled and must not be used.
bool to_settings(const Options& o, FilterSettings* s) {
    *s = FilterSettings{};
    // The count must equal the number of entries in PRESETS, as the 3 below must for ASPECTS: a
    // smaller one hides the last names, a larger one reads past the array.
    s->preset = index_of(o.preset, PRESETS, 7);
    s->tv_system = o.tv == "pal" ? 1 : 0;
    s->aspect = index_of(o.aspect, ASPECTS, 3);
    // The size is checked for every preset, even one for which the user gave no --size; the
    // default passes.
    if (!parse_size(o.size, &s->width, &s->height)) return false;
    s->frame_rate_code = o.frame_rate_code;
    s->bit_rate = o.bitrate;
    s->quality = o.quality;
    s->invert = o.invert;
    s->deinterlace = o.deinterlace;
    s->offline = o.offline;
    s->write_end_code = o.end_code;
    if (!o.mask.empty()) {
        // The mask is switched on only when the option was given. "10,20,30,40" sets left 10, top
        // 20, right 30 and bottom 40; "10,20,30" yields three values and fails.
        s->mask_enable = 1;
        if (std::sscanf(o.mask.c_str(), "%d,%d,%d,%d", &s->mask_left, &s->mask_top, &s->mask_right,
                        &s->mask_bottom) != 4) {
            return false;
        }
    }
    return true;
}

// Runs the graph to its end, printing the encoded time; the completion code (0 if none).
long run_graph(IGraphBuilder* graph, IEncoderStatus* status) {
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    long code = 0;
    // If the graph cannot be controlled or started, code stays 0, which differs from EC_COMPLETE,
    // so encode reports the run as incomplete.
    if (control && events && SUCCEEDED(control->Run())) {
        // E_ABORT means that the wait timed out with the graph still running, so progress is
        // printed about every half second. Any other result ends the loop, including an error
        // event, whose code is returned.
        while (events->WaitForCompletion(PROGRESS_INTERVAL_MS, &code) == E_ABORT) {
            double seconds = 0;
            status->GetEncodeTime(&seconds);
            std::fprintf(stderr, "\rencoded %.2f s ", seconds);
        }
        // Completion does not stop a graph by itself: it stays in the running state until told to
        // stop, so this is needed before its parts are released.
        control->Stop();
    }
    if (control) control->Release();
    if (events) events->Release();
    return code;
}

// Returns 0 or one of the exit codes. Failures before the encoder exists return at once; later
// ones set result, which makes the remaining stages skip themselves and lets control reach the
// common cleanup at the end.
int encode(const Options& o) {
    FilterSettings settings;
    if (!to_settings(o, &settings)) {
        std::fprintf(stderr, "dshow-encode: bad --size or --mask\n");
        return EXIT_USAGE;
    }
    IGraphBuilder* graph = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
    if (FAILED(hr)) {
        std::fprintf(stderr, "dshow-encode: no filter graph manager (0x%08lx)\n",
                     static_cast<unsigned long>(hr));
        return EXIT_ENCODER;
    }
    IBaseFilter* encoder = nullptr;
    hr = create_encoder(o.module, &encoder);
    if (FAILED(hr)) {
        std::fprintf(
            stderr,
            "dshow-encode: cannot create the encoder (0x%08lx); is QVMPEGVE.ax registered?\n",
            static_cast<unsigned long>(hr));
        graph->Release();
        return EXIT_ENCODER;
    }
    IEncoderSettings* encoder_settings = nullptr;
    IEncoderStatus* status = nullptr;
    encoder->QueryInterface(IID_IEncoderSettings, reinterpret_cast<void**>(&encoder_settings));
    encoder->QueryInterface(IID_IEncoderStatus, reinterpret_cast<void**>(&status));
    encoder_settings->SetSettings(&settings);
    IEncoderCodingMode* coding_mode = nullptr;
    // This interface is optional: an encoder that lacks it is still used, and --mode then has no
    // effect.
    if (SUCCEEDED(encoder->QueryInterface(IID_IEncoderCodingMode,
                                          reinterpret_cast<void**>(&coding_mode)))) {
        coding_mode->SetCodingMode(o.mode == "enhanced" ? QV_CODING_ENHANCED
                                                        : QV_CODING_COMPATIBLE);
        coding_mode->Release();
    }
    graph->AddFilter(encoder, L"QV MPEG Video Encoder");

    int result = 0;
    IPin* video = nullptr;
    if (o.input == "testpattern" || ends_with(o.input, ".y4m")) {
        FrameSourceConfig config;
        FrameFormat format = FrameFormat::I420;
        frame_format_from_name(o.format.c_str(), &format);
        config.format = format;
        std::string error;
        if (o.input == "testpattern") {
            // The result can be ignored, because main has already refused a pattern size that does
            // not parse.
            parse_size(o.pattern_size, &config.width, &config.height);
            config.frame = test_pattern_frames(config.width, config.height);
            config.frame_count = o.frames;
            config.avg_time_per_frame = 333667;
        } else if (!y4m_frames(o.input.c_str(), &config, &error)) {
            std::fprintf(stderr, "dshow-encode: %s\n", error.c_str());
            result = EXIT_INPUT;
        } else {
            // The limit applies to files as well: without --frames, the default of 150 is also the
            // most that is taken from a Y4M file.
            config.frame_count = o.frames > 0 ? o.frames : INT_MAX;
        }
        // Each frame is stamped with its end, where the encoder counts it due: no frame is lost.
        const int64_t period = config.avg_time_per_frame;
        // The period is captured by value, so the function does not depend on this block's local
        // variable after the block ends.
        config.stamp = [period](int k) {
            SampleStamp s;
            // With a period of 333667, frame 0 runs from 333667 to 667334 and frame 1 starts at
            // 667334. The period is 64 bits wide, which makes the product so too; in 32 bits it
            // would overflow from frame 6436 on.
            s.start = (k + 1) * period;
            s.stop = s.start + period;
            return s;
        };
        // A Y4M file that could not be opened has set result, and no source is built from its
        // configuration.
        if (result == 0) {
            auto* source = new FrameSourceFilter(config);
            // The local reference keeps the source alive while it is added and its pin is looked
            // up; afterwards the graph's reference takes over.
            source->AddRef();
            graph->AddFilter(source, L"Frame source");
            video = pin_of(source, PINDIR_OUTPUT);
            source->Release();
        }
    } else if (FAILED(hr = add_avi_source(graph, o.input, &video))) {
        std::fprintf(stderr, "dshow-encode: cannot open %s as AVI (0x%08lx)\n", o.input.c_str(),
                     static_cast<unsigned long>(hr));
        result = EXIT_INPUT;
    }

    // The output is opened only after the input, because "wb" truncates: a mistyped input name
    // leaves an existing output file untouched.
    std::FILE* out = result == 0 ? std::fopen(o.output.c_str(), "wb") : nullptr;
    if (result == 0 && !out) {
        std::fprintf(stderr, "dshow-encode: cannot create %s\n", o.output.c_str());
        result = EXIT_OUTPUT;
    }
    SampleSinkFilter* writer = nullptr;
    if (result == 0) {
        // The sink writes through this handle, but encode closes it, so the handle must stay open
        // until the graph and the writer are released.
        writer = new SampleSinkFilter(GUID_NULL, out);
        writer->AddRef();
        graph->AddFilter(writer, L"File writer");
        IPin* encoder_in = pin_of(encoder, PINDIR_INPUT);
        IPin* encoder_out = pin_of(encoder, PINDIR_OUTPUT);
        IPin* writer_in = pin_of(writer, PINDIR_INPUT);
        // Connect (not ConnectDirect) from the source, so that a decoder may come in between.
        hr = graph->Connect(video, encoder_in);
        if (SUCCEEDED(hr)) hr = graph->ConnectDirect(encoder_out, writer_in, nullptr);
        // The connections do not need these references, so they are dropped on success and failure
        // alike; a pin that was not found is null and skipped.
        for (IPin* p : {encoder_in, encoder_out, writer_in}) {
            if (p) p->Release();
        }
        if (FAILED(hr)) {
            std::fprintf(stderr, "dshow-encode: the encoder does not take this input (0x%08lx)\n",
                         static_cast<unsigned long>(hr));
            result = EXIT_INPUT;
        }
    }
    if (result == 0) {
        const long code = run_graph(graph, status);
        double seconds = 0;
        status->GetEncodeTime(&seconds);
        std::fprintf(stderr, "\rencoded %.2f s, %lld bytes\n", seconds,
                     static_cast<long long>(writer->BytesWritten()));
        // The order decides which message is shown: an incomplete run comes first, then a complete
        // run without a byte, and a write failure only when some bytes were counted.
        if (code != EC_COMPLETE) {
            std::fprintf(stderr, "dshow-encode: the graph did not complete (event %ld)\n", code);
            result = EXIT_ENCODER;
        } else if (writer->BytesWritten() == 0) {
            std::fprintf(stderr, "dshow-encode: the encoder refused these settings\n");
            result = EXIT_ENCODER;
        } else if (writer->WriteFailed()) {
            std::fprintf(stderr, "dshow-encode: writing %s failed\n", o.output.c_str());
            result = EXIT_OUTPUT;
        }
    }
    // Everything that could still use the file is released before it is closed below. The writer's
    // own reference has kept it valid for the byte counts above.
    if (video) video->Release();
    graph->Release();  // releases the filters it holds
    if (writer) writer->Release();
    encoder_settings->Release();
    status->Release();
    encoder->Release();
    // Closing flushes buffered data, so a full disk may show up only here. An earlier error keeps
    // its own code.
    if (out && std::fclose(out) != 0 && result == 0) result = EXIT_OUTPUT;
    // A failed run leaves no file that could pass for a complete stream.
    if (out && result != 0) std::remove(o.output.c_str());
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Encode video to MPEG through a DirectShow graph with the QV MPEG Video Encoder.\n"
        "INPUT: 'testpattern', a YUV4MPEG2 4:2:0 file (.y4m) or an AVI file. OUTPUT: the\n"
        "elementary stream."};
    // Paths may begin with '/' (Wine maps them): no options in the /x form.
    app.allow_windows_style_options(false);
    Options o;
    app.add_option("INPUT", o.input, "'testpattern', FILE.y4m or FILE.avi")->required();
    app.add_option("OUTPUT", o.output, "output elementary stream")->required();
    app.add_option("--module", o.module, "use this QVMPEGVE.ax instead of the registered one");
    app.add_option("--preset", o.preset, "mpeg1|vcd|mpeg2|svcd|dvd|qvcd|qdvd")
        ->check(CLI::IsMember({"mpeg1", "vcd", "mpeg2", "svcd", "dvd", "qvcd", "qdvd"}));
    app.add_option("--tv", o.tv, "ntsc|pal")->check(CLI::IsMember({"ntsc", "pal"}));
    app.add_option("--size", o.size, "picture size WxH for the presets that take it");
    app.add_option("--bitrate", o.bitrate, "bits per second");
    app.add_option("--frame-rate-code", o.frame_rate_code,
                   "1 23.976, 2 24, 3 25, 4 29.97, 5 30 (1..8)")
        ->check(CLI::Range(1, 8));
    app.add_option("--aspect", o.aspect, "1:1|4:3|16:9")
        ->check(CLI::IsMember({"1:1", "4:3", "16:9"}));
    app.add_option("--quality", o.quality, "0 (fast) .. 9 (best)")->check(CLI::Range(0, 9));
    app.add_option("--mode", o.mode, "compatible|enhanced coding (default compatible)")
        ->check(CLI::IsMember({"compatible", "enhanced"}));
    app.add_flag("--invert", o.invert, "flip pictures upside down");
    app.add_flag("--deinterlace", o.deinterlace, "vertical blend of luminance");
    app.add_flag("--offline", o.offline, "the offline flag (stored only)");
    app.add_option("--mask", o.mask, "blank the input outside L,T,R,B");
    app.add_flag("--end-code", o.end_code, "end the stream with a sequence end code");
    app.add_option("--frames", o.frames,
                   "frames of the test pattern (default 150) or at most of a Y4M file")
        ->check(CLI::Range(1, 2147483647));
    app.add_option("--pattern-size", o.pattern_size,
                   "size of the test pattern WxH (default 352x240)");
    app.add_option("--format", o.format,
                   "pixel format the source pushes: yuy2|uyvy|yv12|i420|iyuv|rgb24")
        ->check(CLI::IsMember({"yuy2", "uyvy", "yv12", "i420", "iyuv", "rgb24"}));
    // On a parse error or a help request this macro returns from main, before COM is initialized.
    CLI11_PARSE(app, argc, argv);
    int w = 0, h = 0;
    // Checked for every input, not just the test pattern; the two numbers are discarded and encode
    // parses the text again.
    if (!parse_size(o.pattern_size, &w, &h)) {
        std::fprintf(stderr, "dshow-encode: bad --pattern-size '%s'\n", o.pattern_size.c_str());
        return EXIT_USAGE;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int result = encode(o);
    CoUninitialize();
    return result;
}
