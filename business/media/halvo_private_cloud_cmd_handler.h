#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "business/media/biz_start_args.h"
#include "business/media/device_media_id.h"
#include "business/media/playback_params.h"
#include "net/gateway/request_delegate.h"
#include "net/gateway/response.h"
#include "net/gateway/service_gateway.h"
#include "util/container/callback_message.h"
#include "util/container/link_queue.h"
#include "util/threads/semaphore.h"

namespace kbusiness::media {

class HalvoPrivateCloudCmdHandler;

// The queued form of one management-server reply.
struct HalvoPrivateCloudHttpMsg : kutil::container::CallbackMessage {
    std::shared_ptr<knet::gateway::Response> response;  // set only for an HTTP response
    int32_t transportError = 0;                         // 0: the request completed
    std::shared_ptr<std::string> body;
    int32_t cmdType = 0;
    int64_t cmdSeq = 0;
};

// What a playback asks the server for when it opens its channel.
struct PlaybackChnRequest {
    std::vector<int32_t> videoTypes;
    int64_t startTime = -1;  // seconds
    int64_t endTime = -1;
    std::string scale;  // "numerator/denominator"
};

// The management server's side of one play of a HalvoPrivateCloudPlayer:
// opens a preview or playback channel on the server, fetches its RTSP URL
// (asking again, after 100, 200 and then 500 ms, while the server answers
// that the URL is being prepared), sends pause, resume, seek and speed to
// the channel and closes it. Always held by a shared pointer; replies hold
// only weak references to it.
//
// Threads: the commands may be sent from any thread. Replies arrive on the
// gateway's threads and are only queued there (at most 32; more are
// dropped); process() runs them, the retries and every listener call on the
// player's processing thread. The command state is guarded by one mutex,
// which is never held while the listener runs or while a request is handed
// to the gateway.
class HalvoPrivateCloudCmdHandler : public std::enable_shared_from_this<HalvoPrivateCloudCmdHandler> {
public:
    static constexpr const char* kLogTag = "HalvoPrivateCloudCmdHandler";
    static constexpr const char* kAddPreviewChnPath = "/korrin/preview/v1/addPreviewChn";
    static constexpr const char* kGetPreviewUrlPath = "/korrin/preview/v1/getPreviewUrl";
    static constexpr const char* kDelPreviewChnPath = "/korrin/preview/v1/delPreviewChn";
    static constexpr const char* kAddPlaybackChnPath = "/korrin/playback/v2/addPlaybackChn";
    static constexpr const char* kGetPlaybackUrlPath = "/korrin/playback/v1/getPlaybackUrl";
    static constexpr const char* kDeletePlaybackChnPath = "/korrin/playback/v1/deletePlaybackChn";
    static constexpr const char* kSetPlaybackCfgPath = "/korrin/playback/v1/setPlaybackCfg";
    static constexpr const char* kSuspendPlaybackPath = "/korrin/playback/v1/suspendPlayback";

    // The server is still preparing the channel's URL.
    static constexpr int32_t kUrlNotReady = -80703;
    static constexpr int32_t kNoReply = -600003;
    static constexpr int32_t kBadHttpStatus = -600142;
    static constexpr int32_t kUnreadableReply = -600005;
    // A playback time range whose start is not above 0 or not before its end.
    static constexpr int32_t kBadTimeRange = 1;
    static constexpr int kMaxRetries = 135;
    static constexpr int kReplyQueueCapacity = 32;
    static constexpr int64_t kNoRetry = 2147483647;

    enum CmdType : int32_t {
        None = 0,
        AddChannel = 1,
        DeleteChannel = 2,
        GetUrl = 3,
        SuspendPlayback = 4,
        SetPlaybackCfg = 5,
    };
    struct CmdId {
        CmdType type = None;
        int64_t seq = 0;
    };

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onGetRTSPUrl(const std::string& deviceID, int64_t renderHandle, const std::string& url) = 0;
        virtual void onGetRTSPUrlFailed(const std::string& deviceID, int64_t renderHandle, int32_t errorCode) = 0;
        virtual void onPlayControlDone(const std::string& deviceID, int64_t renderHandle, int32_t cmdType) = 0;
        virtual void onPlayControlFailed(const std::string& deviceID, int64_t renderHandle, int32_t cmdType,
                                         int32_t errorCode) = 0;
    };

    // The service gateway to send on, asked at every send; null: nothing
    // can be sent.
    using GatewaySource = std::function<std::shared_ptr<knet::gateway::ServiceGateway>()>;
    // Hands one request (path, compact JSON body) on, with what its outcome
    // goes to; false when there is nothing to send it on.
    using Sender = std::function<bool(const std::string& path, const std::string& body,
                                      knet::gateway::CompletionHandler done)>;
    // Monotonic milliseconds.
    using Clock = std::function<int64_t()>;

    // On the business gateway (SMBServiceGateWayContext) and the steady clock.
    explicit HalvoPrivateCloudCmdHandler(Listener* listener);
    HalvoPrivateCloudCmdHandler(Listener* listener, Sender sender, Clock clock);
    // Sends on the platform service of the gateway that `gateway` gives.
    static Sender platformSender(GatewaySource gateway);
    ~HalvoPrivateCloudCmdHandler();
    HalvoPrivateCloudCmdHandler(const HalvoPrivateCloudCmdHandler&) = delete;
    HalvoPrivateCloudCmdHandler& operator=(const HalvoPrivateCloudCmdHandler&) = delete;

