/*
 * Parses the variable as decimal; unset or empty, it gives the constant.
 */
#include "tests/support/fixed_seed.h"

#include <cstdlib>

namespace halvo::test {

uint32_t testSeed() {
    const char* s = std::getenv("HALVO_TEST_SEED");
    if (s && *s) return static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
    return 20261219u;
}

}  // namespace halvo::test
