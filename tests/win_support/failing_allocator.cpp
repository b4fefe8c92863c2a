// The refusing allocator: everything but GetBuffer goes to the platform's memory allocator.
#include "win_support/failing_allocator.h"

#include <uuids.h>

// Hands out a limited number of media buffers and refuses the rest, so that a caller's
// out-of-memory path can be driven on demand. The constructor creates the wrapped allocator and
// takes the grant count; property and commit calls pass through to it, while GetBuffer spends one
// grant before it asks for a buffer. The object starts with one reference, owned by its creator,
// and deletes itself when Release brings the count to zero, so it must be created with new.
FailingAllocator::FailingAllocator(int buffers_granted) : m_left(buffers_granted) {
    CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                     reinterpret_cast<void**>(&m_inner));
}

FailingAllocator::~FailingAllocator() {
    if (m_inner) m_inner->Release();
}

STDMETHODIMP FailingAllocator::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMemAllocator)) {
        *ppv = static_cast<IMemAllocator*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) FailingAllocator::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) FailingAllocator::Release() {
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

STDMETHODIMP FailingAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                             ALLOCATOR_PROPERTIES* pActual) {
    return m_inner ? m_inner->SetProperties(pRequest, pActual) : E_FAIL;
}

STDMETHODIMP FailingAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    return m_inner ? m_inner->GetProperties(pProps) : E_FAIL;
}

STDMETHODIMP FailingAllocator::Commit() {
    return m_inner ? m_inner->Commit() : E_FAIL;
}

STDMETHODIMP FailingAllocator::Decommit() {
    return m_inner ? m_inner->Decommit() : E_FAIL;
}

STDMETHODIMP FailingAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                         REFERENCE_TIME* pEndTime, DWORD dwFlags) {
    // The counter drops before the test: with 2 granted, the first two calls leave 1 and 0 and
    // pass, the third leaves -1 and is refused. A grant is spent even if the inner call then
    // fails.
    if (InterlockedDecrement(&m_left) < 0) {
        m_refused++;
        *ppBuffer = nullptr;
        return E_OUTOFMEMORY;
    }
    return m_inner->GetBuffer(ppBuffer, pStartTime, pEndTime, dwFlags);
}

STDMETHODIMP FailingAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    return m_inner->ReleaseBuffer(pBuffer);
}
