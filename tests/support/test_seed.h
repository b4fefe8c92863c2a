// Seeds of the tests' random data: fixed, so every run tests the same data, or varied from the
// environment (QV_TEST_SEED=S adds S to every seed) to try other data; each is named on failure.
#pragma once
#include <cstdint>
#include <string>

namespace qvtest {

// The seed a test's generator starts from: its own, plus QV_TEST_SEED when that is set.
uint32_t test_seed(uint32_t own);

// The text that names a seed in failure messages (for SCOPED_TRACE).
std::string seed_note(uint32_t seed);

}  // namespace qvtest
