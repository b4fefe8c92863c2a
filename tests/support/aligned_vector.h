// Vectors whose storage is 32-byte aligned, as the engine's buffers are: the system allocator
// of 32-bit Windows aligns only to 8 bytes, where the aligned vector loads of the kernels fault.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace qvtest {

template <class T>
struct AlignedAllocator {
    using value_type = T;
    static constexpr std::align_val_t ALIGNMENT{32};
    AlignedAllocator() = default;
    template <class U>
    AlignedAllocator(const AlignedAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), ALIGNMENT)); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, ALIGNMENT); }
    template <class U>
    bool operator==(const AlignedAllocator<U>&) const {
        return true;
    }
};

template <class T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

}  // namespace qvtest
