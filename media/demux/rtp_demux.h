#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/codec/rtp_packet.h"

namespace kutil::container {
class ESBufferQueue;
class SystemBuffer;
}  // namespace kutil::container

namespace kmedia::demux {

// Reads the packet stream a device sends when it delivers media as RTP:
// "$" packets (interleave header and one RTP packet) mixed with "@" control
// messages that announce, change and remove streams, report channel status
// and ask for an audio/video resynchronisation. Payloads go into the
// elementary-stream queues bound to each stream.
//
// Threads: the owner's thread only; the queues lock themselves.
class RTPDemux {
public:
    static constexpr int kPacketBytes = 1500;
    static constexpr int kQueueLimit = 118;
    static constexpr int kMarkerQueueLimit = 128;

    enum EventKind : int32_t { kAdded = 1, kChanged = 2, kRemoved = 3 };
    struct Event {
        int32_t id;
        int32_t kind;
        int32_t index;  // the entry's place in the stream list
    };
    struct AudioInfo {
        int32_t codec = -1;
        int32_t sampleRate = 0;
        int32_t channels = 0;
        int32_t bitsPerSample = 0;
    };

    struct StreamEntry {
        int32_t id = -1;
        int32_t audioChannel = -1;
        int32_t audioCodec = -1;
        int32_t sampleRate = 0;
        int32_t bitsPerSample = 0;
        int32_t channels = 0;
        bool audioInfoPending = false;
        int32_t videoChannel = -1;
        int32_t videoCodec = -1;
        bool virtualI = false;
        bool decodeOnlyI = false;
        bool inFrame = false;
        bool frameDone = false;
        int32_t lastVideoSeq = -1;
        int64_t framePts = -1;
        int32_t jpegStartNext = 1;
        kutil::container::ESBufferQueue* videoQueue = nullptr;  // not owned
        kutil::container::ESBufferQueue* audioQueue = nullptr;  // not owned
        kmedia::rtp::RTPPacket::AACConfig aac;
    };

    void setInput(std::shared_ptr<kutil::container::SystemBuffer> input) { input_ = std::move(input); }
    void setEndOfInput(bool on) { endOfInput_ = on; }
    bool endOfInput() const { return endOfInput_; }

    // 1 the stream list changed (see events()), 0 a packet handled, 2 a
    // packet for no stream, -1 malformed payload, -2 queue full, -3 no queue,
    // -4 not enough bytes, -5 no input.
    int parseNext();
    const std::vector<Event>& events() const { return events_; }

    int findStream(int32_t id) const;
    int32_t videoCodec(int index) const;
    int32_t audioInfo(int index, AudioInfo* out) const;
    void bindQueues(int index, kutil::container::ESBufferQueue* video, kutil::container::ESBufferQueue* audio);
    void reset();
    bool isDrained() const;
    size_t streamCount() const { return streams_.size(); }
    const StreamEntry* streamAt(int index) const {
        return index >= 0 && index < static_cast<int>(streams_.size()) ? &streams_[static_cast<size_t>(index)] : nullptr;
    }

private:
    enum class Sync { kReady, kNotReady };
    Sync synchronise();
    int parseControl(int32_t length);
    int parseData(int32_t length);
    // Consumes the data packet; at the end of the input drains the queues
    // and answers -4, else `result`.
    int finishPacket(int32_t length, int result);
    void clearEntry(StreamEntry& e);
    void pushAudioInfo(StreamEntry& e);
    StreamEntry* entryForChannel(uint8_t channel);
    void drainAtEnd();

    std::shared_ptr<kutil::container::SystemBuffer> input_;
    bool endOfInput_ = false;
    uint8_t packet_[kPacketBytes] = {};
    kmedia::rtp::RTPPacket reader_;
    std::vector<StreamEntry> streams_;
    std::vector<Event> events_;
};

}  // namespace kmedia::demux
