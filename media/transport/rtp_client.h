#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/codec/rtcp_writer.h"
#include "media/codec/rtp_packet.h"
#include "media/codec/rtp_source_stats.h"
#include "media/transport/rtsp_session_description.h"

namespace kutil::container {
class ESBufferQueue;
class SystemBuffer;
}  // namespace kutil::container

namespace knet::aio {
class Client;
}

namespace kmedia::transport {

// Turns the interleaved RTP packets of one RTSP session into elementary-
// stream frames in the program's video and audio queues: reception
// statistics, gap and time-jump markers, audio held back until the first
// decodable video I frame, the UTC time and frame marks of the server's
// header extension, the wait for data near a seek target, the parameter
// sets repeated after a seek, and a receiver report every 5 s per medium.
//
// Threads: everything runs on the owner's (the RTSP client's) thread; the
// queues lock themselves.
class RTPClient : public std::enable_shared_from_this<RTPClient> {
public:
    // Results of onPacket.
    static constexpr int32_t kHandled = 0;
    static constexpr int32_t kUnusable = -1;
    static constexpr int32_t kDropped = -2;
    static constexpr int32_t kQueueFull = -3;

    static constexpr int kQueueLimit = 118;           // frames before the packet waits
    static constexpr int64_t kReportIntervalMs = 5000;
    static constexpr int64_t kSeekWindowMs = 12000;   // UTC distance accepted at once
    static constexpr int64_t kSeekWaitMs = 3000;
    // No picture of the codecs carried is larger; a frame the server keeps
    // growing past it (a fragment never ended, slices never followed by a
    // new picture) is dropped rather than left to take all memory.
    static constexpr int32_t kMaxFrameBytes = 64 << 20;

    static std::shared_ptr<RTPClient> create(bool hasAudio, bool hasVideo, bool interleaved);

    void setSessionDescription(int32_t videoCodec, int32_t audioCodec, const SessionDescription& description);
    void setEsQueues(std::shared_ptr<kutil::container::ESBufferQueue> video,
                     std::shared_ptr<kutil::container::ESBufferQueue> audio);
    bool bind(std::shared_ptr<knet::aio::Client> tcpClient, int32_t videoRtp, int32_t videoRtcp, int32_t audioRtp,
              int32_t audioRtcp);
    // 0 leaves a medium's base to its next packet.
    void setBaseTimestamps(uint32_t video, uint32_t audio);
    void seek(int64_t utcMs);
    // index 0 audio, 1 video; the packet is `length` bytes at `offset` of the
    // ring, which the caller consumes.
    int32_t onPacket(int32_t index, const kutil::container::SystemBuffer& ring, int32_t offset, int32_t length);
    // True when `channel` carries a medium's control (RTCP) packets.
    bool isControlChannel(int32_t channel) const;
    // An RTCP compound packet from `channel`: a BYE for the medium's source
    // marks that medium ended.
    void onControlPacket(int32_t channel, const kutil::container::SystemBuffer& ring, int32_t offset, int32_t length);
    // Every medium of the session has said goodbye: the server sends no more.
    bool allSourcesLeft() const;

    int32_t audioClockRate() const;
    int64_t lastReceivedUtc() const;
    // AAC packets dropped for announcing more access units than one packet may hold.
    int64_t droppedAacPackets() const { return droppedAacPackets_; }
    // The identifier this receiver's reports carry; never the sender's.
    uint32_t ownSsrc() const { return ownSsrc_; }

    // Steady-clock milliseconds; tests replace it.
    virtual int64_t nowMs() const;
    virtual ~RTPClient();

protected:
    explicit RTPClient(bool interleaved);

private:
    struct ParameterSet {
        int32_t length = 0;
        std::vector<uint8_t> bytes;
        explicit ParameterSet(int capacity) : bytes(static_cast<size_t>(capacity)) {}
    };

    struct Session {
        uint32_t ssrc = 0;
        int32_t codec = -1;
        int32_t clockRate = 8000;
        uint32_t baseTimestamp = 0;
        // A clock may start at 0, so 0 cannot also mean "no base yet".
        bool baseSet = false;
        int64_t lastFrameOffset = -1;
        int64_t frameUtc = -1;
        int64_t anchorUtc = -1;
        int64_t anchorPts = -1;
        int64_t lastUtc = -1;
        bool frameComplete = false;
        bool virtualIFlag = false;
        bool decodeOnlyIFlag = false;
        int32_t lastSeq = -1;
        bool frameOpen = false;
        int32_t rtpChannel = -1;
        int32_t rtcpChannel = -1;
        std::shared_ptr<kutil::container::ESBufferQueue> queue;
        rtp::RTPPacket packet;
        int64_t lastReportTime = -1;
        rtp::RTPSourceStats stats;
        rtp::RTCPWriter rtcp;
        bool gotIFrame = false;
        int64_t extUtc = -1;
        bool extDecodeOnly = false;
        bool extVirtual = false;
        std::vector<uint8_t> packetBuffer = std::vector<uint8_t>(1456);
        bool isVideo = false;
        bool left = false;  // a BYE came for this medium's source
    };

    int32_t handlePacket(Session& s);
    int32_t handleVideo(Session& s);
    int32_t handleAudio(Session& s);
    bool acceptAfterSeek(int64_t utc, int64_t now);
    void captureParameterSets(Session& s);
    bool hasParameterSets() const;
    void injectParameterSets();
    void pushAudioFormat();
    void pushMarker(Session& s, bool gap, bool discontinuity, int32_t codec);
    void sendReceiverReport(Session& s);

    std::shared_ptr<knet::aio::Client> tcpClient_;
    std::unique_ptr<Session> audioSession_;
    std::unique_ptr<Session> videoSession_;
    bool interleaved_;
    rtp::RTPPacket::AACConfig aacParams_;
    int32_t aacProfile_ = 0;
    int64_t seekTarget_ = -1;
    int64_t seekStart_ = -1;
    ParameterSet vps_{128};
    ParameterSet sps_{512};
    ParameterSet pps_{128};
    int64_t droppedAacPackets_ = 0;
    uint32_t ownSsrc_;  // this receiver's source identifier in its reports
};

}  // namespace kmedia::transport
