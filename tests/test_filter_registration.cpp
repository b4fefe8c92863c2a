// Registration of QVMPEGVE.ax with regsvr32: the class keys, the filter mapper's entry and its
// merit, creation through the registered class, removal, and the module's unload test.
#include <gtest/gtest.h>
#include <strmif.h>
#include <uuids.h>

#include <cwctype>
#include <string>

#include "win_support/com_module.h"
#include "win_support/encoder_graph.h"

namespace {

// The brace form of a GUID is 38 characters plus the terminator, so 40 always suffices and the
// result of StringFromGUID2 needs no check. The text serves both as a registry key name and,
// lowered, for comparison in mapper_finds.
std::wstring guid_text(REFGUID guid) {
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

// A string value of HKCR\key, or nullopt-like empty with found = false.
bool read_value(const std::wstring& key, const wchar_t* name, std::wstring* value) {
    // RegGetValueW counts in bytes, not characters, hence sizeof. A string longer than 1023
    // characters does not fit and reads as not found.
    wchar_t buffer[1024];
    DWORD bytes = sizeof(buffer);
    // A null name reads the key's default value. A value that is not a string fails here as well,
    // and *value then keeps what it held before.
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer,
                     &bytes) != ERROR_SUCCESS) {
        return false;
    }
    *value = buffer;
    return true;
}

// Any failure to open the key counts as absent, not only a missing one.
bool key_exists(const std::wstring& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

// Registry paths and GUID text may differ in letter case without differing in meaning, so both
// sides of a comparison go through here.
std::wstring lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// Registration runs in a process of its own, through the module's exported entry points. /s
// suppresses the message boxes that would halt an unattended run, and the quotes keep a path with
// spaces in one argument.
int regsvr32(bool unregister) {
    return run_program(std::wstring(L"regsvr32.exe /s ") + (unregister ? L"/u " : L"") + L"\"" +
                       windows_path(QV_MODULE_PATH) + L"\"");
}

// Whether the filter mapper offers the encoder for video of the subtype at the merit.
bool mapper_finds(const GUID& subtype, DWORD merit) {
    IFilterMapper2* mapper = nullptr;
    // Needs COM initialised on the calling thread. A mapper that cannot be created gives the same
    // false as an encoder that is not found.
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, reinterpret_cast<void**>(&mapper)))) {
        return false;
    }
    // One media type is a major type and subtype pair, so these two GUIDs are passed with a count
    // of 1.
    GUID types[2] = {MEDIATYPE_Video, subtype};
    IEnumMoniker* found = nullptr;
    bool seen = false;
    // The merit argument is a minimum: filters at or above it are enumerated. The query asks for
    // filters with an input pin taking the type and sets no condition on outputs.
    if (SUCCEEDED(mapper->EnumMatchingFilters(&found, 0, FALSE, merit, TRUE, 1, types, nullptr,
                                              nullptr, FALSE, FALSE, 0, nullptr, nullptr,
                                              nullptr)) &&
        found) {
        IMoniker* moniker = nullptr;
        // A match ends the loop only at the next test of the condition, after the body has
        // released the bag and the moniker.
        while (!seen && found->Next(1, &moniker, nullptr) == S_OK) {
            IPropertyBag* bag = nullptr;
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                                 reinterpret_cast<void**>(&bag)))) {
                VARIANT v;
                // Read takes the variant's type on entry as the type wanted. An empty variant
                // accepts whatever is stored, so the type is checked afterwards.
                VariantInit(&v);
                if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR) {
                    seen = lower(v.bstrVal) == lower(guid_text(CLSID_MpegVideoEncoder));
                }
                // This frees the string just compared, so it has to come after the comparison.
                // After a failed Read the variant is still empty and clearing it does nothing.
                VariantClear(&v);
                bag->Release();
            }
            moniker->Release();
        }
        found->Release();
    }
    mapper->Release();
    return seen;
}

// One expected class key: the name is both the default value it must hold and the label printed
// when that value is missing.
struct ClassCase {
    const CLSID* clsid;
    const wchar_t* name;
};

