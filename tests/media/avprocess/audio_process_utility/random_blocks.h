#pragma once

// Seeded random sample blocks for the DSP library's sanitizer runs.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/fixed_seed.h"

namespace halvo::test {

// Samples mostly uniform, with runs of the extremes.
inline std::vector<int16_t> hostileBlock(std::mt19937& rng, size_t n) {
    std::vector<int16_t> v(n);
    std::uniform_int_distribution<int> any(-32768, 32767), pick(0, 9);
    for (auto& x : v) {
        const int p = pick(rng);
        x = static_cast<int16_t>(p == 0 ? -32768 : p == 1 ? 32767 : any(rng));
    }
    return v;
}

// Now and then a whole block of silence, of alternating full scale or of
// quiet noise instead, so that every path (quiet, flat, saturated) is taken.
inline std::vector<int16_t> mixedBlock(std::mt19937& rng, size_t n) {
    std::uniform_int_distribution<int> any(-32768, 32767), pick(0, 15);
    const int kind = pick(rng);
    if (kind > 2) return hostileBlock(rng, n);
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        if (kind == 0)
            v[i] = 0;
        else if (kind == 1)
            v[i] = static_cast<int16_t>(i % 2 ? 32767 : -32768);
        else
            v[i] = static_cast<int16_t>(any(rng) >> 12);
    }
    return v;
}

// A test whose generator starts from the run's seed (printed by its tests).
class SeededRandomTest : public ::testing::Test {
protected:
    void SetUp() override {
        seed_ = testSeed();
        rng_.seed(seed_);
    }
    uint32_t seed_ = 0;
    std::mt19937 rng_;
};

}  // namespace halvo::test
