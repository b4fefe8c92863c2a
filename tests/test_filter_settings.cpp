// The settings interfaces of the encoder: defaults, whole-record copies, null pointers, changes
// during streaming, the encoded time, the property page list, and COM identity when aggregated.
#include <gtest/gtest.h>
#include <ocidl.h>

#include <cstring>

#include "win_support/com_module.h"
#include "win_support/encoder_graph.h"

namespace {

// Returns a reference the caller must release, or null if the object refuses the interface.
// Nothing checks that T is the interface iid names, so the two must be kept in step at each call.
template <class T>
T* query(IUnknown* object, REFIID iid) {
    T* p = nullptr;
    object->QueryInterface(iid, reinterpret_cast<void**>(&p));
    return p;
}

TEST(Settings, DefaultsWithZeroReservedBytes) {
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    IEncoderSettings* settings = query<IEncoderSettings>(encoder, IID_IEncoderSettings);
    ASSERT_NE(settings, nullptr);
    uint8_t raw[sizeof(FilterSettings)];
    // Filling the buffer with a non-zero pattern exposes bytes that GetSettings leaves unwritten,
    // which zeroed memory would hide.
    std::memset(raw, 0xaa, sizeof(raw));
    ASSERT_EQ(settings->GetSettings(reinterpret_cast<FilterSettings*>(raw)), S_OK);
    // The record seen as 32-bit words: word i starts at byte 4 * i, so expected[8] covers bytes 32
    // to 35. The 52 words make 208 bytes, and the comparison below reads sizeof(FilterSettings) of
    // them, so the array must grow with the record.
    int32_t expected[52] = {};
    expected[1] = 720;      // width
    expected[2] = 480;      // height
    expected[3] = 4;        // 29.97
    expected[4] = 4000000;  // bit rate
    expected[8] = 6;        // quality
    EXPECT_EQ(std::memcmp(raw, expected, sizeof(raw)), 0);
    settings->Release();
    encoder->Release();
}

TEST(Settings, WholeRecordInAndOutNullsGiveFalse) {
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    IEncoderSettings* settings = query<IEncoderSettings>(encoder, IID_IEncoderSettings);
    IEncoderStatus* status = query<IEncoderStatus>(encoder, IID_IEncoderStatus);
    ASSERT_TRUE(settings && status);
    uint8_t in[sizeof(FilterSettings)], out[sizeof(FilterSettings)];
    // The values run 1, 8, 15 and so on, and repeat only after 256 bytes, so a shifted or
    // incomplete copy does not compare equal.
    for (size_t i = 0; i < sizeof(in); i++) in[i] = static_cast<uint8_t>(i * 7 + 1);
    reinterpret_cast<FilterSettings*>(in)->preset = 9;  // stored: no checks here
    EXPECT_EQ(settings->SetSettings(reinterpret_cast<FilterSettings*>(in)), S_OK);
    EXPECT_EQ(settings->GetSettings(reinterpret_cast<FilterSettings*>(out)), S_OK);
    EXPECT_EQ(std::memcmp(in, out, sizeof(in)), 0);
    // S_FALSE passes SUCCEEDED, so callers notice a null pointer only by comparing the exact
    // result.
    EXPECT_EQ(settings->GetSettings(nullptr), S_FALSE);
    EXPECT_EQ(settings->SetSettings(nullptr), S_FALSE);
    EXPECT_EQ(status->GetEncodeTime(nullptr), S_FALSE);
    // Starting at -1 shows that the call writes the 0 expected before anything has been encoded.
    double t = -1;
    EXPECT_EQ(status->GetEncodeTime(&t), S_OK);
    EXPECT_EQ(t, 0.0);
    settings->Release();
    status->Release();
    encoder->Release();
}

// The stated page first, then the Advanced page.
TEST(Settings, PropertyPageListNamesBothPages) {
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    ISpecifyPropertyPages* pages = query<ISpecifyPropertyPages>(encoder, IID_ISpecifyPropertyPages);
    ASSERT_NE(pages, nullptr);
    CAUUID list = {};
    ASSERT_EQ(pages->GetPages(&list), S_OK);
    // The count is asserted before the elements are indexed.
    ASSERT_EQ(list.cElems, 2u);
    EXPECT_TRUE(IsEqualGUID(list.pElems[0], CLSID_MpegVideoEncoderPage));
    EXPECT_TRUE(IsEqualGUID(list.pElems[1], CLSID_MpegVideoEncoderAdvancedPage));
    // The callee allocates the array with the COM task allocator and the caller owns it.
    CoTaskMemFree(list.pElems);
    // Unlike the settings calls, which answer null with S_FALSE, this one returns a failure code.
    EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
    pages->Release();
    encoder->Release();
}

// Settings changed while streaming apply from the next start on.
TEST(Settings, ChangesDuringStreamingApplyAtTheNextStart) {
    constexpr int W = 352, H = 240, FRAMES = 8;
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    FilterSettings first = default_settings();
    first.width = W;
    first.height = H;
    // The second record keeps the first's picture size, so the graph can run again on the same
    // connection and only the coding changes.
    FilterSettings second = first;
    second.preset = 2;  // MPEG2
    second.bit_rate = 2500000;
    second.quality = 3;
    IEncoderSettings* settings = query<IEncoderSettings>(encoder, IID_IEncoderSettings);
    FrameSourceConfig c = periodic_pattern_source(FRAMES, W, H);
    // The original generator is copied out before c.frame is replaced, because the new function
    // calls it.
    auto pattern = c.frame;
    // The function holds references to locals of this test, so the graph has to be gone before
    // they are. The inner block sees to that, and settings is released only after it.
    c.frame = [&](int k, std::vector<uint8_t>* f) {
        if (k == 3) settings->SetSettings(&second);
        return pattern(k, f);
    };
    std::vector<int> frames;
    for (int k = 0; k < FRAMES; k++) frames.push_back(k);
    {
        EncoderGraph g(encoder, c);
        settings->SetSettings(&first);
        ASSERT_EQ(g.Connect(), S_OK);
        ASSERT_EQ(g.RunToCompletion(), EC_COMPLETE);
        // The change arrived with frame 3, yet all 8 pictures must match the first settings, so no
        // part of the new record may take effect in mid-stream.
        EXPECT_TRUE(g.sink->Stream() == reference_stream(first, FrameFormat::I420, W, H, frames));
        // Without this the sink's stream would still hold the first run's bytes in front of the
        // second's.
        g.sink->Clear();
        ASSERT_EQ(g.RunToCompletion(), EC_COMPLETE);
        // The second run starts with the record stored during the first. Storing the same record
        // again at its own frame 3 changes nothing.
        EXPECT_TRUE(g.sink->Stream() == reference_stream(second, FrameFormat::I420, W, H, frames));
    }
    settings->Release();
    encoder->Release();
}

TEST(Status, EncodeTimeAfter300PicturesAt2997) {
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    FilterSettings s = default_settings();
    s.width = 176;
    s.height = 120;
    s.quality = 0;
    double t = -1;
    {
        EncoderGraph g(encoder, periodic_pattern_source(300, 176, 120));
        g.settings->SetSettings(&s);
        ASSERT_EQ(g.Connect(), S_OK);
        ASSERT_EQ(g.RunToCompletion(), EC_COMPLETE);
        // Read inside the block, while the graph object that provides the status interface still
        // exists.
        ASSERT_EQ(g.status->GetEncodeTime(&t), S_OK);
    }
    // 300 pictures at 30000/1001 per second last 300 * 1001 / 30000 = 10.01 seconds. The tight
    // comparison tells the exact rate from a rounded 29.97, which would give about 10.01001 and
    // still pass the looser check below.
    EXPECT_DOUBLE_EQ(t, 300.0 / (30000.0 / 1001.0));
    EXPECT_NEAR(t, 10.01, 0.0005);
    encoder->Release();
}

// An outer object that aggregates the encoder and counts the references it is given.
class Outer : public IUnknown {
  public:
    // Only IUnknown is answered here, which makes this object the identity of the whole aggregate.
    // The inner unknown supplies the other interfaces, and their references are counted on this
    // object.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // Everything else is the inner object's.
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    // Never deletes: the object lives on the test's stack, and the count exists only to be
    // inspected. Plain arithmetic is enough because the test uses it from one thread.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }

