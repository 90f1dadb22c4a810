#pragma once

#include <cstdint>

namespace kutil::container {
class ESBufferQueue;
}

namespace kmedia::rtp {

// One RTP packet (RFC 3550) over bytes the caller keeps: the fixed header,
// the CSRC list, the header extension of the management server's streams,
// the frame boundaries of a video payload and the depacketisers that turn
// payloads into elementary-stream frames (H.264 RFC 6184, H.265 RFC 7798,
// MJPEG, AAC RFC 3640 re-framed with ADTS headers).
//
// Threads: one packet object per stream, used by that stream's thread only.
class RTPPacket {
public:
    // Parameters of an AAC stream, kept by the user per stream.
    struct AACConfig {
        int32_t firstAuHeaderBits = 0;
        int32_t nextAuHeaderBits = 0;
        int32_t sampleRate = 0;
        uint8_t adtsTemplate[7] = {};
    };

    // The AU sizes of one packet are collected in a table of this size; a
    // packet announcing more is dropped whole.
    static constexpr int kMaxAccessUnits = 16;

    // Points at the packet bytes and reads the header. Padding (P bit) is
    // cut off the payload. False when a field runs past the packet, the
    // padding count is 0 or larger than the payload, or the header (with its
    // extension) is longer than the packet.
    bool parse(const uint8_t* data, int32_t length);

    // Reads the header extension (only with X set): profile 1 carries a
    // 64-bit time in microseconds, profile 0x0100 a list of elements (frame
    // marks and a 32-bit time in seconds). Values not present keep what the
    // caller put there. False when a read runs past the extension.
    bool parseExtension(int64_t* timeMs, bool* decodeOnlyI, bool* virtualI) const;

    // Sets start and end for the codec's payload; false for a payload the
    // depacketiser cannot take (too short, aggregation packets, codec -1).
    bool checkFragment(int32_t codec);
    void setFragmentFlags(bool start, bool end) {
        start_ = start;
        end_ = end;
    }

    // 1 a new frame was begun, 0 data appended (or nothing to write), -2 the
    // queue had no room (nothing written), -3 a slice that is not the first
    // of its picture arrived with no frame to join.
    int depacketizeVideo(int32_t codec, kutil::container::ESBufferQueue* queue);
    // Every access unit becomes one complete frame behind its own ADTS
    // header; the n-th unit of the packet is stamped timestamp + n × 1024
    // samples in the queue's clock. 0 done, -1 malformed (also more than
    // kMaxAccessUnits units), -2 the queue had no room for every unit
    // (nothing written).
    int depacketizeAAC(const AACConfig& config, kutil::container::ESBufferQueue* queue);
    // Writes the header of the tail frame: frame type and I bit from its
    // first NAL unit, both time fields `timestamp`, the time as 64-bit extra
    // value unless -1. Codec -1 means the queue's codec. False (and the
    // frame dropped) when the tail frame is empty.
    bool finishFrame(uint32_t timestamp, kutil::container::ESBufferQueue* queue, int64_t timeMs, bool virtualI,
                     bool decodeOnlyI, int32_t codec);

    // Writers: the header fields of the next packet. The CSRC count is
    // capped at 8, the number of CSRC slots.
    void setVersion(int32_t value) { version = value; }
    void setExtension(bool on) { extension = on; }
    void setCsrcCount(uint32_t count) { csrcCount = count < 8 ? count : 8; }
    void setMarker(bool on) { marker = on; }
    void setPayloadType(uint8_t type) { payloadType = type & 0x7F; }
    void setSequence(uint16_t value) { sequence = value; }
    void setTimestamp(uint32_t value) { timestamp = value; }
    void setSsrc(uint32_t value) { ssrc = value; }
    void setCsrc(int index, uint32_t value) {
        if (index >= 0 && index < 8) csrc[index] = value;
    }
    // Header bytes serialize() writes before the payload.
    int32_t headerLength() const { return 12 + 4 * static_cast<int32_t>(csrcCount < 8 ? csrcCount : 8); }
    // Writes the header (version, X bit and CSRC count; marker and payload
    // type; sequence, timestamp, SSRC; the CSRC list), then `payloadLength`
    // bytes of `payload` (none when null): the bytes written, or -1, with
    // nothing written, when they do not fit in `capacity`. An extension the X
    // bit announces is the caller's to put at the start of the payload.
    int32_t serialize(uint8_t* out, int32_t capacity, const uint8_t* payload, int32_t payloadLength) const;

    const uint8_t* payload() const { return data_ + payloadOffset(); }
    int32_t payloadOffset() const { return 12 + 4 * static_cast<int32_t>(csrcCount) + static_cast<int32_t>(extensionLength); }
    uint32_t csrcAt(int index) const { return index >= 0 && index < 8 ? csrc[index] : 0; }
    bool start() const { return start_; }
    bool end() const { return end_; }

    uint32_t extensionLength = 0;  // with its 4-byte header; 0 without extension
    bool jpegHeaderPresent = true;  // MJPEG payloads carry an 8-byte JPEG header
    int32_t version = 0;
    bool padding = false;
    bool extension = false;
    bool marker = false;
    uint8_t payloadType = 0;
    uint32_t ssrc = 0;
    uint32_t csrcCount = 0;
    uint32_t csrc[8] = {};
    int32_t payloadLength = 0;  // padding removed
    uint16_t extensionProfile = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;

private:
    bool start_ = false;
    bool end_ = false;
    const uint8_t* data_ = nullptr;  // the caller's bytes
    int32_t length_ = 0;
};

// 16-bit sequence arithmetic across the wrap.
int32_t seqDelta(uint16_t a, uint16_t b);
bool seqBefore(uint16_t a, uint16_t b);
bool seqFollows(uint16_t a, uint16_t b);
bool timestampBefore(uint32_t a, uint32_t b);
uint16_t nextSeq(uint16_t a);

}  // namespace kmedia::rtp
