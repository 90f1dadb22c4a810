#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/player/play_params.h"
#include "media/transport/av_config.h"
#include "media/transport/cmd_request.h"
#include "media/transport/session_param.h"
#include "media/transport/stream_notification.h"
#include "net/aio/monotonic_clock.h"
#include "util/id_generator.h"
#include "util/result.h"

namespace kmedia::transport {

// The JSON command path of one device connection: builds and numbers the
// commands of its media sessions, hands each finished text to its delegate
// for the wire, keeps the commands that wait for a reply in a queue with a
// reply deadline, matches the device's replies to them oldest first, and
// reads reply payloads and notifications. Log tag "NetDeviceCmd".
//
// Threads: one thread (the one that drives the owning device business)
// calls every operation; the handler has no lock. Only the two counters are
// shared: the per-handler sequence counter and the process-wide request-id
// counter, each safe on any thread.
class NetDeviceCmdHandler {
public:
    using Json = nlohmann::json;
    using Result = kutil::Result<int, int>;

    class Delegate {
    public:
        virtual ~Delegate() = default;
        // Puts the text on the wire of the session request.sessionIndex.
        virtual Result sendRequest(const CmdRequest& request, const std::string& text) = 0;
        // Every matched reply (header = its pending entry) and every
        // notification (kind 7); the result is parseMessage's.
        virtual int onMessage(const CmdRequest& header, int sessionId, const Json& params) = 0;
    };

    // Error codes of the handler's operations.
    static constexpr int kFailed = -1;        // refused, malformed, or the delegate refused
    static constexpr int kBadArgument = -2;   // talk mode or upload target outside its table
    static constexpr int kNoDelegate = -3;    // no delegate (start commands, parseMessage);
                                              // a notification type that is never sent
    static constexpr int kDeviceError = -4;   // the reply carried a non-zero "error_code"
    static constexpr int64_t kReplyTimeoutMs = 20000;
    static constexpr int64_t kNoDeadline = 2147483647;

    // `clock` gives the monotonic milliseconds of the deadlines; tests put
    // their own in. The delegate is not owned and may be null.
    explicit NetDeviceCmdHandler(Delegate* delegate, knet::aio::MonotonicClock clock = {});
    NetDeviceCmdHandler(const NetDeviceCmdHandler&) = delete;
    NetDeviceCmdHandler& operator=(const NetDeviceCmdHandler&) = delete;

    void setDelegate(Delegate* delegate) { delegate_ = delegate; }

    // Session start commands.
    Result sendStart(int sessionIndex, const SessionParam& param);
    Result sendPreview(int sessionIndex, const SessionParam& param);
    Result sendPlayback(int sessionIndex, const SessionParam& param);
    Result sendPlayback2(int sessionIndex, const SessionParam& param);
    Result sendTalk(int sessionIndex, const SessionParam& param);
    Result sendDownload(int sessionIndex, const SessionParam& param);
    Result sendUpload(int sessionIndex, const SessionParam& param);
    Result sendPanorama(int sessionIndex, const SessionParam& param);
    Result sendPhoto(int sessionIndex, const SessionParam& param);

    // Control commands; every failure is kFailed.
    Result sendStop(int sessionIndex);
    Result sendAddChannels(int sessionIndex, const std::vector<int>& channels);
    Result sendRemoveChannels(int sessionIndex, const std::vector<int>& channels);
    Result sendChangeResolutions(int sessionIndex, const std::vector<int>& channels,
                                 const std::vector<int>& resolutions);
    Result sendPlayOptions(int sessionIndex, const kmedia::player::PlayOptions& options);
    Result sendKorrinConnect(int sessionIndex, const std::string& sessionId);

    // The client's own notifications: "stream_sequence" and "stream_finish"
    // only (kNoDelegate for any other type). 0 when the delegate took the
    // text, kFailed otherwise. Never queued.
    int sendNotification(int sessionIndex, const StreamNotification& n);

    // The oldest command is overdue: its deadline has come.
    bool isReplyOverdue() const;
    // The oldest command's deadline minus now (negative when overdue);
    // kNoDeadline with nothing pending.
    int64_t msToReplyDeadline() const;
    // seq of the newest pending command, -1 with none.
    int32_t lastPendingSeq() const;
    size_t pendingCount() const { return pending_.size(); }

