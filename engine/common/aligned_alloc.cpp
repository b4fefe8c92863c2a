// The aligned allocator behind every engine buffer.
#include "engine/common/aligned_alloc.h"

#include <cstdint>
#include <cstdlib>

#ifdef _WIN32
#include <malloc.h>
#endif

namespace qv {

void* engine_alloc(int64_t bytes, int64_t alignment) {
    if (bytes <= 0 || alignment <= 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment; rounding up must not
    // overflow.
    if (bytes > INT64_MAX - (alignment - 1)) return nullptr;
    const int64_t rounded = (bytes + alignment - 1) / alignment * alignment;
    // On 32 bits a size that does not fit size_t must fail, not wrap to a small buffer.
    if (static_cast<uint64_t>(rounded) > SIZE_MAX) return nullptr;
#ifdef _WIN32
    // The Windows runtime has no aligned_alloc; its aligned blocks need their own free.
    return _aligned_malloc(static_cast<size_t>(rounded), static_cast<size_t>(alignment));
#else
    return std::aligned_alloc(static_cast<size_t>(alignment), static_cast<size_t>(rounded));
#endif
}

void engine_free(void* p) {
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}

}  // namespace qv
