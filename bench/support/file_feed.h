#pragma once

// Refills a demuxer's input ring from a file descriptor, as a source would:
// as much as the ring takes, in reads of at most `maxRead` bytes.

#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "util/container/system_buffer.h"

namespace halvo::bench {

// False once the file has ended (or failed to read).
inline bool refillFromFile(int fd, kutil::container::SystemBuffer* input, int32_t maxRead) {
    while (input->writableSize() > 0) {
        const int32_t room = std::min<int32_t>(input->contiguousWritable(), maxRead);
        const ssize_t n = read(fd, input->writePointer(), static_cast<size_t>(room));
        if (n <= 0) return false;
        input->commitWriteUnchecked(static_cast<int32_t>(n));
        if (n < room) break;
    }
    return true;
}

}  // namespace halvo::bench