    // Texts the session layer sends by other means; nothing is numbered.
    static std::string buildChannelConfigText(const std::vector<int>& add, const std::vector<int>& remove);
    static std::string buildStartTimeText(int64_t seconds);

    // One received JSON text: kNoDelegate without a delegate, kFailed for a
    // text that is not a usable message, 0 for a reply that matched nothing,
    // otherwise what the delegate's onMessage answered.
    int parseMessage(int sessionId, const std::string& text);

    // Readers of reply payloads: 0, or kFailed for a missing, wrong-typed,
    // out-of-range or unconvertible member (kDeviceError for a non-zero
    // device error code). Outputs keep what was stored before a failure.
    int parseErrorCode(const Json& params, int& code) const;
    int parseSessionId(const Json& params, int& code, int& sessionId) const;
    int parseFileId(const Json& params, int& id) const;
    int parsePictureId(const Json& params, int& id) const;
    int parseInterleaved(const Json& params, std::vector<InterleaveIds>& out) const;
    int parseAvConfig(const Json& params, std::vector<AvConfig>& out) const;
    int parseAudioFmtp(const std::string& text, AvConfig& config) const;
    // 100 H264, 101 H265, 102 JPEG (video); 200 AAC, 210 G711alaw,
    // 211 G711ulaw, 231 G726 (audio); -1 anything else. Exact names.
    static int codecFromName(const std::string& name, bool video);

    // Readers of notification bodies: 0, or kFailed when malformed.
    int parseNotification(const Json& params, StreamNotification& n) const;
    int parseChannelStreamStatus(const Json& params, std::vector<ChannelNotifyEntry>& entries) const;
    int parsePreviewParams(const Json& params, std::vector<ChannelNotifyEntry>& entries) const;
    int parseEnabledFlags(const Json& params, std::vector<ChannelNotifyEntry>& entries) const;
    int parsePassengerFlow(const Json& params, std::vector<ChannelNotifyEntry>& entries) const;
    int parseMotorStatus(const Json& params, std::vector<ChannelNotifyEntry>& entries) const;
    int parseDetectionRegion(const Json& params, StreamNotification& n) const;

private:
    // Request ids are numbered across all handlers of the process, for logs.
    static kutil::IdGenerator& requestIdCounter();
    // Numbers the current request as a command of `kind` for the session.
    void beginCommand(int32_t kind, int sessionIndex);
    // Hands the text to the delegate; queues the current request unless it
    // is a notification.
    Result postRequest(const std::string& text);
    // The current request's envelope as compact text with sorted members,
    // in text_; false when a text in it is not well-formed UTF-8 (nothing
    // may go out).
    bool buildEnvelope(const Json& params);
    // Appends the members after "params" and closes the envelope.
    void endEnvelope();
    static Json buildParams(const char* method, const char* name, Json body, const Json* shareInfo);
    // The share information of a start command, or null.
    static Json buildShareInfo(const SessionParam& param);
    // Builds, numbers and posts a start command whose body `makeBody` fills
    // (false refuses it with `refusal`).
    template <class MakeBody>
    Result sendStartCommand(int sessionIndex, const SessionParam& param, const char* name, bool needsArgs,
                            MakeBody makeBody);
    Result sendControl(int32_t kind, int sessionIndex, const char* name, Json body);

    int parseMessageText(int sessionId, const std::string& text, CmdRequest& header);

    // Member lookups of the readers: null when missing (logged for a
    // required one) or of the wrong type (logged).
    const Json* required(const Json& params, const char* key, int check) const;
    bool readInt(const Json& params, const char* key, int check, int32_t& out) const;
    bool readString(const Json& params, const char* key, int check, const std::string*& out) const;

    kutil::IdGenerator seqCounter_;
    CmdRequest current_;
    std::string text_;  // the command being built; kept for its capacity
    std::deque<CmdRequest> pending_;  // oldest first
    Delegate* delegate_;              // not owned; may be null
    knet::aio::MonotonicClock clock_;
};

}  // namespace kmedia::transport
