#include "util/threads/processor_count.h"

#include <thread>

namespace kutil::threads {

int processorCount() {
    // 0 means the count is not known.
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : static_cast<int>(count);
}

}  // namespace kutil::threads
