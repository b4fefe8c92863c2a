// The flagged sample: every call but the properties' goes to the sample it wraps.
#include "tools/graph-filters/flagged_sample.h"

#include <cstring>
#include <new>

namespace {

// Wraps a media sample so that its properties report chosen type-specific flags, while data, times
// and the other attributes stay in the wrapped sample and are read and changed there.
// sample_with_type_flags first tries to set the flags on the sample itself through set_type_flags,
// and builds this wrapper only when that fails. The wrapper holds one reference to the inner
// sample from construction to destruction, so the inner buffer cannot be released for good while
// the wrapper is in use.
class FlaggedSample : public IMediaSample2 {
  public:
    FlaggedSample(IMediaSample* inner, DWORD flags) : m_inner(inner), m_flags(flags) {
        m_inner->AddRef();
    }
    virtual ~FlaggedSample() { m_inner->Release(); }

    // Answers for the wrapper alone and passes no query to the inner sample. A caller asking for
    // IMediaSample2 thus reaches the GetProperties below, and not the inner one without the flags.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample) ||
            IsEqualIID(riid, IID_IMediaSample2)) {
            *ppv = static_cast<IMediaSample2*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because m_refs no longer exists once the object has deleted
        // itself.
        const LONG left = InterlockedDecrement(&m_refs);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    STDMETHODIMP GetPointer(BYTE** p) override { return m_inner->GetPointer(p); }
    STDMETHODIMP_(LONG) GetSize() override { return m_inner->GetSize(); }
    STDMETHODIMP GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
        return m_inner->GetTime(s, e);
    }
    STDMETHODIMP SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
        return m_inner->SetTime(s, e);
    }
    STDMETHODIMP IsSyncPoint() override { return m_inner->IsSyncPoint(); }
    STDMETHODIMP SetSyncPoint(BOOL b) override { return m_inner->SetSyncPoint(b); }
    STDMETHODIMP IsPreroll() override { return m_inner->IsPreroll(); }
    STDMETHODIMP SetPreroll(BOOL b) override { return m_inner->SetPreroll(b); }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return m_inner->GetActualDataLength(); }
    STDMETHODIMP SetActualDataLength(LONG n) override { return m_inner->SetActualDataLength(n); }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** t) override { return m_inner->GetMediaType(t); }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* t) override { return m_inner->SetMediaType(t); }
    STDMETHODIMP IsDiscontinuity() override { return m_inner->IsDiscontinuity(); }
    STDMETHODIMP SetDiscontinuity(BOOL b) override { return m_inner->SetDiscontinuity(b); }
    STDMETHODIMP GetMediaTime(LONGLONG* s, LONGLONG* e) override {
        return m_inner->GetMediaTime(s, e);
    }
    STDMETHODIMP SetMediaTime(LONGLONG* s, LONGLONG* e) override {
        return m_inner->SetMediaTime(s, e);
    }

    // The wrapped sample's properties where it gives them, with these flags.
    STDMETHODIMP GetProperties(DWORD size, BYTE* out) override {
        if (!out) return E_POINTER;
        // Zeroed first, so an inner sample without IMediaSample2 yields zeros in all fields but
        // the two set below.
        AM_SAMPLE2_PROPERTIES props = {};
        IMediaSample2* inner2 = nullptr;
        if (SUCCEEDED(
                m_inner->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&inner2)))) {
            inner2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props));
            inner2->Release();
        }
        // Set after the inner call, which would otherwise overwrite both fields with its own
        // values.
        props.cbData = sizeof props;
        props.dwTypeSpecificFlags = m_flags;
        // Copies no more than the caller has room for: a size of 8 gives just cbData and
        // dwTypeSpecificFlags, the two leading DWORDs. cbData still names the full structure's
        // size.
        std::memcpy(out, &props, size < sizeof props ? size : sizeof props);
        return S_OK;
    }
    // Refused, so the flags given at construction hold for the wrapper's whole life.
    STDMETHODIMP SetProperties(DWORD, const BYTE*) override { return E_NOTIMPL; }

  private:
    // Starts at 1: this is the reference that sample_with_type_flags hands to its caller.
    LONG m_refs = 1;
    IMediaSample* m_inner;
    DWORD m_flags;
};

// Sets the flags on the sample itself; false where it does not take them.
bool set_type_flags(IMediaSample* sample, DWORD flags) {
    IMediaSample2* sample2 = nullptr;
    if (FAILED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2))))
        return false;
    AM_SAMPLE2_PROPERTIES props = {};
    // The present properties are read first because SetProperties takes the whole structure; only
    // the flags should differ when it is written back.
    bool set = SUCCEEDED(sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)));
    props.dwTypeSpecificFlags = flags;
    set = set && SUCCEEDED(sample2->SetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)));
    // A sample that claims to take them must give them back.
    AM_SAMPLE2_PROPERTIES back = {};
    set = set && SUCCEEDED(sample2->GetProperties(sizeof back, reinterpret_cast<BYTE*>(&back))) &&
          back.dwTypeSpecificFlags == flags;
    sample2->Release();
    return set;
}

}  // namespace

// Both paths return a reference of the caller's own and leave the one it holds on inner untouched,
// so the caller releases the two separately. FrameSourcePin::Push does so by releasing inner at
// once.
IMediaSample* sample_with_type_flags(IMediaSample* inner, DWORD type_specific_flags) {
    if (set_type_flags(inner, type_specific_flags)) {
        // Matches the wrapper path, where the new object starts with a count of 1.
        inner->AddRef();
        return inner;
    }
    return new (std::nothrow) FlaggedSample(inner, type_specific_flags);
}
