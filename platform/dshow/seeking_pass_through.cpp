// Seeking passed upstream: each call goes to the IMediaSeeking of the pin the input connects to.
#include "platform/dshow/seeking_pass_through.h"

#include <uuids.h>

STDMETHODIMP CSeekingPassThru::QueryInterface(REFIID riid, void** ppv) {
    return m_owner->QueryInterface(riid, ppv);
}

IMediaSeeking* CSeekingPassThru::Upstream() {
    IPin* connected = m_input ? m_input->GetConnected() : nullptr;
    IMediaSeeking* seeking = nullptr;
    if (!connected ||
        FAILED(connected->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))))
        return nullptr;
    return seeking;
}

template <class F>
HRESULT CSeekingPassThru::Pass(F call) {
    IMediaSeeking* upstream = Upstream();
    if (!upstream) return E_NOTIMPL;
    const HRESULT hr = call(upstream);
    upstream->Release();
    return hr;
}

STDMETHODIMP CSeekingPassThru::GetCapabilities(DWORD* p) {
    return Pass([&](IMediaSeeking* s) { return s->GetCapabilities(p); });
}
STDMETHODIMP CSeekingPassThru::CheckCapabilities(DWORD* p) {
    return Pass([&](IMediaSeeking* s) { return s->CheckCapabilities(p); });
}
STDMETHODIMP CSeekingPassThru::IsFormatSupported(const GUID* f) {
    return Pass([&](IMediaSeeking* s) { return s->IsFormatSupported(f); });
}
STDMETHODIMP CSeekingPassThru::QueryPreferredFormat(GUID* f) {
    return Pass([&](IMediaSeeking* s) { return s->QueryPreferredFormat(f); });
}
STDMETHODIMP CSeekingPassThru::GetTimeFormat(GUID* f) {
    return Pass([&](IMediaSeeking* s) { return s->GetTimeFormat(f); });
}
STDMETHODIMP CSeekingPassThru::IsUsingTimeFormat(const GUID* f) {
    return Pass([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(f); });
}
STDMETHODIMP CSeekingPassThru::SetTimeFormat(const GUID* f) {
    return Pass([&](IMediaSeeking* s) { return s->SetTimeFormat(f); });
}
STDMETHODIMP CSeekingPassThru::GetDuration(LONGLONG* d) {
    return Pass([&](IMediaSeeking* s) { return s->GetDuration(d); });
}
STDMETHODIMP CSeekingPassThru::GetStopPosition(LONGLONG* p) {
    return Pass([&](IMediaSeeking* s) { return s->GetStopPosition(p); });
}
STDMETHODIMP CSeekingPassThru::GetCurrentPosition(LONGLONG* p) {
    return Pass([&](IMediaSeeking* s) { return s->GetCurrentPosition(p); });
}
STDMETHODIMP CSeekingPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* target_format,
                                                 LONGLONG source, const GUID* source_format) {
    return Pass([&](IMediaSeeking* s) {
        return s->ConvertTimeFormat(target, target_format, source, source_format);
    });
}
STDMETHODIMP CSeekingPassThru::SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop,
                                            DWORD stop_flags) {
    return Pass([&](IMediaSeeking* s) {
        return s->SetPositions(current, current_flags, stop, stop_flags);
    });
}
STDMETHODIMP CSeekingPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) {
    return Pass([&](IMediaSeeking* s) { return s->GetPositions(current, stop); });
}
STDMETHODIMP CSeekingPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    return Pass([&](IMediaSeeking* s) { return s->GetAvailable(earliest, latest); });
}
STDMETHODIMP CSeekingPassThru::SetRate(double rate) {
    return Pass([&](IMediaSeeking* s) { return s->SetRate(rate); });
}
STDMETHODIMP CSeekingPassThru::GetRate(double* rate) {
    return Pass([&](IMediaSeeking* s) { return s->GetRate(rate); });
}
STDMETHODIMP CSeekingPassThru::GetPreroll(LONGLONG* preroll) {
    return Pass([&](IMediaSeeking* s) { return s->GetPreroll(preroll); });
}
