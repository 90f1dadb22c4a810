#pragma once

#include <string>
#include <vector>

#include "tests/media/codec/es_queue_frames.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"

namespace halvo::test {

// Queues a frame as a producer does: its bytes in one write, then its
// header; a frame without bytes goes in as a header only.
inline bool putFrame(kutil::container::ESBufferQueue& queue, const QueuedFrame& frame) {
    if (frame.data.empty()) {
        kutil::container::ESBufferFrame f;
        static_cast<kutil::container::ESBufferFrameHeader&>(f) = frame.header;
        return queue.push(&f);
    }
    if (!queue.write(frame.data.data(), static_cast<unsigned>(frame.data.size()), true)) return false;
    queue.setTailHeader(frame.header);
    queue.markEnd();
    return true;
}

// Moves what the writer put into its output buffer to the end of `out`.
inline void drainOutput(kutil::container::SystemBuffer& buffer, std::string* out) {
    const int32_t n = buffer.readableSize();
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(n));
    buffer.peek(0, n, &(*out)[at]);
    buffer.consume(n);
}

}  // namespace halvo::test
