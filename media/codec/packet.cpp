#include "media/codec/packet.h"

namespace kmedia {

Packet::Packet() : packet(av_packet_alloc()) {}

Packet::~Packet() { av_packet_free(&packet); }

Packet& Packet::operator=(Packet&& other) noexcept {
    if (this == &other) return *this;
    keyFrame = other.keyFrame;
    if (packet) {
        av_packet_unref(packet);
        if (other.packet) av_packet_move_ref(packet, other.packet);
    }
    return *this;
}

}  // namespace kmedia
