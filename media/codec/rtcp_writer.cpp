#include "media/codec/rtcp_writer.h"

namespace kmedia::rtp {

bool RTCPWriter::readHeader(const uint8_t* data, int32_t length, uint8_t* type, uint16_t* lengthWords) {
    if (!data || length < 4) return false;
    if (type) *type = data[1];
    if (lengthWords) *lengthWords = static_cast<uint16_t>((data[2] << 8) | data[3]);
    return true;
}

void RTCPWriter::begin(bool interleaved, uint8_t channel) {
    size_ = 0;
    full_ = false;
    headerSize_ = 0;
    if (interleaved) {
        put8('$');
        put8(channel);
        put16(0);
        headerSize_ = 4;
    }
}

void RTCPWriter::writeReceiverReport(uint32_t senderSsrc, int count, const ReportBlock* blocks) {
    if (count < 0 || count > 31 || (count > 0 && !blocks)) return;
    const int32_t bytes = 8 + 24 * count;
    if (!room(bytes)) {
        full_ = true;
        return;
    }
    put8(0x80u | static_cast<uint32_t>(count));
    put8(201);
    put16(static_cast<uint32_t>(6 * count + 1));
    put32(senderSsrc);
    putBlocks(count, blocks);
}

void RTCPWriter::putBlocks(int count, const ReportBlock* blocks) {
    for (int i = 0; i < count; ++i) {
        const ReportBlock& b = blocks[i];
        put32(b.ssrc);
        put8(b.fractionLost);
        const uint32_t lost = static_cast<uint32_t>(b.cumulativeLost) & 0xFFFFFFu;
        put8(lost >> 16);
        put16(lost);
        put32(b.extendedHighestSeq);
        put32(b.jitter);
        put32(b.lastSr);
        put32(b.delaySinceLastSr);
    }
}

void RTCPWriter::writeSenderReport(const SenderInfo& info, int count, const ReportBlock* blocks) {
    if (count < 0 || count > 31 || (count > 0 && !blocks)) return;
    if (!room(28 + 24 * count)) {
        full_ = true;
        return;
    }
    put8(0x80u | static_cast<uint32_t>(count));
    put8(200);
    put16(static_cast<uint32_t>(6 + 6 * count));
    put32(info.ssrc);
    put32(info.ntpSeconds);
    put32(info.ntpFraction);
    put32(info.rtpTimestamp);
    put32(info.packetCount);
    put32(info.octetCount);
    putBlocks(count, blocks);
}

void RTCPWriter::writeBye(uint32_t ssrc) {
    if (!room(8)) {
        full_ = true;
        return;
    }
    put8(0x81);
    put8(203);
    put16(1);
    put32(ssrc);
}

void RTCPWriter::writeSDES(const SdesItem& item) {
    const int32_t total = (static_cast<int32_t>(item.length) + 11 + 3) / 4 * 4;
    if (!room(total)) {
        full_ = true;
        return;
    }
    const int32_t startAt = size_;
    put8(0x81);
    put8(202);
    put16(static_cast<uint32_t>(total / 4 - 1));
    put32(item.ssrc);
    put8(item.type);
    put8(item.length);
    for (int i = 0; i < item.length; ++i) put8(item.text ? static_cast<uint8_t>(item.text[i]) : 0);
    while (size_ < startAt + total) put8(0);  // the end-of-items byte and padding
}

bool RTCPWriter::finish() {
    if (size_ <= headerSize_) return false;
    if (headerSize_ == 4) {
        const uint32_t n = static_cast<uint32_t>(size_ - 4);
        buffer_[2] = static_cast<uint8_t>(n >> 8);
        buffer_[3] = static_cast<uint8_t>(n);
    }
    return true;
}

}  // namespace kmedia::rtp
