#pragma once

#include <atomic>
#include <cstdint>

namespace kutil {

// A thread-safe source of 32-bit identifiers: an 8-bit prefix in the top
// byte over a 24-bit sequence that starts at 0 and wraps after 16,777,216
// values while the prefix stays. The prefix tells which family of numbers
// an id belongs to (0 pools and most counters, 1 play requests, 6 usage
// statistics).
//
// Threads: next() may be called from any thread; the sequence is one atomic
// counter, so concurrent callers never get the same value within a lap.
class IdGenerator {
public:
    explicit IdGenerator(uint8_t prefix = 0) : base_(static_cast<uint32_t>(prefix) << 24) {}

    IdGenerator(const IdGenerator&) = delete;
    IdGenerator& operator=(const IdGenerator&) = delete;

    // The next id: the low 24 bits of the sequence under the prefix. The
    // first call returns the prefix shifted into place (sequence 0).
    uint32_t next();

    // The prefix an id was made with.
    static uint8_t prefixOf(uint32_t id) { return static_cast<uint8_t>((id >> 24) & 0xFF); }

private:
    static constexpr uint32_t kSequenceMask = 0xFFFFFF;

    // Counts calls; all bits set before the first one. Unsigned, so running
    // past 2^32 calls wraps instead of overflowing.
    std::atomic<uint32_t> counter_{0xFFFFFFFFu};
    const uint32_t base_;  // prefix << 24
};

}  // namespace kutil
