#include "util/id_generator.h"

namespace kutil {

uint32_t IdGenerator::next() {
    // Only uniqueness matters, not ordering against other memory.
    const uint32_t sequence = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
    return (sequence & kSequenceMask) | base_;
}

}  // namespace kutil
