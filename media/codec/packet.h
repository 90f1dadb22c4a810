#pragma once

extern "C" {
#include <libavcodec/packet.h>
}

namespace kmedia {

// One encoded packet: an owned AVPacket and its key flag. Moved, never
// copied, from an encoder to the stage that writes it.
struct Packet {
    Packet();
    ~Packet();
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
    // Releases this packet's payload, takes the other's key flag and its
    // payload reference; the other is left empty.
    Packet& operator=(Packet&& other) noexcept;

    AVPacket* packet;  // owned; null only when allocation failed
    bool keyFrame = false;
};

}  // namespace kmedia
