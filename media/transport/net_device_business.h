#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/transport/av_config.h"
#include "media/transport/net_device_client.h"
#include "media/transport/net_device_cmd_handler.h"
#include "media/transport/net_device_data_handler.h"
#include "media/transport/stream_notification.h"
#include "net/npm/pipe_additional_infos.h"
#include "net/npm/pipe_broken_info.h"
#include "net/npm/pipe_result.h"

namespace knet::npm {
class PipeManager;
}

namespace kmedia::transport {

// One device media session over one pipe: asks the pipe manager for the
// pipe, cuts what arrives with the data channel handler of the device's
// protocol, writes the media into the client's data buffer and tells the
// client how the session went.
//
// Threads: everything runs on the service's driving thread. The pipe
// manager's callbacks only post to the service (holding a weak reference);
// the connection's threads fill the receive ring under its own mutex.
class NetDeviceBusiness : public NetDeviceDataHandler::StatusListener,
                          public NetDeviceCmdHandler::Delegate,
                          public std::enable_shared_from_this<NetDeviceBusiness> {
public:
    // The session id of a plain HTTP stream.
    static constexpr int32_t kHttpSessionId = 0x7FFFFFFE;
    // A stop waits this long for the device's answer before the pipe goes.
    static constexpr int64_t kStopWaitMs = 5000;
    // A pipe request that brings no answer in this time fails the session.
    static constexpr int64_t kPipeWaitMs = 60000;
    // While media may arrive the receive ring is looked at this often.
    static constexpr int64_t kPollMs = 5;
    // While a talk or an upload has bytes waiting for room on the
    // connection, it looks again this soon.
    static constexpr int64_t kSendPollMs = 1;
    // The longest a graceful stop of a talk or an upload keeps sending.
    static constexpr int64_t kDrainWaitMs = 5000;
    // A second connection that has not buffered enough for a switch in
    // this time is dropped, and the session stays where it is.
    static constexpr int64_t kSwitchWaitMs = 20000;
    // The Relay2StunInfo code of a second connection dropped at kSwitchWaitMs.
    static constexpr int32_t kSwitchTimedOut = -600306;

    enum State : int32_t { kNew = 0, kRequesting = 1, kStreaming = 2, kStopping = 3, kDone = 4 };

    // `session` is the client's number for this session (Link::current).
    NetDeviceBusiness(NetDeviceService& service, std::shared_ptr<NetDeviceClient::Link> link, uint64_t session,
                      const SessionParam& param, std::shared_ptr<knet::p2p::LockedBuffer> dataBuffer);
    ~NetDeviceBusiness() override;

    void start();
    // A talk or an upload stopped gracefully first sends what its send
    // buffer still holds (at most kDrainWaitMs); `immediately` drops it.
    void stop(bool immediately = false);
    void changePlayOptions(const kmedia::player::PlayOptions& options);
    void changeResolution(int resolution);
    void changeChannels(const std::vector<int32_t>& add, const std::vector<int32_t>& remove);
    // Moves a running session to a relay-only connection of the device.
    void switchToRelay();
    // A recorder's return audio (session type 5) waits this long for the
    // talk whose connection brings it.
    static constexpr int64_t kTalkWaitMs = 20000;
    bool isRunningTalkOf(const std::string& deviceId, const std::vector<int32_t>& channels) const;
    // A talk's incoming media for its receiver; bytes taken, 0 when full.
    int32_t takeReturnMedia(const uint8_t* data, int32_t length);
    void updateLifeTime();
    void updatePlayTime(int64_t playTimeMs);
    // The render's last reported play time; -1 before the first report.
    int64_t playTimeMs() const { return playTimeMs_; }

    // One pass; the milliseconds until the next one is due.
    void process();
    int64_t waitTime() const;
    // False when a pass is wanted at once: before the first one, and when
    // the connection took bytes out of a send ring the last pass left too
    // full for what waits to go.
    bool isIdle() const;
    bool finished() const { return state_ == kDone && !resultPending_; }
    // Any thread.
    State state() const { return state_.load(); }

    // The pipe manager's reports, posted to the driving thread.
    void onPipeResult(const knet::npm::PipeResult& result);
    void onPipeBroken(const knet::npm::PipeBrokenInfo& info);
    void onAdditionalInfos(const knet::npm::PipeAdditionalInfos& infos);

    // The result of a "stream_finish" reason (finish 0 ... time_expired 14, 15 other).
    static int32_t finishReasonResult(int32_t reason);
    // The '@' description (type 0) of one channel of a multiplexed
    // connection: its interleave channel bytes and its stream configuration.
    static std::string streamRecord(const InterleaveIds& ids, const AvConfig& config);
    // A session's channel set after `remove` went and `add` came.
    static void applyChannelChange(std::vector<int32_t>& channels, const std::vector<int32_t>& add,
                                   const std::vector<int32_t>& remove);
    // The arguments of a session opened again after it showed `playTimeMs`
    // (-1 nothing yet), with arguments of their own.
    static SessionParam resumedFrom(const SessionParam& param, int64_t playTimeMs);
    // The '@' message (type 2) that removes the streams of `channels`.
    static std::string removeRecord(const std::vector<int32_t>& channels);

    // NetDeviceCmdHandler::Delegate.
    NetDeviceCmdHandler::Result sendRequest(const CmdRequest& request, const std::string& text) override;
    int onMessage(const CmdRequest& header, int sessionId, const NetDeviceCmdHandler::Json& params) override;

    // StatusListener.
    int onJsonMessage(int sessionId, const std::string& json) override;
    NetDeviceDataHandler::Result onStreamData(int sessionId, const uint8_t* data, int length, int chunk) override;
    int onPartData(int sessionId, NetDeviceDataParser& parser) override;
    int deliverToSession(int sessionId, const uint8_t* data, int length, bool flag) override;
    void onStreamSequence(int sessionId, int64_t value) override;
    void onWindowSize(int sessionId, int windowSize) override;
    void onDataError(int sessionId, int code) override;
    void onTeardownReply() override;
    void onSwitchDataReady() override;
    void onConnectReply() override;
    void onNewStream(int sessionId, const std::string& contentType) override;
    void getCredentials(std::string& userName, std::string& password, std::string& keyExchange) override;
    void getClientInfo(std::string& model, std::string& uuid) override;
    int sessionIdForChannel(int channel) override;
    bool writeFromProcess(const std::function<bool()>& write) override;

private:
    SessionKey key() const;
    void requestPipe();
    void noteOutdatedRequest();
    // The pipe manager's reports for one request, posted to the service's
    // thread: its result to `onResult`, its break and connection
    // information to the session's own handlers.
    void wirePipeReports(knet::npm::NetworkStartDetectArgs& args,
                         void (NetDeviceBusiness::*onResult)(const knet::npm::PipeResult&));
    // Ends the session with `code` (once) and gives the pipe back.
    void finish(int32_t code);
    void releasePipe();
    void createHandler();
    // Drops an HTTP response head that the connection left in front of the
    // stream, taking the multipart boundary and "Key-Exchange" from it.
    bool skipResponseHead();
    // The head in front of `ring`'s stream, taken off it: 1 the stream
    // starts (`head` empty when there was none), 0 more is needed, -1 the
    // head is too long.
    static int takeResponseHead(kutil::container::SystemBuffer& ring, std::string& head);
    void tellStreamType(int32_t type);
    void tellResolution(int32_t resolution);
    void readHead(const std::string& head);
    void applyBoundary(const std::string& contentType);
    // The device's multipart boundary from a Content-Type: 1 given to
    // `handler`, 0 none named, -1 refused.
    static int setBoundaryFrom(NetDeviceDataHandler& handler, const std::string& contentType);
    // Sends "stop" (unless told not to) and the end tag; the pipe goes on
    // the reply, at the connection's end, or after kStopWaitMs.
    void beginStop(bool stopCommand = true);
    // Tries to hand the pending result to the client; false while its queue is full.
    bool flushResult();
    // The code of a failed pipe request.
    int32_t pipeFailureCode(int32_t errorCode, int32_t subErrorCode);
    // A multitrans channel opens with a handshake; the start follows its acceptance.
    void openMultitrans();
    // Reads the interleave ids and stream configurations of a start or
    // add-channels reply into description records; false when unusable.
    bool takeChannelDescriptions(const NetDeviceCmdHandler::Json& params);
    bool readChannelDescriptions(NetDeviceCmdHandler& cmd, const NetDeviceCmdHandler::Json& params,
                                 std::vector<InterleaveIds>& interleave, std::string& records) const;
    // Writes the pending description records whole; false when the data buffer has no room.
    bool flushRecords();
    // Writes as much of `data` into the data buffer as it has room for (all
    // or nothing when `whole`); the bytes taken. Once the client has started
    // another session the buffer is that one's: everything is taken and
    // nothing written.
    int32_t writeToData(const uint8_t* data, int32_t length, bool whole);
    void onNotification(const StreamNotification& n);
    int32_t sessionOfChannel(int channel) const;
    int32_t sessionOfChannel(int channel, int32_t deviceSessionId, const std::vector<InterleaveIds>& interleave) const;
    // Acknowledges how far the device's stream got once half of `window` is used.
    void acknowledge(NetDeviceCmdHandler* cmd, int32_t window, int64_t& lastAck, int64_t value);
    // Talk and upload sessions send the data buffer's bytes to the device.
    bool sends() const;
    // Moves what the data buffer holds onto the connection, as far as it
    // takes it: "audio/mp2t" parts (or the upload's type) of the device
    // session on multipart, its '$' frames on the talk's interleave channel
    // on multitrans, the bytes themselves on plain HTTP.
    void pumpSend();
    bool sendBufferEmpty() const;
    // The last of a graceful stop: "stream_finish", then the stop.
    void endSending();
    // A reply to a start of an upload without an id names the new file.
    void takeUploadId(const NetDeviceCmdHandler::Json& params);
    // A second connection for a running session: it is held until it has
    // buffered enough, then takes over (onSwitchDataReady).
    void beginStandby(const knet::npm::PipeResult& result);
    // Whether the session can move to another connection: a plain stream
    // always; a multiplexed one when it plays (a talk or an upload would
    // never buffer enough on the new connection to switch).
    bool switchable() const;
    // A multiplexed session opens again on the second connection: its own
    // handlers, the same start (a recording from the last shown time).
    void openStandby();
    SessionParam resumeParam() const;
    // One pass of the second connection's handler.
    void processStandby();
    // The second connection's command replies and notices.
    int onStandbyMessage(const CmdRequest& header, const NetDeviceCmdHandler::Json& params);
    // Runs `f` with the listener and delegate calls going to the second connection.
    void onStandby(const std::function<void()>& f);
    // Drops the second connection; inside its own handler's pass the drop
    // waits until the pass has returned.
    void dropStandby(int32_t code);
    void takeOverStandby();
    void onStandbyResult(const knet::npm::PipeResult& result);
    // A report of the session's pipe about a connection kind the session
    // does not read (a version-1.0 pipe holds its relay and its punch).
    bool otherConnection(int32_t p2pType) const;
    // Whether a report of `pipeId` and kind `p2pType` is the second connection's.
    bool isStandby(int32_t pipeId, int32_t p2pType) const;
    void tellSwitch(int32_t code, int64_t startMs);
    // The connection figures, once a session.
    void reportConnectStatistics();
    // At the end of a session on a relay or STUN connection.
    void reportSessionEnd(int32_t code);
    void noteFirstData();

    NetDeviceService& service_;
    std::shared_ptr<NetDeviceClient::Link> link_;
    const uint64_t session_;
    SessionParam param_;
    std::shared_ptr<knet::p2p::LockedBuffer> dataBuffer_;
    // Written on the driving thread; the client reads it to answer a stop.
    std::atomic<State> state_{kNew};
    int32_t pipeId_ = -1;
    int32_t protocol_ = 0;
    std::shared_ptr<knet::p2p::LockedBuffer> recv_;
    std::shared_ptr<knet::p2p::LockedBuffer> send_;
    // A pump that left bytes for want of room in the send ring took the
    // count of the service's pass event then (under the ring's lock, so a
    // later take by the connection moves it); driving thread only.
    bool sendStalled_ = false;
    uint64_t sendStalledAt_ = 0;
    std::unique_ptr<NetDeviceDataHandler> handler_;
    std::unique_ptr<NetDeviceCmdHandler> cmd_;
    int32_t deviceSessionId_ = -1;
    int64_t lastAck_ = 0;
    int32_t window_ = 0;
    bool headChecked_ = false;
    bool gotData_ = false;
    bool broken_ = false;
    int32_t brokenCode_ = 0;
    // A write of the current pass over the receive ring found no room in the
    // consumers; the pass may then take nothing without being stuck.
    bool consumersFull_ = false;
    bool stopAsked_ = false;
    bool resultPending_ = false;
    int32_t result_ = 0;
    int64_t deadlineMs_ = 0;  // of the pipe request, the multiplex opening or a stop; 0 none
    std::string additionalContentType_;
    std::string keyExchange_;
    bool startSent_ = false;
    // A resolution changed before the start went out: the device takes it
    // with the start, whose grant is then its only confirmation.
    bool resolutionUntold_ = false;
    // A plain stream's pipe request went out before a change of what it asks for.
    bool requestOutdated_ = false;
    // The multitrans channel bytes of the session's device channels; empty
    // while the device named none (every channel is then the session's).
    std::vector<InterleaveIds> interleave_;
    std::string pendingRecords_;  // '@' records still to go before the next media
    std::vector<int32_t> removing_;  // channels of an unanswered "remove_channels"
    int64_t playTimeMs_ = -1;
    // The interleave channel of a multitrans talk's frames; -1 not yet known.
    int32_t sendChannel_ = -1;
    bool draining_ = false;  // a graceful stop waits for the send buffer to empty
    int64_t drainDeadlineMs_ = 0;
    // The figures of the reports, in the service's steady milliseconds.
    int64_t requestedAtMs_ = 0;
    int64_t sessionAtMs_ = 0;
    int64_t firstDataAtMs_ = 0;
    int64_t mediaBytes_ = 0;
    int32_t p2pType_ = 0;
    bool preRelay_ = false;
    bool statisticsTold_ = false;
    std::shared_ptr<knet::p2p::P2PLogInfo> logInfo_;
    // The second connection while it fills; no handler when none. A
    // multiplexed one has its own command channel and device session, which
    // become the session's at the take-over.
    struct Standby {
        int32_t pipeId = -1;
        int32_t p2pType = 0;
        std::shared_ptr<knet::p2p::LockedBuffer> recv;
        std::shared_ptr<knet::p2p::LockedBuffer> send;
        std::unique_ptr<NetDeviceDataHandler> handler;
        int64_t startMs = 0;
        int64_t deadlineMs = 0;
        std::unique_ptr<NetDeviceCmdHandler> cmd;
        int32_t deviceSessionId = -1;
        bool headChecked = false;
        bool startSent = false;
        std::string keyExchange;
        std::vector<InterleaveIds> interleave;
        std::string records;  // its '@' descriptions, written at the take-over
        int32_t window = 0;
        int64_t lastAck = 0;
        int32_t failed = 0;  // why it is to be dropped once its handler's pass returns; 0 none
    };
    Standby standby_;
    // True while the second connection's handlers call back; while its
    // handler's pass runs. Both on the driving thread.
    bool onStandby_ = false;
    bool standbyRunning_ = false;
    // The connection information of a pipe other than the session's, kept
    // for a second connection whose result comes after it.
    struct LaterInfos {
        int32_t pipeId = -1;
        std::string contentType;
        std::string keyExchange;
    };
    LaterInfos laterInfos_;
    int32_t relayPipeId_ = -1;  // the relay-only pipe asked by switchToRelay
    // A return-audio session rides on the talk it joined; a talk passes
    // what its connection brings to its receiver. Both on the driving thread.
    bool receives() const;
    void joinTalk();
    std::weak_ptr<NetDeviceBusiness> talk_;
    std::weak_ptr<NetDeviceBusiness> receiver_;
    // The type of the stream the connection brings; -1 before its first media.
    int32_t streamType_ = -1;
};

}  // namespace kmedia::transport
