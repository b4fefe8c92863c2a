// Seeds of the tests' random data, varied through QV_TEST_SEED.
#include "support/test_seed.h"

#include <cstdlib>

namespace qvtest {

namespace {
uint32_t added_seed() {
    const char* text = std::getenv("QV_TEST_SEED");
    return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : 0;
}
}  // namespace

uint32_t test_seed(uint32_t own) {
    return own + added_seed();
}

std::string seed_note(uint32_t seed) {
    return "random data from seed " + std::to_string(seed) + " (QV_TEST_SEED=" +
           std::to_string(added_seed()) + "; another value tries other data)";
}

}  // namespace qvtest
