// Saved settings: the filter's IPersistStream and IPersistPropertyBag keep the settings record,
// the coding mode and the stream options, versioned; bad blocks change nothing. And the stream
// options interface's defaults and refusals.
#include <gtest/gtest.h>
#include <ocidl.h>

#include <cstring>
#include <map>
#include <string>

#include "win_support/encoder_graph.h"

namespace {

// Asks object for the interface iid and returns it as a T*. The pointer starts null, so a null
// result shows that the interface was not handed out. A non-null result carries a reference that
// the caller must release.
template <class T>
T* query(IUnknown* object, REFIID iid) {
    T* p = nullptr;
    object->QueryInterface(iid, reinterpret_cast<void**>(&p));
    return p;
}

// The three parts a filter persists. Each has its own interface for setting and getting, so apply
// and read_back go through three interfaces to move one Saved.
struct Saved {
    FilterSettings settings;
    int32_t mode;
    EncoderStreamOptions options;
};

// Starts from the defaults and changes fields in all three parts, so a part that was lost in
// saving or loading shows up in same.
Saved changed_choices() {
    Saved s;
    s.settings = default_settings();
    s.settings.preset = 4;
    s.settings.width = 704;
    s.settings.bit_rate = 7000000;
    s.settings.mask_enable = 1;
    s.settings.mask_right = 700;
    s.settings.write_end_code = 1;
    s.mode = QV_CODING_ENHANCED;
    // Clears the reserved fields too. They must be zero for SetStreamOptions to accept the record,
    // and same compares their bytes.
    std::memset(&s.options, 0, sizeof s.options);
    s.options.size = sizeof s.options;
    s.options.blank_bottom_rows = 4;
    s.options.sample_aspect_num = 10;
    s.options.sample_aspect_den = 11;
    s.options.field_order = QV_FIELD_ORDER_TOP_FIRST;
    s.options.pulldown = QV_PULLDOWN_NONE;
    s.options.rate_control = QV_RATE_CONTROL_VBR;
    s.options.max_bit_rate = 9000000;
    s.options.threads = 4;
    return s;
}

// Sets all three parts of s on the filter. It returns void because ASSERT_TRUE needs that; a
// failed assertion leaves only this helper, and the calling test goes on.
void apply(IUnknown* encoder, const Saved& s) {
    IEncoderSettings* settings = query<IEncoderSettings>(encoder, IID_IEncoderSettings);
    IEncoderCodingMode* mode = query<IEncoderCodingMode>(encoder, IID_IEncoderCodingMode);
    IEncoderStreamOptions* options =
        query<IEncoderStreamOptions>(encoder, IID_IEncoderStreamOptions);
    ASSERT_TRUE(settings && mode && options);
    EXPECT_EQ(settings->SetSettings(&s.settings), S_OK);
    EXPECT_EQ(mode->SetCodingMode(s.mode), S_OK);
    EXPECT_EQ(options->SetStreamOptions(&s.options), S_OK);
    settings->Release();
    mode->Release();
    options->Release();
}

// Collects the filter's current choices through the same three interfaces that apply uses. The
// record starts zeroed, so a getter that writes nothing leaves zeros rather than stray bytes.
Saved read_back(IUnknown* encoder) {
    Saved s = {};
    IEncoderSettings* settings = query<IEncoderSettings>(encoder, IID_IEncoderSettings);
    IEncoderCodingMode* mode = query<IEncoderCodingMode>(encoder, IID_IEncoderCodingMode);
    IEncoderStreamOptions* options =
        query<IEncoderStreamOptions>(encoder, IID_IEncoderStreamOptions);
    settings->GetSettings(&s.settings);
    mode->GetCodingMode(&s.mode);
    options->GetStreamOptions(&s.options);
    settings->Release();
    mode->Release();
    options->Release();
    return s;
}

// Compares the two records byte by byte, reserved fields included, and the mode by value. Going
// part by part keeps any padding between the members of Saved out of the result.
bool same(const Saved& a, const Saved& b) {
    return std::memcmp(&a.settings, &b.settings, sizeof a.settings) == 0 && a.mode == b.mode &&
           std::memcmp(&a.options, &b.options, sizeof a.options) == 0;
}

IStream* new_stream() {
    IStream* stream = nullptr;
    // A null handle lets the stream allocate its own memory, and TRUE frees that memory with the
    // last Release.
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    return stream;
}

// A stream has one position for reading and writing. After a Save or Write it stands at the end,
// so a Load without this would find no bytes.
void rewind(IStream* stream) {
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

TEST(PersistStream, SavedAndLoadedIntoANewFilter) {
    IBaseFilter* first = create_encoder();
    IBaseFilter* second = create_encoder();
    ASSERT_TRUE(first && second);
    const Saved before = read_back(second);  // a new filter's choices
    IPersistStream* persist = query<IPersistStream>(first, IID_IPersistStream);
    ASSERT_NE(persist, nullptr);
    CLSID clsid = {};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_MpegVideoEncoder));
    // IsDirty answers S_FALSE for unchanged and S_OK for changed, and both are success codes. The
    // exact value has to be compared, as SUCCEEDED would accept either.
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    const Saved choices = changed_choices();
    apply(first, choices);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    IStream* stream = new_stream();
    // TRUE asks Save to clear the dirty flag, which the next line checks.
    ASSERT_EQ(persist->Save(stream, TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    ULARGE_INTEGER max = {};
    EXPECT_EQ(persist->GetSizeMax(&max), S_OK);
    STATSTG stat = {};
    // STATFLAG_NONAME leaves the name out, so there is no string to free afterwards.
    stream->Stat(&stat, STATFLAG_NONAME);
    // The memory stream is as long as what was written, so GetSizeMax must give the exact size
    // here and not just an upper bound.
    EXPECT_EQ(stat.cbSize.QuadPart, max.QuadPart);
    persist->Release();

    IPersistStream* loader = query<IPersistStream>(second, IID_IPersistStream);
    rewind(stream);
    EXPECT_EQ(loader->Load(stream), S_OK);
    EXPECT_TRUE(same(read_back(second), choices));
    // Guards the check above: if a new filter already had these choices, a Load that did nothing
    // would pass.
    EXPECT_FALSE(same(before, choices));
    loader->Release();
    stream->Release();
    first->Release();
    second->Release();
}

// Blocks that are not ours, cut short, of an older version or with values out of range fail
// and leave the filter as it was.
TEST(PersistStream, BadBlocksChangeNothing) {
    // The source filter serves only to produce one good block. It is released before the damaged
    // copies are tried on other filters.
    IBaseFilter* source = create_encoder();
    ASSERT_NE(source, nullptr);
    apply(source, changed_choices());
    IPersistStream* persist = query<IPersistStream>(source, IID_IPersistStream);
    IStream* stream = new_stream();
    ASSERT_EQ(persist->Save(stream, FALSE), S_OK);
    persist->Release();
    source->Release();
    STATSTG stat = {};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<uint8_t> block(static_cast<size_t>(stat.cbSize.QuadPart));
    rewind(stream);
    stream->Read(block.data(), static_cast<ULONG>(block.size()), nullptr);
    stream->Release();

    // Each row changes one byte or cuts the block. The offsets follow the layout: magic at 0,
    // version at 4, payload length at 8, payload from 12. The payload holds 208 bytes of settings,
    // the 4-byte mode at 220, then the stream options at 224. Their threads field lies 32 bytes
    // in, at 256; it was saved as 4, so clearing its low byte makes it 0.
    struct Damage {
        const char* name;
        size_t offset;  // byte changed (or the length kept, for cut)
        uint8_t value;
        bool cut;
    } damages[] = {{"magic", 0, 'X', false},
                   {"older version", 4, 0, false},
                   {"short payload", 8, 4, false},
                   {"cut", 100, 0, true},
                   {"coding mode 7", 12 + 208, 7, false},
                   {"threads 0", 12 + 208 + 4 + 32, 0, false}};
    for (const Damage& d : damages) {
        // Every case starts from the good block, so damages do not add up and a failure belongs to
        // the named row alone.
        std::vector<uint8_t> bad = block;
        if (d.cut) {
            // Keeping 100 bytes leaves the 12-byte header whole and 88 bytes of payload, so the
            // header promises more than the stream can give.
            bad.resize(d.offset);
        } else {
            bad[d.offset] = d.value;
        }
        // A new filter for each case, so that its state before the Load is known and nothing
        // carries over from the previous row.
        IBaseFilter* target = create_encoder();
        const Saved before = read_back(target);
        IPersistStream* loader = query<IPersistStream>(target, IID_IPersistStream);
        IStream* s = new_stream();
        s->Write(bad.data(), static_cast<ULONG>(bad.size()), nullptr);
        rewind(s);
        EXPECT_EQ(loader->Load(s), E_FAIL) << d.name;
        EXPECT_TRUE(same(read_back(target), before)) << d.name;
        s->Release();
        loader->Release();
        target->Release();
    }
    // A later version with more bytes is read, its additions skipped.
    std::vector<uint8_t> later = block;
    later[4] = 2;
    // The length must grow with the 16 bytes appended below. Only its low byte is changed: 208 + 4
    // + 64 = 276 is 0x114, whose low byte 20 becomes 36 without a carry.
    later[8] = static_cast<uint8_t>(later[8] + 16);
    later.insert(later.end(), 16, 0xee);
    IBaseFilter* target = create_encoder();
    IPersistStream* loader = query<IPersistStream>(target, IID_IPersistStream);
    IStream* s = new_stream();
    s->Write(later.data(), static_cast<ULONG>(later.size()), nullptr);
    rewind(s);
    EXPECT_EQ(loader->Load(s), S_OK);
    EXPECT_TRUE(same(read_back(target), changed_choices()));
    s->Release();
    loader->Release();
    target->Release();
}

// A property bag of strings, as a host keeps one.
class MemoryBag : public IPropertyBag {
  public:
    // Hands out the pointer without counting, since this bag keeps no reference count.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyBag)) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // AddRef and Release return fixed numbers and never delete: the tests keep the bag on the
    // stack, and its scope ends its life.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Returns a fresh BSTR copy that the caller must free. A name that was never written gives
    // E_INVALIDARG, which is how an empty bag answers.
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* v, IErrorLog*) override {
        auto it = values.find(name);
        if (it == values.end()) return E_INVALIDARG;
        v->vt = VT_BSTR;
        v->bstrVal = SysAllocString(it->second.c_str());
        return S_OK;
    }
    STDMETHODIMP Write(LPCOLESTR name, VARIANT* v) override {
        // Only strings are taken, so a Save that wrote another type would get an error here. The
        // text is copied into the map, and the BSTR stays the caller's.
        if (v->vt != VT_BSTR) return E_INVALIDARG;
        values[name] = v->bstrVal;
        return S_OK;
    }
    std::map<std::wstring, std::wstring> values;
};

TEST(PersistPropertyBag, SavedAndLoadedIntoANewFilter) {
    IBaseFilter* first = create_encoder();
    IBaseFilter* second = create_encoder();
    ASSERT_TRUE(first && second);
    const Saved choices = changed_choices();
    apply(first, choices);
    IPersistPropertyBag* persist = query<IPersistPropertyBag>(first, IID_IPersistPropertyBag);
    ASSERT_NE(persist, nullptr);
    MemoryBag bag;
    EXPECT_EQ(persist->Save(&bag, TRUE, TRUE), S_OK);
    // The whole record goes into the bag as a single value, which is why the damage below can use
    // begin().
    EXPECT_EQ(bag.values.size(), 1u);
    persist->Release();
    IPersistPropertyBag* loader = query<IPersistPropertyBag>(second, IID_IPersistPropertyBag);
    EXPECT_EQ(loader->InitNew(), S_OK);
    EXPECT_EQ(loader->Load(&bag, nullptr), S_OK);
    EXPECT_TRUE(same(read_back(second), choices));
    // A damaged text fails and changes nothing.
    IBaseFilter* third = create_encoder();
    const Saved fresh = read_back(third);
    IPersistPropertyBag* third_loader = query<IPersistPropertyBag>(third, IID_IPersistPropertyBag);
    // Changes one character in the middle of the text and leaves its length as it was, so the
    // refusal must come from the content.
    bag.values.begin()->second[3] = L'z';
    EXPECT_EQ(third_loader->Load(&bag, nullptr), E_FAIL);
    MemoryBag empty;
    // Here the value is missing altogether. Load must report E_FAIL and not quietly keep the
    // defaults with a success code.
    EXPECT_EQ(third_loader->Load(&empty, nullptr), E_FAIL);
    EXPECT_TRUE(same(read_back(third), fresh));
    third_loader->Release();
    loader->Release();
    first->Release();
    second->Release();
    third->Release();
}

TEST(StreamOptions, DefaultsAndRefusals) {
    IBaseFilter* encoder = create_encoder();
    ASSERT_NE(encoder, nullptr);
    IEncoderStreamOptions* options =
        query<IEncoderStreamOptions>(encoder, IID_IEncoderStreamOptions);
    ASSERT_NE(options, nullptr);
    EncoderStreamOptions o;
    // Fills the record with a pattern first, so a field that GetStreamOptions left unwritten would
    // read as 0xaaaaaaaa and not pass for a default of 0.
    std::memset(&o, 0xaa, sizeof o);
    ASSERT_EQ(options->GetStreamOptions(&o), S_OK);
    EXPECT_EQ(o.size, 64);
    EXPECT_EQ(o.blank_bottom_rows, -1);
    EXPECT_EQ(o.sample_aspect_num, 0);
    EXPECT_EQ(o.field_order, QV_FROM_INPUT);
    EXPECT_EQ(o.pulldown, QV_FROM_INPUT);
    EXPECT_EQ(o.rate_control, QV_RATE_CONTROL_CBR);
    EXPECT_EQ(o.max_bit_rate, 0);
    EXPECT_EQ(o.threads, 1);
    for (int32_t r : o.reserved) EXPECT_EQ(r, 0);
    // A null pointer gives S_FALSE, which SUCCEEDED accepts, whereas a bad record below gives
    // E_INVALIDARG.
    EXPECT_EQ(options->GetStreamOptions(nullptr), S_FALSE);
    EXPECT_EQ(options->SetStreamOptions(nullptr), S_FALSE);
    // The defaults just read serve as the valid base for the bad records and as the state expected
    // after each refusal.
    const EncoderStreamOptions good = o;
    // Each function spoils one field of a valid record, so a refusal can only be due to that
    // field. Lambdas without captures convert to these plain function pointers.
    void (*const bad[])(EncoderStreamOptions*) = {
        [](EncoderStreamOptions* x) { x->size = 60; },
        [](EncoderStreamOptions* x) { x->blank_bottom_rows = -2; },
        [](EncoderStreamOptions* x) { x->sample_aspect_num = 10; },  // without a denominator
        [](EncoderStreamOptions* x) { x->field_order = 3; },
        [](EncoderStreamOptions* x) { x->pulldown = 2; },
        [](EncoderStreamOptions* x) { x->rate_control = 2; },
        [](EncoderStreamOptions* x) { x->max_bit_rate = -1; },
        [](EncoderStreamOptions* x) { x->threads = 0; },
        [](EncoderStreamOptions* x) { x->threads = QV_MAX_THREADS + 1; },
        [](EncoderStreamOptions* x) { x->reserved[6] = 1; },
    };
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; i++) {
        EncoderStreamOptions x = good;
        bad[i](&x);
        EXPECT_EQ(options->SetStreamOptions(&x), E_INVALIDARG) << i;
        EncoderStreamOptions now;
        options->GetStreamOptions(&now);
        // A refused record must not be stored even in part, so all the options are compared with
        // the defaults after each attempt.
        EXPECT_EQ(std::memcmp(&now, &good, sizeof now), 0) << i;
    }
    options->Release();
    encoder->Release();
}

}  // namespace
