#include "media/transport/net_device_data_handler.h"

#include "media/demux/ts_signal_packets.h"
#include "media/transport/data_channel_errors.h"

namespace kmedia::transport {

using namespace datachannel;

NetDeviceDataHandler::NetDeviceDataHandler(StatusListener* listener) : listener_(listener) {
    knownSessions_.rehash(8);
    knownSessions_.max_load_factor(1.0f);
}

void NetDeviceDataHandler::setReadBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer) {
    readBuffer_ = std::move(buffer);
}

void NetDeviceDataHandler::setWriteBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer) {
    writeBuffer_ = std::move(buffer);
}

bool NetDeviceDataHandler::setBoundary(const std::string&) { return true; }

void NetDeviceDataHandler::setGuards(std::mutex* readGuard, std::mutex* writeGuard) {
    readGuard_ = readGuard;
    writeGuard_ = writeGuard;
}

void NetDeviceDataHandler::noteSession(int sessionId, const std::string& contentType) {
    if (knownSessions_.size() >= kMaxKnownSessions && !knowsSession(sessionId)) return;
    if (knownSessions_.insert(sessionId).second) listener_->onNewStream(sessionId, contentType);
}

bool NetDeviceDataHandler::switchCheck(int64_t buffered) {
    if (!switchReady_ && buffered >= kSwitchThreshold) switchReady_ = true;
    return switchReady_;
}

int32_t NetDeviceDataHandler::readableOfReadBuffer() const {
    if (!readBuffer_) return 0;
    Guard g(readGuard_);
    return readBuffer_->readableSize();
}

int32_t NetDeviceDataHandler::writableOfWriteBuffer() const {
    if (!writeBuffer_) return 0;
    Guard g(writeGuard_);
    return writeBuffer_->writableSize();
}

bool NetDeviceDataHandler::writeAll(std::initializer_list<Piece> pieces) {
    if (!writeBuffer_) return false;
    int64_t total = 0;
    for (const Piece& p : pieces) total += p.length;
    Guard g(writeGuard_);
    if (total > writeBuffer_->writableSize()) return false;
    for (const Piece& p : pieces) {
        if (p.length > 0) writeBuffer_->write(p.data, p.length);
    }
    return true;
}

int NetDeviceDataHandler::deliverSignalPackets(int sessionId, const StreamInfoRecord& info, bool flag) {
    std::vector<demux::TSSignalElement> elements;
    elements.reserve(info.entries.size());
    for (const StreamInfoRecord::Entry& e : info.entries) {
        demux::TSSignalElement el;
        el.tag = e.type;
        el.length = e.length;
        if (e.type == 0) {
            const auto v = static_cast<uint32_t>(e.value);
            el.value[0] = static_cast<uint8_t>(v >> 24);
            el.value[1] = static_cast<uint8_t>(v >> 16);
            el.value[2] = static_cast<uint8_t>(v >> 8);
            el.value[3] = static_cast<uint8_t>(v);
        } else {
            for (int i = 0; i < 3; ++i) el.value[i] = e.bytes[i];
        }
        elements.push_back(el);
    }
    uint8_t packets[376];
    if (!demux::makeSignalPackets(info.kind, elements, packets, sizeof packets)) return -1;
    listener_->deliverToSession(sessionId, packets, sizeof packets, flag);
    return 0;
}

void NetDeviceDataHandler::deliverNullPacket(int sessionId) {
    uint8_t packet[188];
    std::fill(packet, packet + sizeof packet, 0xFF);
    packet[0] = 0x47;
    packet[1] = 0x1F;
    packet[2] = 0xFF;
    packet[3] = 0x10;
    listener_->deliverToSession(sessionId, packet, sizeof packet, false);
}

}  // namespace kmedia::transport