    // The 1 stands for the test's own hold on the object.
    LONG refs = 1;
    IUnknown* inner = nullptr;  // the encoder's non-delegating unknown
};

TEST(Identity, AggregatedPartsDelegateToTheOuterObject) {
    HMODULE module = encoder_module();
    ASSERT_NE(module, nullptr);
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    ASSERT_EQ(get(CLSID_MpegVideoEncoder, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    Outer outer;
    void* p = nullptr;
    // Aggregation hands out only the inner unknown.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IBaseFilter, &p), E_NOINTERFACE);
    // The refused request must clear the pointer as well as fail.
    EXPECT_EQ(p, nullptr);
    // The inner unknown goes straight into the outer object, whose QueryInterface forwards to it
    // from here on.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    factory->Release();

    IEncoderSettings* settings = nullptr;
    ASSERT_EQ(
        outer.inner->QueryInterface(IID_IEncoderSettings, reinterpret_cast<void**>(&settings)),
        S_OK);
    EXPECT_EQ(outer.refs, 2);  // the part's reference went to the outer object
    IUnknown* identity = nullptr;
    // Asking a part for IUnknown must lead back to the outer object, not to the encoder's inner
    // unknown, or the aggregate would have two identities.
    ASSERT_EQ(settings->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    IEncoderStatus* status = nullptr;
    ASSERT_EQ(settings->QueryInterface(IID_IEncoderStatus, reinterpret_cast<void**>(&status)),
              S_OK);
    // One for the test, one for settings and one for status; the identity reference is already
    // released.
    EXPECT_EQ(outer.refs, 3);
    status->Release();
    settings->Release();
    EXPECT_EQ(outer.refs, 1);
    // The inner unknown keeps its own count; releasing it frees the encoder.
    EXPECT_EQ(outer.inner->Release(), 0u);
}

TEST(Identity, OneUnknownForEveryInterface) {
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    IUnknown* base = query<IUnknown>(encoder, IID_IUnknown);
    for (const IID* iid :
         {&IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist, &IID_IEncoderSettings,
          &IID_IEncoderStatus, &IID_ISpecifyPropertyPages}) {
        // Every COM interface starts with the IUnknown methods, so any of them can be held through
        // this pointer type. It is still that interface's own pointer and may differ from base,
        // which is why it is asked for IUnknown again.
        IUnknown* part = query<IUnknown>(encoder, *iid);
        ASSERT_NE(part, nullptr);
        IUnknown* back = query<IUnknown>(part, IID_IUnknown);
        // COM requires the same IUnknown pointer whichever interface is asked, since comparing
        // these pointers is how callers tell whether two interfaces belong to one object.
        EXPECT_EQ(back, base);
        back->Release();
        part->Release();
    }
    void* none = reinterpret_cast<void*>(1);
    // Pins are separate objects with their own identity, so the filter must refuse this interface
    // and clear the pointer.
    EXPECT_EQ(encoder->QueryInterface(IID_IPin, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    CLSID clsid = {};
    EXPECT_EQ(encoder->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_MpegVideoEncoder));
    // A pin belongs to its filter and names it.
    IPin* pin = find_pin(encoder, L"Input");
    ASSERT_NE(pin, nullptr);
    PIN_INFO info = {};
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.pFilter, encoder);
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    EXPECT_STREQ(info.achName, L"Input");
    // QueryPinInfo hands out a counted reference to the filter, which the caller has to release.
    info.pFilter->Release();
    pin->Release();
    base->Release();
    encoder->Release();
}

}  // namespace
