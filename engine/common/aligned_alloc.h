// Aligned allocation behind every engine buffer.
#pragma once
#include <cstdint>

namespace qv {

// alignment must be a power of two; null on failure or for a size that is not positive.
void* engine_alloc(int64_t bytes, int64_t alignment);
void engine_free(void* p);

}  // namespace qv
