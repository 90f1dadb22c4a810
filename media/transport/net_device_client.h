#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/player/play_params.h"
#include "media/transport/session_param.h"
#include "media/transport/stream_notification.h"
#include "net/p2p/locked_buffer.h"
#include "util/container/msg_queue.h"

namespace kmedia::transport {

class NetDeviceBusiness;
class NetDeviceService;

// What identifies a session to its business listener.
struct SessionKey {
    std::string deviceId;
    std::vector<int32_t> channels;
};

// How a session on a relay or STUN connection ended. Times are the
// service's steady milliseconds, 0 when that step never happened.
struct SessionP2PInfo {
    int32_t kind = 0;  // 1 relay, 2 P2P
    int32_t stopReason = 0;  // the session's result
    int64_t startTime = 0;   // the pipe asked for
    int64_t endTime = 0;
    int64_t streamStartTime = 0;  // the first media
    int64_t bytesReceived = 0;    // media bytes received (sent, for a talk or an upload)
    std::string sessionID;        // the device's session id, as text
};

// One attempt to move a session from a relay to a direct connection.
struct Relay2StunInfo {
    int32_t errorCode = 0;  // 0 switched
    int64_t startTime = 0;
    int64_t endTime = 0;
};

// How a session got its connection, told once: at its first media, or at
// its end when none came.
struct ConnectStatisticsInfo {
    uint8_t preRelayFlag = 0;  // set only for relay connections
    uint8_t talk = 0;
    int32_t connectionType = 0;  // 1 relay, 2 P2P
    int32_t retryCount = 0;      // from the pipe's punch record, else 0
    int64_t punchTime = 0;       // when punching succeeded
    int64_t getSessionTime = 0;  // when the device gave the session
    int64_t firstDataTime = 0;
};

struct StreamInfo {
    int32_t channel = 0;
    std::vector<int32_t> values;
};

// One media session toward a device. The session itself (its business)
// lives on the media session service's thread; this object only posts to
// it and is told back through its Callback.
//
// Threads: construct, set up, start and stop on the owner's thread. With
// client type 0 the Callback runs as messages on the owner's queue, with
// any other type on the service's thread. Nothing is called once the
// client is destroyed: the destructor waits for a call in progress and
// stops the session.
class NetDeviceClient {
public:
    class Callback {
    public:
        virtual ~Callback() = default;
        // 1 "video/mp2t", 2 "audio/mp2t", 3 "audio/alaw", 4 "image/jpeg",
        // 5 "image/avc", 6 "image/hevc", 7 "text/http-header", 8 "video/rtp",
        // 9 "image/png", 0 other.
        virtual void onStreamType(int32_t type) = 0;
        virtual void onFirstData() = 0;
        // >= 0 ended, < 0 failed; 600703 asks for the session again.
        virtual void onSessionResult(int32_t code) = 0;
    };

    class BusinessListener {
    public:
        virtual ~BusinessListener() = default;
        virtual void onResolution(const SessionKey&, int32_t) {}
        virtual void onP2PInfo(const SessionKey&, const SessionP2PInfo&) {}
        virtual void onRelayToStun(const SessionKey&, const Relay2StunInfo&) {}
        virtual void onConnectStatistics(const SessionKey&, const ConnectStatisticsInfo&) {}
        // 1 relay, 2 P2P.
        virtual void onConnectType(const SessionKey&, int32_t) {}
        virtual void onGreeterFileId(const SessionKey&, int32_t) {}
        virtual void onPictureId(const SessionKey&, int32_t) {}
        virtual void onPlayType(const SessionKey&, int32_t) {}
        virtual void onPlaybackRefused(const SessionKey&) {}
        // The channel notices only: ChannelPreviewParams, ChannelLensMaskInfo,
        // ChannelSmartCodecInfo, ChannelPassengerFlowInfo, ChannelMotorStatus
        // and DetectionRegion.
        virtual void onStreamInfo(const SessionKey&, StreamInfoType, const std::vector<std::shared_ptr<StreamInfo>>&) {}
    };

