/*
 * Finds the source and build trees through environment variables, falling back to paths compiled
 * in as macros.
 */
#include "tests/support/test_paths.h"

#include <cstdlib>

namespace halvo::test {
namespace {

std::string fromEnvironment(const char* name, const char* fallback) {
    const char* set = std::getenv(name);
    // A variable set to nothing counts as unset.
    return set && *set ? set : fallback;
}

}  // namespace

std::string sourceDir() { return fromEnvironment("HALVO_SOURCE_DIR", HALVO_TEST_SOURCE_DIR); }

std::string binaryDir() { return fromEnvironment("HALVO_BINARY_DIR", HALVO_TEST_BINARY_DIR); }

}  // namespace halvo::test
