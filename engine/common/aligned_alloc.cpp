// The aligned allocator behind every engine buffer.
#include "engine/common/aligned_alloc.h"

#include <cstdlib>

namespace qv {

void* engine_alloc(int64_t bytes, int64_t alignment) {
    if (bytes <= 0 || alignment <= 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment.
    const int64_t rounded = (bytes + alignment - 1) / alignment * alignment;
    if (rounded < bytes) return nullptr;
    return std::aligned_alloc(static_cast<size_t>(alignment), static_cast<size_t>(rounded));
}

void engine_free(void* p) { std::free(p); }

}  // namespace qv
