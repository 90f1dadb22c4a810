#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"

namespace halvo::test {

// One frame taken from an elementary-stream queue: its raw header and bytes.
struct QueuedFrame {
    kutil::container::ESBufferFrameHeader header;
    std::string data;
};

// A thread-safe queue over a pool of its own that is large enough for tests.
inline std::unique_ptr<kutil::container::ESBufferQueue> makeEsQueue(int capacity = 256,
                                                                   uint32_t poolBytes = 8u << 20) {
    auto pool = std::make_shared<kutil::RefCountMemPool>(poolBytes, true, 0);
    return std::make_unique<kutil::container::ESBufferQueue>(capacity, pool, true);
}

// Takes every complete frame from the front of the queue.
inline std::vector<QueuedFrame> takeFrames(kutil::container::ESBufferQueue& queue) {
    std::vector<QueuedFrame> out;
    while (queue.size() > 0) {
        auto* node = queue.front();
        QueuedFrame f;
        f.header = node->value;
        if (const char* d = queue.frontData()) f.data.assign(d, static_cast<size_t>(queue.frontSize()));
        out.push_back(std::move(f));
        queue.dropFront();
    }
    return out;
}

}  // namespace halvo::test
