#pragma once

#include <cstdint>
#include <vector>

namespace kmedia::demux {

// One element of a device signal: a tag, the length byte as the device
// gave it, and up to four value bytes.
struct TSSignalElement {
    uint8_t tag = 0;
    uint8_t length = 0;
    uint8_t value[4] = {};
};

// Turns a device signal into two private null packets (PID 0x1FFF) that
// travel with the device's transport stream and reach the demultiplexer's
// owner as private packets. The buffer (at least 376 bytes, else false) is
// filled with 0xFF; packet 1 carries the kind and the elements (tag 0 with
// its 32-bit value big-endian, tag 1 with three value bytes, tag 2 with two,
// other tags without value), packet 2 only filling. Elements that do not
// fit in the first packet are left out.
bool makeSignalPackets(uint8_t kind, const std::vector<TSSignalElement>& elements, uint8_t* buffer, int32_t size);

}  // namespace kmedia::demux