    // What the business reaches the owner through; it outlives the client
    // and goes quiet when the client detaches. Each session the client
    // starts gets the next number; only the latest one is told, so a
    // stopped session's late report cannot end the one that replaced it.
    class Link {
    public:
        // Runs `call` with the callback for `session`: on the owner's queue
        // for client type 0, else here; dropped (true) once another session
        // started, there or here. False when the owner's queue is full
        // (nothing done).
        bool deliver(const std::shared_ptr<Link>& self, uint64_t session, std::function<void(Callback&)> call);
        // Whether `session` is the latest one started. Any thread.
        bool current(uint64_t session) const { return session_.load() == session; }
        // Runs `call` with the listener while its owner lives.
        void tell(const std::function<void(BusinessListener&)>& call);
        void detach();
        bool detached();

    private:
        friend class NetDeviceClient;
        std::recursive_mutex mutex_;
        // Written under mutex_, so a start never falls inside a call told;
        // read anywhere.
        std::atomic<uint64_t> session_{0};
        Callback* callback_ = nullptr;
        BusinessListener* listener_ = nullptr;
        std::weak_ptr<void> listenerOwner_;
        std::shared_ptr<kutil::container::MsgQueue> queue_;
        bool queued_ = false;
    };

    NetDeviceClient(Callback* callback, const SessionParam& param, int type);
    // The operations are virtual so that an owner's tests can script the
    // session's answers.
    virtual ~NetDeviceClient();
    NetDeviceClient(const NetDeviceClient&) = delete;
    NetDeviceClient& operator=(const NetDeviceClient&) = delete;

    // Where the session writes the media bytes; before startSession.
    void setDataBuffer(std::shared_ptr<knet::p2p::LockedBuffer> buffer) { dataBuffer_ = std::move(buffer); }
    // The owner's queue; callbacks go there with client type 0.
    void setMessageQueue(std::shared_ptr<kutil::container::MsgQueue> queue);
    void setBusinessListener(BusinessListener* listener, std::weak_ptr<void> owner);
    // The service that runs the session (tests); NetDeviceService::instance() by default.
    void setService(NetDeviceService* service) { service_ = service; }

    // 0 when the start was posted. From then on the sessions started
    // before tell nothing and write nothing into the data buffer.
    virtual int startSession();
    // 0 stopped (or never started), -1 refused, -2 the stop completes later
    // and onSessionResult follows (also when a stop asked before still
    // completes). A talk or an upload stopped not `immediately` sends what
    // it still holds first.
    virtual int stopSession(bool immediately = false);
    virtual int pauseSession();
    virtual int resumeSession();
    // The changes are kept in the client's own arguments first, so a session
    // started again (a restart, a seek after the end) asks for them too.
    virtual int changePlayOptions(const kmedia::player::PlayOptions& options);
    virtual int changeResolution(int resolution);
    // Adds and removes channels of a running session.
    virtual int changeChannels(const std::vector<int32_t>& add, const std::vector<int32_t>& remove);
    // Moves a running plain stream to a relay-only connection, which takes
    // over once it has buffered enough; -1 with no session.
    virtual int switchToRelay();
    virtual int updateLifeTime();
    // The media time the owner last showed (UTC ms); kept here and by the
    // session, nothing is sent. A recording started again goes on from it.
    virtual int updatePlayTime(int64_t timeMs);
    int64_t playTime() const { return playTimeMs_; }

    int type() const { return type_; }
    // A copy of the arguments the next session starts with; a recording's
    // start then moves to the time last shown, when there is one.
    SessionParam param() const;
    // The number of the latest session started (0 before the first); in a
    // callback, that of the session telling it. Any thread.
    uint64_t session() const { return link_->session_.load(); }

private:
    NetDeviceService& service();
    int postToBusiness(std::function<void(NetDeviceBusiness&)> call);

    mutable std::mutex paramMutex_;
    // Its start arguments are the client's own copy. Guarded by paramMutex_.
    SessionParam param_;
    int type_;
    NetDeviceService* service_ = nullptr;
    std::shared_ptr<Link> link_ = std::make_shared<Link>();
    std::shared_ptr<knet::p2p::LockedBuffer> dataBuffer_;
    std::shared_ptr<NetDeviceBusiness> business_;
    // The session stopped last, until it has ended or another one started.
    std::shared_ptr<NetDeviceBusiness> stopping_;
    // -1 when nothing was shown since the start asked for.
    int64_t playTimeMs_ = -1;
};

}  // namespace kmedia::transport
