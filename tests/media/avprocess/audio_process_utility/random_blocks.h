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

// Blocks for the recorded-result checks, made from the generator's raw words
// alone, since what a distribution makes of them may differ between standard
// libraries: full-scale noise, noise with runs of the extremes, quiet noise
// or alternating full scale.
inline std::vector<int16_t> recordedBlock(std::mt19937& rng, size_t n) {
    const uint32_t kind = rng() % 4;
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t r = rng();
        switch (kind) {
            case 0: v[i] = static_cast<int16_t>(r >> 16); break;
            case 1: v[i] = static_cast<int16_t>((r & 7) == 0 ? -32768 : (r & 7) == 1 ? 32767 : static_cast<int>(r >> 16) - 32768); break;
            case 2: v[i] = static_cast<int16_t>(static_cast<int>(r >> 28) - 8); break;
            default: v[i] = static_cast<int16_t>(i % 2 ? 32767 : -32768); break;
        }
    }
    return v;
}

// FNV-1a over the bytes of what a routine gave: a digest recorded from the
// routine's first, plain form holds every later form to the very same
// results, bit for bit.
class ResultDigest {
public:
    template <typename T>
    void add(const T* v, size_t n) {
        const auto* p = reinterpret_cast<const unsigned char*>(v);
        for (size_t i = 0; i < n * sizeof(T); ++i) {
            h_ ^= p[i];
            h_ *= 1099511628211ull;
        }
    }
    template <typename T>
    void add(const std::vector<T>& v) {
        add(v.data(), v.size());
    }
    void add(int v) { add(&v, 1); }
    uint64_t value() const { return h_; }

private:
    uint64_t h_ = 14695981039346656037ull;
};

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
