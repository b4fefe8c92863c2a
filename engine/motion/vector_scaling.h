// Vector components scaled by a ratio, as the temporal and global estimates scale them.
#pragma once
#include <cstdint>

namespace qv {

// v * num / den (den > 0), rounding halves away from zero, so that opposite vectors scale alike.
constexpr int32_t scaled_rounded(int32_t v, int32_t num, int32_t den) {
    const int64_t a = int64_t{v} * num;
    const int64_t half = den / 2;
    return static_cast<int32_t>(a >= 0 ? (a + half) / den : -((-a + half) / den));
}

}  // namespace qv
