#pragma once

#include <cstdint>

namespace kmedia::rtp {

// Writes RTCP packets (RFC 3550 section 6, big-endian) into one 256-byte
// buffer, optionally behind the 4-byte interleave header of RTSP over TCP.
// A write that does not fit stops writing; finish() keeps what fits.
class RTCPWriter {
public:
    static constexpr int kCapacity = 256;

    struct ReportBlock {
        uint32_t ssrc = 0;
        uint8_t fractionLost = 0;
        int32_t cumulativeLost = 0;  // written as 24 bits
        uint32_t extendedHighestSeq = 0;
        uint32_t jitter = 0;
        uint32_t lastSr = 0;
        uint32_t delaySinceLastSr = 0;
    };
    struct SdesItem {
        uint32_t ssrc = 0;
        uint8_t type = 0;
        uint8_t length = 0;
        const char* text = nullptr;
    };

    // Reads a received packet's type (byte 1) and length word; false when
    // fewer than 4 bytes are given.
    static bool readHeader(const uint8_t* data, int32_t length, uint8_t* type, uint16_t* lengthWords);

    struct SenderInfo {
        uint32_t ssrc = 0;
        uint32_t ntpSeconds = 0;
        uint32_t ntpFraction = 0;
        uint32_t rtpTimestamp = 0;
        uint32_t packetCount = 0;
        uint32_t octetCount = 0;
    };

    void begin(bool interleaved, uint8_t channel);
    void writeReceiverReport(uint32_t senderSsrc, int count, const ReportBlock* blocks);
    void writeSDES(const SdesItem& item);
    void writeSenderReport(const SenderInfo& info, int count, const ReportBlock* blocks);
    void writeBye(uint32_t ssrc);
    // False when no report bytes were written; fills the interleave length.
    bool finish();

    const uint8_t* data() const { return buffer_; }
    int32_t size() const { return size_; }

private:
    bool room(int32_t n) const { return !full_ && size_ + n <= kCapacity; }
    void put8(uint32_t v) { buffer_[size_++] = static_cast<uint8_t>(v); }
    void put16(uint32_t v) {
        put8(v >> 8);
        put8(v);
    }
    void put32(uint32_t v) {
        put16(v >> 16);
        put16(v);
    }

    void putBlocks(int count, const ReportBlock* blocks);

    uint8_t buffer_[kCapacity] = {};
    int32_t size_ = 0;
    int32_t headerSize_ = 0;  // the interleave header, not part of the report
    bool full_ = false;
};

}  // namespace kmedia::rtp