TEST(Registration, RegisterTwiceThenUnregisterRemovesEverything) {
    ASSERT_EQ(regsvr32(false), 0);
    ASSERT_EQ(regsvr32(false), 0);  // again over the existing entries
    const std::wstring module = lower(windows_path(QV_MODULE_PATH));
    for (const ClassCase& c :
         {ClassCase{&CLSID_MpegVideoEncoder, L"QV MPEG Video Encoder"},
          ClassCase{&CLSID_MpegVideoEncoderPage, L"QV MPEG Video Encoder Property Page"}}) {
        const std::wstring key = L"CLSID\\" + guid_text(*c.clsid);
        std::wstring value;
        // The same string receives each read and a failed read leaves it unchanged, so the
        // assertion stops the test before an old value could be compared.
        ASSERT_TRUE(read_value(key, nullptr, &value)) << c.name;
        EXPECT_EQ(value, c.name);
        ASSERT_TRUE(read_value(key + L"\\InprocServer32", nullptr, &value));
        EXPECT_EQ(lower(value), module);
        // "Both" lets COM create the object directly in single-threaded and multithreaded
        // apartments alike, without a proxy.
        ASSERT_TRUE(read_value(key + L"\\InprocServer32", L"ThreadingModel", &value));
        EXPECT_EQ(value, L"Both");
    }
    // The filter's entry among the DirectShow filters, under its display name.
    const std::wstring instance = L"CLSID\\" + guid_text(CLSID_LegacyAmFilterCategory) +
                                  L"\\Instance\\" + guid_text(CLSID_MpegVideoEncoder);
    std::wstring friendly;
    ASSERT_TRUE(read_value(instance, L"FriendlyName", &friendly));
    EXPECT_EQ(friendly, L"QV MPEG Video Encoder");
    // The mapper advertises the registered input types at merit MERIT_DO_NOT_USE exactly.
    EXPECT_TRUE(mapper_finds(MEDIASUBTYPE_YUY2, MERIT_DO_NOT_USE));
    EXPECT_TRUE(mapper_finds(MEDIASUBTYPE_RGB32, MERIT_DO_NOT_USE));
    // Because the query's merit is a minimum, being found at one value and not at the next pins
    // the registered merit to exactly that value.
    EXPECT_FALSE(mapper_finds(MEDIASUBTYPE_YUY2, MERIT_DO_NOT_USE + 1));
    EXPECT_FALSE(mapper_finds(MEDIASUBTYPE_IYUV, MERIT_DO_NOT_USE));  // accepted, not listed

    // The registered class makes a working encoder.
    IBaseFilter* encoder = nullptr;
    // Creation by class identifier goes through the registry, so this also exercises the
    // InprocServer32 path checked above.
    ASSERT_EQ(CoCreateInstance(CLSID_MpegVideoEncoder, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IBaseFilter, reinterpret_cast<void**>(&encoder)),
              S_OK);
    FrameSourceConfig c;
    c.width = 176;
    c.height = 120;
    c.frame_count = 4;
    c.frame = test_pattern_frames(176, 120);
    // Stamps one 29.97 period apart match the default frame rate, so each of the 4 input frames
    // becomes one picture and the reference is built from frames 0 to 3.
    c.stamp = stamps_every(0, PERIOD_2997);
    FilterSettings s = default_settings();
    s.width = 176;
    s.height = 120;
    {
        // The block ends the graph's life before the test releases its own reference to the
        // encoder.
        EncoderGraph g(encoder, c);
        // The default picture is 720 x 480, so the source's 176 x 120 has to be set before the
        // graph connects and runs.
        g.settings->SetSettings(&s);
        ASSERT_EQ(g.Connect(), S_OK);
        ASSERT_EQ(g.RunToCompletion(), EC_COMPLETE);
        EXPECT_TRUE(g.sink->Stream() ==
                    reference_stream(s, FrameFormat::I420, 176, 120, {0, 1, 2, 3}));
    }
    encoder->Release();

    ASSERT_EQ(regsvr32(true), 0);
    EXPECT_FALSE(key_exists(L"CLSID\\" + guid_text(CLSID_MpegVideoEncoder)));
    EXPECT_FALSE(key_exists(L"CLSID\\" + guid_text(CLSID_MpegVideoEncoderPage)));
    // mapper_finds also returns false when the mapper itself fails, so the instance key is checked
    // separately below.
    EXPECT_FALSE(mapper_finds(MEDIASUBTYPE_YUY2, MERIT_DO_NOT_USE));
    EXPECT_FALSE(key_exists(instance));
    EXPECT_EQ(CoCreateInstance(CLSID_MpegVideoEncoder, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IBaseFilter, reinterpret_cast<void**>(&encoder)),
              REGDB_E_CLASSNOTREG);
}