    // Opens the channel of a play: play type 1 with PreviewStartArgs (its
    // stream type is the quality asked for), 2 with PlaybackStartArgs and
    // HalvoPrivateCloudParams. False when nothing was sent.
    bool start(const DeviceMediaID& item, int64_t renderHandle, const std::shared_ptr<BizStartArgs>& args,
               const std::shared_ptr<PlaybackParams>& params, int32_t playType);
    bool deleteChannel();
    bool pause();
    bool resume();
    bool seek(int64_t timeMs);
    bool setSpeed(int64_t timeMs, int32_t numerator, int32_t denominator);
    // Drops the queued replies, the retry and the channel's session.
    void reset();

    // The queued replies, then a retry that is due.
    void process();
    // No reply queued and no retry due.
    bool isIdle();
    // Milliseconds until the retry is due (0 or less: due); kNoRetry without one.
    int64_t timeUntilRetry();
    void setWakeSemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore);

    // Commands (each false when its preconditions fail or nothing was sent).
    bool addPreviewChn(int32_t quality);
    bool addPlaybackChn(const PlaybackChnRequest& request);
    bool getPreviewUrl();
    bool getPlaybackUrl();
    bool delPreviewChn();
    bool deletePlaybackChn();
    bool setPlaybackCfg(int64_t timeMs, int64_t endTimeMs, int32_t numerator, int32_t denominator);
    bool suspendPlayback(int32_t flag);

    // A reply as it comes from the gateway, for the command `cmd`.
    void postReply(uint32_t requestId, knet::gateway::Error error, std::shared_ptr<knet::gateway::Response> response,
                   std::shared_ptr<std::string> body, CmdId cmd);
    // Reads one reply body for the command last popped and acts on it; false
    // when it cannot be read (the caller reports -600005).
    bool parseReply(const std::string& body);
    // The readers of parseReply; each logs what it could not read and
    // answers whether it read the value. parseSessionId also keeps the
    // session id as the handler's.
    static bool parseErrorCode(const nlohmann::json& reply, int32_t& code);
    static bool parseChannelErrorCode(const nlohmann::json& result, int32_t& code);
    bool parseSessionId(const nlohmann::json& object, std::string& sessionId);
    static bool parseUrl(const nlohmann::json& object, std::string& url);
    // The address a URL reply handed out cannot be opened: the open ends as
    // a refused one (its channel is closed, the listener hears `code`);
    // nothing once a new play has cleared the session. On the player's
    // processing thread, like the listener calls.
    void refuseUrl(int32_t code);

    CmdId currentCmd();
    CmdId poppedCmd();
    std::string sessionId();
    int retryCount();
    int32_t playType();

private:
    // What a reply leads to, done after the state mutex is released.
    struct Outcome {
        enum Kind { Nothing, Url, UrlFailed, ControlDone, ControlFailed, SendGetUrl, Retry };
        Kind kind = Nothing;
        int32_t code = 0;
        int32_t cmdType = 0;
        std::string url;
    };

    // A channel open not answered yet, with the play it was sent for; also
    // the play whose URL failed, when its channel is closed.
    struct OpenInFlight {
        int32_t playType = 0;
        std::string videoDevId;
        std::string storageDevId;
        bool ended = false;  // that play is over: the answer's channel is closed
    };

    bool sendCommand(CmdType type, const std::string& path, const nlohmann::json& body);
    void onReply(const std::shared_ptr<HalvoPrivateCloudHttpMsg>& message);
    // The reply to the open of a play that ended first: closes the channel
    // it opened with that play's facts, leaving a play started since alone
    // (on the gateway's thread; no listener call).
    void closeOpened(const HalvoPrivateCloudHttpMsg& message, const OpenInFlight& open);
    // Sends the close of `session`'s channel, opened for `open`'s play;
    // nothing without a session.
    void closeChannel(const OpenInFlight& open, const std::string& session);
    bool readReply(const std::string& body, Outcome& outcome);
    void apply(const Outcome& outcome);
    void reportGetUrlFail(int32_t code);
    void reportPlayControlFail(int32_t type, int32_t code);
    void reportResponseError(int32_t code);
    // After a reply that asked to wait: schedules the next ask, or reports
    // the failure when none is left.
    void retryOrFail();
    bool scheduleRetryLocked();
    bool readSessionIdLocked(const nlohmann::json& object, std::string& sessionId);
    void resetLocked();
    CmdId freshId(CmdType type);
    nlohmann::json channelEntry(bool withSession) const;  // mutex_ held
    static nlohmann::json channelEntryOf(const std::string& videoDevId, const std::string& sessionId,
                                         const std::string& storageDevId);
    // Every open still on its way belongs to a play that is over.
    void endOpensLocked();

    Listener* const listener_;
    const Sender sender_;
    const Clock clock_;
    kutil::container::LinkQueue<std::shared_ptr<HalvoPrivateCloudHttpMsg>> replyQueue_{kReplyQueueCapacity, true};
    std::atomic<int64_t> seqs_{0};

    std::mutex mutex_;
    CmdId currentCmd_;
    CmdId poppedCmd_;
    int64_t retryDueTime_ = 0;
    int retryCount_ = 0;
    std::string sessionId_;
    // The close of sessionId_'s channel was sent: a URL failure after it
    // has nothing left to close.
    bool channelClosed_ = false;
    std::string videoDevId_;
    std::string storageDevId_;
    int64_t renderHandle_ = 0;
    int32_t playType_ = 0;
    int32_t previewQuality_ = -1;  // for a preview whose channel must be asked for again
    // Answers still to come for channel opens, by command sequence.
    std::map<int64_t, OpenInFlight> opensInFlight_;
};

}  // namespace kbusiness::media
