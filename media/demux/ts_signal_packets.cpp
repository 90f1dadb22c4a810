/*
 * Lays out both null packets in the caller's buffer, with the signal's kind and elements in the
 * first and only a header before the filling in the second.
 */
#include "media/demux/ts_signal_packets.h"

#include <cstring>

namespace kmedia::demux {

namespace {

constexpr int32_t kPacket = 188;
constexpr uint8_t kNullPacketHeader[4] = {0x47, 0x1F, 0xFF, 0x10};

int valueBytes(uint8_t tag) {
    switch (tag) {
    case 0: return 4;
    case 1: return 3;
    case 2: return 2;
    default: return 0;
    }
}

}  // namespace

bool makeSignalPackets(uint8_t kind, const std::vector<TSSignalElement>& elements, uint8_t* buffer, int32_t size) {
    if (!buffer || size < 2 * kPacket) return false;
    std::memset(buffer, 0xFF, static_cast<size_t>(size));
    std::memcpy(buffer, kNullPacketHeader, 4);
    std::memcpy(buffer + kPacket, kNullPacketHeader, 4);
    int32_t at = 4;
    buffer[at++] = kind;
    for (const TSSignalElement& e : elements) {
        const int n = valueBytes(e.tag);
        // Tag, length and value are counted together, so no element is cut: one with tag 0 takes 6
        // bytes and can start at 182 at the latest.
        if (at + 2 + n > kPacket) break;
        buffer[at++] = e.tag;
        buffer[at++] = e.length;
        // The value record holds tag 0's 32-bit value most significant byte first.
        std::memcpy(buffer + at, e.value, static_cast<size_t>(n));
        at += n;
    }
    return true;
}

}  // namespace kmedia::demux
