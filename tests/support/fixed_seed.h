#pragma once

#include <cstdint>
#include <random>

namespace halvo::test {

// Seed for random test data: HALVO_TEST_SEED when set, else a fixed value.
// Tests print it (via SCOPED_TRACE or a log line) so a failure can be rerun.
uint32_t testSeed();

}  // namespace halvo::test
