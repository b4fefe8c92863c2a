// An allocator that hands out the platform memory allocator's buffers until a set number of
// them, then refuses: for the paths where a filter cannot get a delivery buffer.
#pragma once
#include <strmif.h>
#include <windows.h>

class FailingAllocator : public IMemAllocator {
  public:
    // buffers_granted: GetBuffer calls that succeed before every further one fails.
    explicit FailingAllocator(int buffers_granted);
    virtual ~FailingAllocator();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                               ALLOCATOR_PROPERTIES* pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                           REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

    int Refused() const { return m_refused; }

  private:
    volatile LONG m_cRef = 1;
    IMemAllocator* m_inner = nullptr;
    volatile LONG m_left;
    int m_refused = 0;
};