// Connecting raw video to an MPEG consumer, the graph builder never puts the encoder in by
// itself, though it is registered for that input.
TEST(Registration, IntelligentConnectLeavesTheEncoderOut) {
    // The encoder must be registered here: were it absent, the graph could not insert it and the
    // test would pass without proving anything.
    ASSERT_EQ(regsvr32(false), 0);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    FrameSourceConfig c;
    c.format = FrameFormat::YUY2;
    c.width = 176;
    c.height = 120;
    auto* source = new FrameSourceFilter(c);
    // The test holds its own references beside the graph's, so both filters outlive the graph's
    // release below.
    source->AddRef();
    auto* sink = new SampleSinkFilter(MEDIASUBTYPE_MPEG2_VIDEO);
    sink->AddRef();
    graph->AddFilter(source, L"Source");
    graph->AddFilter(sink, L"Sink");
    IPin* out = find_pin(source, L"Output");
    IPin* in = find_pin(sink, L"Input");
    // Connect first tries the two pins directly, then looks for filters to put between them. That
    // search passes over filters whose merit is not above MERIT_DO_NOT_USE, which is where the
    // encoder is registered.
    EXPECT_TRUE(FAILED(graph->Connect(out, in)));
    // Nothing was added on the way.
    IEnumFilters* filters = nullptr;
    ASSERT_EQ(graph->EnumFilters(&filters), S_OK);
    int count = 0;
    IBaseFilter* f = nullptr;
    while (filters->Next(1, &f, nullptr) == S_OK) {
        CLSID clsid = {};
        f->GetClassID(&clsid);
        EXPECT_FALSE(IsEqualGUID(clsid, CLSID_MpegVideoEncoder));
        f->Release();
        count++;
    }
    filters->Release();
    // Just the source and the sink: the failed attempt left no other filter behind either.
    EXPECT_EQ(count, 2);
    out->Release();
    in->Release();
    graph->Release();
    sink->Release();
    source->Release();
    // Removing the entries again keeps this registration from reaching tests that run later.
    EXPECT_EQ(regsvr32(true), 0);
}

using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

TEST(Module, UnloadOnlyWithoutLiveObjectsOrLocks) {
    HMODULE module = encoder_module();
    ASSERT_NE(module, nullptr);
    auto can_unload = reinterpret_cast<CanUnloadNow>(GetProcAddress(module, "DllCanUnloadNow"));
    auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    ASSERT_TRUE(can_unload && get);
    // The answer covers the whole module, so an encoder object left alive earlier in this process
    // would already fail here.
    EXPECT_EQ(can_unload(), S_OK);

    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    // S_FALSE is a success code, so these checks compare the exact value instead of using
    // SUCCEEDED.
    EXPECT_EQ(can_unload(), S_FALSE);
    IEnumPins* pins = nullptr;
    ASSERT_EQ(encoder->EnumPins(&pins), S_OK);
    encoder->Release();
    EXPECT_EQ(can_unload(), S_FALSE);  // the enumerator keeps the filter
    pins->Release();
    EXPECT_EQ(can_unload(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(get(CLSID_MpegVideoEncoder, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(can_unload(), S_FALSE);  // a factory is an object too
    // The lock belongs to the module, not to this factory: it still holds after the factory is
    // released, and a different factory object can undo it below.
    factory->LockServer(TRUE);
    factory->Release();
    EXPECT_EQ(can_unload(), S_FALSE);
    ASSERT_EQ(get(CLSID_MpegVideoEncoder, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    // Unlocking leaves this factory as the last thing holding the module, and its release then
    // brings the answer back to S_OK.
    factory->LockServer(FALSE);
    factory->Release();
    EXPECT_EQ(can_unload(), S_OK);
}

TEST(Module, ClassObjectsOfTheTwoClassesOnly) {
    HMODULE module = encoder_module();
    ASSERT_NE(module, nullptr);
    auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    // Starting from a non-null pointer shows that the failed call clears it.
    void* p = reinterpret_cast<void*>(1);
    const CLSID unknown = {0x01234567, 0x89ab, 0xcdef, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(get(unknown, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    // The class is known here, but its class object is a factory and not a filter, so the error
    // differs from the one for an unknown class.
    EXPECT_EQ(get(CLSID_MpegVideoEncoder, IID_IBaseFilter, &p), E_NOINTERFACE);
    IUnknown* page = nullptr;
    ASSERT_EQ(create_from_module(CLSID_MpegVideoEncoderPage, IID_IPropertyPage,
                                 reinterpret_cast<void**>(&page)),
              S_OK);
    page->Release();
    // GetProcAddress matches names exactly, so a decorated or differently cased export would not
    // be found.
    for (const char* name : {"DllRegisterServer", "DllUnregisterServer", "DllGetClassObject",
                             "DllCanUnloadNow", "DllMain"}) {
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    }
}

}  // namespace
