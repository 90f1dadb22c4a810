#pragma once

#include <cstdint>

#include "media/codec/rtp_packet.h"
#include "media/codec/stream_choice.h"
#include "util/container/byte_buffer.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"

namespace kmedia::mux {

// Sends the frames of an audio and a video elementary-stream queue as RTP
// packets (RFC 3550); H.264 and H.265 frames too long for one packet go out
// as FU-A (RFC 6184) or FU (RFC 7798) fragments. Interleaved (the default),
// every packet goes behind a four-byte "$" header (channel byte, 16-bit
// length) into one shared output, the framing a device's RTP reader takes.
// Otherwise each stream writes into an output of its own and every packet
// is preceded by the 16-bit length of RFC 4571, so packet boundaries
// survive in the byte stream.
//
// A frame holding several NAL units goes out as one unit from its first NAL
// header on, the later units' start codes inside it.
//
// The owner removes the front frame after the results 1 and 2; every frame
// dropped here (0, -1, -6) is removed here. A frame is written whole or not
// at all: -5 leaves the output and the frame as they were.
//
// Threads: the owner's thread; producers may fill the queues meanwhile.
class RTPMux {
public:
    enum Result : int {
        kAudioSent = 2,
        kVideoSent = 1,
        kConsumed = 0,      // taken without output (removed here)
        kNoFrameData = -1,  // a video frame without a start code (removed here)
        kNoQueue = -2,
        kNothingYet = -3,   // nothing to send yet
        kNoOutput = -4,
        kOutputFull = -5,   // call again once the output was drained
        kDropped = -6,      // a frame was dropped (removed here): call again
    };
    // Stream modes.
    static constexpr int32_t kAudioOnly = StreamChoice::kAudioOnly;
    static constexpr int32_t kVideoOnly = StreamChoice::kVideoOnly;
    static constexpr int32_t kAudioVideo = 3;
    // Every packet, its interleave or length header included.
    static constexpr int32_t kMaxPacketBytes = 1456;
    static constexpr uint32_t kAudioSsrc = 110;
    static constexpr uint32_t kVideoSsrc = 120;
    static constexpr int32_t kVideoClockRate = 90000;
    // The first packet of a stream is stamped this far (in its queue's clock)
    // after the stream's zero.
    static constexpr int64_t kFirstTimestamp = 90000;

    RTPMux() = default;
    RTPMux(const RTPMux&) = delete;
    RTPMux& operator=(const RTPMux&) = delete;

    // RTP payload type of a codec number; 255 when it has none.
    static uint8_t payloadTypeOf(int32_t codec);

    void setInterleaved(bool on) { interleaved_ = on; }
    void setMode(int32_t mode) { mode_ = mode; }
    // Codecs, SSRCs and clock rates; the mode follows: 3 with both codecs,
    // 2 with video only, 1 with audio only, 0 with neither.
    void configure(int32_t audioCodec, int32_t videoCodec);
    void setChannels(uint8_t audio, uint8_t audioRtcp, uint8_t video, uint8_t videoRtcp);
    // Either may be null; neither is owned.
    void setQueues(kutil::container::ESBufferQueue* audio, kutil::container::ESBufferQueue* video);
    // The shared output serves interleaved packets, the streams' own outputs
    // the others. None is owned.
    void setOutput(kutil::container::SystemBuffer* shared, kutil::container::SystemBuffer* audio = nullptr,
                   kutil::container::SystemBuffer* video = nullptr);

    bool started() const { return choice_.started; }
    int32_t mode() const { return mode_; }
    int32_t audioClockRate() const { return streams_[kAudio].clockRate; }
    uint16_t nextSequence(bool video) const { return streams_[video ? kVideo : kAudio].sequence; }

    // Sends at most one frame (Result).
    int writeNext();

private:
    static constexpr int kAudio = 0;
    static constexpr int kVideo = 1;
    struct Stream {
        uint8_t channel = 0;
        uint8_t rtcpChannel = 0;
        int32_t codec = -1;
        uint16_t sequence = 0;
        uint32_t ssrc = 0;
        int32_t clockRate = 0;
        int64_t basePts = 0;
        bool baseSet = false;
        int64_t lastPts = -1;
        kutil::container::ESBufferQueue* queue = nullptr;     // not owned
        kutil::container::SystemBuffer* ownOutput = nullptr;  // not owned
    };
    // One packet's header fields beyond the stream's own.
    struct PacketPlan {
        bool marker = false;
        uint32_t timestamp = 0;
        int32_t extensionValue = -1;  // -1: no extension
    };

    int writeAudio(Stream& s, const kutil::container::ESBufferFrameHeader& header, const uint8_t* data,
                   int32_t size);
    int writeVideo(Stream& s, const kutil::container::ESBufferFrameHeader& header, const uint8_t* data,
                   int32_t size);
    bool endsAccessUnit(Stream& s, const kutil::container::ESBufferFrameHeader& header, const uint8_t* data,
                        int32_t size);
    kutil::container::SystemBuffer* outputOf(const Stream& s) const;
    int32_t framingBytes() const { return interleaved_ ? 4 : 2; }
    uint32_t timestampOf(Stream& s, int64_t pts);
    // Writes framing, RTP header, extension, `prefix` and `data` as one packet
    // into the scratch buffer and on into the output, which has room.
    void emitPacket(Stream& s, const PacketPlan& plan, const uint8_t* prefix, int32_t prefixSize, const uint8_t* data,
              int32_t size);

    bool interleaved_ = true;
    int32_t mode_ = 0;
    StreamChoice choice_;
    Stream streams_[2];  // audio, video
    kutil::container::SystemBuffer* shared_ = nullptr;  // not owned
    rtp::RTPPacket writer_;
    uint8_t scratchBytes_[kMaxPacketBytes] = {};
    kutil::container::ByteBuffer scratch_{scratchBytes_, kMaxPacketBytes, 1};
};

}  // namespace kmedia::mux
