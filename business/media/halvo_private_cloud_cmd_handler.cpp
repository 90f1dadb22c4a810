#include "business/media/halvo_private_cloud_cmd_handler.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/halvo/platform_request.h"
#include "net/gateway/bounded_json.h"
#include "net/gateway/http_response.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "net/utils/gateway_error_codes.h"
#include "net/utils/log_redaction.h"
#include "util/log/log.h"

namespace kbusiness::media {

namespace {

using nlohmann::json;
using kutil::Log;

constexpr const char* kTag = HalvoPrivateCloudCmdHandler::kLogTag;

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What may be logged of a reply body: secret members and URL user-info masked.
std::string loggable(const std::string& body) {
    return knet::utils::redactUserInfo(knet::utils::redactBody(body));
}

bool emptyValue(const json& value) {
    return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

// A JSON integer that fits the 32-bit codes of this program.
bool readCode(const json& value, int32_t& out) {
    if (value.is_number_integer()) {
        const int64_t v = value.is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(
                                                           value.get<uint64_t>(), INT64_MAX))
                                                     : value.get<int64_t>();
        out = static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
        return true;
    }
    return false;
}

// A string member of an object: "sessionId" or "url".
bool parseText(const json& object, const char* name, std::string& out) {
    const auto it = object.is_object() ? object.find(name) : object.end();
    if (!object.is_object() || it == object.end()) {
        Log::print(Log::Error, kTag, "parse %s error: not found\n", name);
        return false;
    }
    if (!it->is_string()) {
        Log::print(Log::Error, kTag, "parse %s error: check type fail\n", name);
        return false;
    }
    out = it->get<std::string>();
    return true;
}

}  // namespace

bool HalvoPrivateCloudCmdHandler::parseErrorCode(const json& reply, int32_t& code) {
    const auto it = reply.find("error_code");
    if (it == reply.end()) {
        Log::print(Log::Error, kTag, "parse error_code error: not found error_code\n");
        return false;
    }
    if (!readCode(*it, code)) {
        Log::print(Log::Error, kTag, "parse error_code error: check type fail\n");
        return false;
    }
    Log::print(Log::Debug, kTag, "parse error_code: %d\n", code);
    return true;
}

bool HalvoPrivateCloudCmdHandler::parseChannelErrorCode(const json& result, int32_t& code) {
    if (!result.is_array()) {
        Log::print(Log::Error, kTag, "parse result error: json is not a array\n");
        return false;
    }
    if (result.empty()) return false;
    const json& first = result.front();
    const auto it = first.is_object() ? first.find("errorCode") : first.end();
    if (!first.is_object() || it == first.end()) {
        Log::print(Log::Error, kTag, "parse errorCode error: not found errorCode\n");
        return false;
    }
    if (!readCode(*it, code)) {
        Log::print(Log::Error, kTag, "parse errorCode error: check type fail\n");
        return false;
    }
    Log::print(Log::Debug, kTag, "get playback channel errorCode: %d\n", code);
    return true;
}

bool HalvoPrivateCloudCmdHandler::parseSessionId(const json& object, std::string& sessionId) {
    std::lock_guard<std::mutex> lock(mutex_);
    return readSessionIdLocked(object, sessionId);
}

bool HalvoPrivateCloudCmdHandler::readSessionIdLocked(const json& object, std::string& sessionId) {
    if (!parseText(object, "sessionId", sessionId)) return false;
    sessionId_ = sessionId;
    Log::print(Log::Debug, kTag, "get sessionID: %s\n", sessionId.c_str());
    return true;
}

bool HalvoPrivateCloudCmdHandler::parseUrl(const json& object, std::string& url) {
    if (!parseText(object, "url", url)) return false;
    Log::print(Log::Debug, kTag, "get url: %s\n", knet::utils::redactUserInfo(url).c_str());
    return true;
}

HalvoPrivateCloudCmdHandler::HalvoPrivateCloudCmdHandler(Listener* listener)
    : HalvoPrivateCloudCmdHandler(
          listener,
          platformSender([] { return kbusiness::gateway::SMBServiceGateWayContext::instance().gateway(); }),
          steadyMs) {}

HalvoPrivateCloudCmdHandler::HalvoPrivateCloudCmdHandler(Listener* listener, Sender sender, Clock clock)
    : listener_(listener), sender_(std::move(sender)), clock_(clock ? std::move(clock) : Clock(steadyMs)) {
    currentCmd_ = freshId(None);
    poppedCmd_ = freshId(None);
}

HalvoPrivateCloudCmdHandler::~HalvoPrivateCloudCmdHandler() = default;

HalvoPrivateCloudCmdHandler::Sender HalvoPrivateCloudCmdHandler::platformSender(GatewaySource gateway) {
    return [gateway](const std::string& path, const std::string& body, knet::gateway::CompletionHandler done) {
        const auto target = gateway ? gateway() : nullptr;
        if (!target) return false;
        // The platform request carries its own 30 s time-out.
        HalvoBusiness::sendPlatformRequest(target, path, body, std::move(done));
        return true;
    };
}

HalvoPrivateCloudCmdHandler::CmdId HalvoPrivateCloudCmdHandler::freshId(CmdType type) {
    return CmdId{type, seqs_.fetch_add(1) + 1};
}

bool HalvoPrivateCloudCmdHandler::start(const DeviceMediaID& item, int64_t renderHandle,
                                        const std::shared_ptr<BizStartArgs>& args,
                                        const std::shared_ptr<PlaybackParams>& params, int32_t playType) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        videoDevId_ = item.deviceID;
        renderHandle_ = renderHandle;
        playType_ = playType;
        // The bound is on one wait for a URL: the asks of an earlier play
        // of this handler (a restart, a seek after the end) neither shorten
        // the new wait nor fire into it.
        retryCount_ = 0;
        retryDueTime_ = 0;
        // An open of an earlier play still unanswered (a restart before the
        // server answered) brings a channel nobody reads: it is closed.
        endOpensLocked();
        // The session of an earlier play of this handler (a restart) ended
        // with it. Until this play's open is answered it has none, which is
        // how a stop before that answer knows to close the channel the
        // answer brings, instead of closing the old session once more.
        sessionId_.clear();
        channelClosed_ = false;
    }
    if (playType == 1) {
        const auto preview = std::dynamic_pointer_cast<PreviewStartArgs>(args);
        return preview && addPreviewChn(preview->streamType);
    }
    if (playType == 2) {
        const auto playback = std::dynamic_pointer_cast<PlaybackStartArgs>(args);
        const auto cloud = std::dynamic_pointer_cast<HalvoPrivateCloudParams>(params);
        if (!playback || !cloud) return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            storageDevId_ = cloud->storageDeviceId;
        }
        PlaybackChnRequest request;
        // The server takes a single kind; 3 asks for every kind at once.
        if (cloud->eventTypes.size() >= 2) {
            request.videoTypes = {3};
        } else {
            request.videoTypes = cloud->eventTypes;
        }
        request.startTime = playback->startTime / 1000;
        request.endTime = playback->endTime / 1000;
        if (cloud->speedNumerator > 0 && cloud->speedDenominator > 0) {
            request.scale = std::to_string(cloud->speedNumerator) + "/" + std::to_string(cloud->speedDenominator);
        }
        return addPlaybackChn(request);
    }
    Log::print(Log::Debug, kTag, "not support this playType: %d", playType);
    return false;
}

bool HalvoPrivateCloudCmdHandler::deleteChannel() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The play ended before the server answered its open: the server
        // opens the channel all the same, and its session comes only with
        // that answer, which the ended play's loop no longer reads.
        endOpensLocked();
        // A URL retry still due belongs to the ended play: sent, it would
        // ask for a closed channel, or open a new one nobody plays.
        retryDueTime_ = 0;
        retryCount_ = 0;
    }
    return playType() == 1 ? delPreviewChn() : deletePlaybackChn();
}

bool HalvoPrivateCloudCmdHandler::pause() { return suspendPlayback(1); }
bool HalvoPrivateCloudCmdHandler::resume() { return suspendPlayback(0); }
bool HalvoPrivateCloudCmdHandler::seek(int64_t timeMs) { return setPlaybackCfg(timeMs, -1, 0, 0); }
bool HalvoPrivateCloudCmdHandler::setSpeed(int64_t timeMs, int32_t numerator, int32_t denominator) {
    return setPlaybackCfg(timeMs, -1, numerator, denominator);
}

void HalvoPrivateCloudCmdHandler::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    resetLocked();
}

void HalvoPrivateCloudCmdHandler::resetLocked() {
    replyQueue_.clear();
    retryCount_ = 0;
    retryDueTime_ = 0;
    sessionId_.clear();
    channelClosed_ = false;
    videoDevId_.clear();
    storageDevId_.clear();
    renderHandle_ = 0;
    playType_ = 0;
    previewQuality_ = -1;
    // The answers still come; the channels they bring are closed.
    endOpensLocked();
}

void HalvoPrivateCloudCmdHandler::endOpensLocked() {
    for (auto& [seq, open] : opensInFlight_) {
        (void)seq;
        open.ended = true;
    }
}

json HalvoPrivateCloudCmdHandler::channelEntry(bool withSession) const {
    return channelEntryOf(videoDevId_, withSession ? sessionId_ : std::string(), storageDevId_);
}

json HalvoPrivateCloudCmdHandler::channelEntryOf(const std::string& videoDevId, const std::string& sessionId,
                                                 const std::string& storageDevId) {
    json entry = json::object();
    if (!videoDevId.empty()) entry["videoDevId"] = videoDevId;
    if (!sessionId.empty()) entry["sessionId"] = sessionId;
    if (!storageDevId.empty()) entry["storageDevId"] = storageDevId;
    return json::array({entry});
}

bool HalvoPrivateCloudCmdHandler::addPreviewChn(int32_t quality) {
    json body;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (videoDevId_.empty()) return false;
        previewQuality_ = quality;
        body = {{"id", videoDevId_}, {"streamType", quality == 0 ? 1 : 0}};
    }
    return sendCommand(AddChannel, kAddPreviewChnPath, body);
}

bool HalvoPrivateCloudCmdHandler::addPlaybackChn(const PlaybackChnRequest& request) {
    json body;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (videoDevId_.empty() || request.videoTypes.empty() || request.scale.empty()) return false;
        if (request.startTime > 0 && request.startTime < request.endTime) {
            body = {{"id", channelEntry(false)},
                    {"videoType", request.videoTypes},
                    {"startTime", request.startTime},
                    {"endTime", request.endTime},
                    {"scale", request.scale}};
        }
    }
    if (body.is_null()) {
        reportGetUrlFail(kBadTimeRange);
        return false;
    }
    return sendCommand(AddChannel, kAddPlaybackChnPath, body);
}

bool HalvoPrivateCloudCmdHandler::getPreviewUrl() {
    json body;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (videoDevId_.empty() || sessionId_.empty()) return false;
        body = {{"id", videoDevId_}, {"sessionId", sessionId_}};
    }
    return sendCommand(GetUrl, kGetPreviewUrlPath, body);
}

bool HalvoPrivateCloudCmdHandler::getPlaybackUrl() {
    json body;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (videoDevId_.empty() || sessionId_.empty()) return false;
        body = {{"id", channelEntry(true)}};
    }
    return sendCommand(GetUrl, kGetPlaybackUrlPath, body);
}

bool HalvoPrivateCloudCmdHandler::delPreviewChn() {
    json body;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (videoDevId_.empty() || sessionId_.empty()) return false;
        body = {{"id", videoDevId_}, {"sessionId", sessionId_}};
        channelClosed_ = true;
    }
    return sendCommand(DeleteChannel, kDelPreviewChnPath, body);
}

bool HalvoPrivateCloudCmdHandler::deletePlaybackChn() {
    json body;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (videoDevId_.empty() || sessionId_.empty()) {
            Log::print(Log::Error, kTag, "devID of sessionID is empty\n");
            return false;
        }
        body = {{"id", channelEntry(true)}};
        channelClosed_ = true;
    }
    return sendCommand(DeleteChannel, kDeletePlaybackChnPath, body);
}

bool HalvoPrivateCloudCmdHandler::setPlaybackCfg(int64_t timeMs, int64_t endTimeMs, int32_t numerator,
                                                 int32_t denominator) {
    json body;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (videoDevId_.empty() || sessionId_.empty()) return false;
        body = {{"id", channelEntry(true)}};
    }
    if (timeMs > 0) body["startTime"] = timeMs / 1000;
    if (endTimeMs > 0) body["endTime"] = endTimeMs / 1000;
    if (numerator > 0 && denominator > 0) body["scale"] = std::to_string(numerator) + "/" + std::to_string(denominator);
    return sendCommand(SetPlaybackCfg, kSetPlaybackCfgPath, body);
}

bool HalvoPrivateCloudCmdHandler::suspendPlayback(int32_t flag) {
    json body;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (videoDevId_.empty() || sessionId_.empty()) return false;
        body = {{"id", channelEntry(true)}, {"suspendOrNot", flag}};
    }
    return sendCommand(SuspendPlayback, kSuspendPlaybackPath, body);
}

bool HalvoPrivateCloudCmdHandler::sendCommand(CmdType type, const std::string& path, const json& body) {
    CmdId cmd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        currentCmd_ = freshId(type);
        cmd = currentCmd_;
        // Entered before the send, as the answer may come before it returns.
        if (type == AddChannel) opensInFlight_[cmd.seq] = OpenInFlight{playType_, videoDevId_, storageDevId_, false};
    }
    std::weak_ptr<HalvoPrivateCloudCmdHandler> weak = weak_from_this();
    auto done = [weak, cmd](uint32_t id, knet::gateway::Error error, std::shared_ptr<knet::gateway::Response> response,
                            std::shared_ptr<std::string> replyBody) {
        if (auto self = weak.lock()) self->postReply(id, error, std::move(response), std::move(replyBody), cmd);
    };
    if (!sender_ || !sender_(path, device::json::dumpCompact(body), std::move(done))) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A newer command may have been sent meanwhile: it stays current.
        if (currentCmd_.seq == cmd.seq) currentCmd_ = freshId(None);
        opensInFlight_.erase(cmd.seq);
        return false;
    }
    return true;
}

void HalvoPrivateCloudCmdHandler::postReply(uint32_t /*requestId*/, knet::gateway::Error error,
                                            std::shared_ptr<knet::gateway::Response> response,
                                            std::shared_ptr<std::string> body, CmdId cmd) {
    auto message = std::make_shared<HalvoPrivateCloudHttpMsg>();
    message->response = std::dynamic_pointer_cast<knet::gateway::HTTPResponse>(response);
    message->transportError = error.code;
    message->body = std::move(body);
    message->cmdType = cmd.type;
    message->cmdSeq = cmd.seq;
    std::weak_ptr<HalvoPrivateCloudCmdHandler> weak = weak_from_this();
    message->callback = [weak](std::shared_ptr<kutil::container::Message> m) {
        if (auto self = weak.lock()) self->onReply(std::static_pointer_cast<HalvoPrivateCloudHttpMsg>(m));
    };
    OpenInFlight open;
    bool closing = false;
    if (cmd.type == AddChannel) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = opensInFlight_.find(cmd.seq);
        if (found != opensInFlight_.end()) {
            closing = found->second.ended;
            open = std::move(found->second);
            opensInFlight_.erase(found);
        }
    }
    if (closing) {
        closeOpened(*message, open);
        return;
    }
    // A full queue drops the reply: the play it belongs to is stalled anyway.
    replyQueue_.push(std::move(message));
}

void HalvoPrivateCloudCmdHandler::closeOpened(const HalvoPrivateCloudHttpMsg& message, const OpenInFlight& open) {
    if (message.transportError != 0 || !message.response || !message.body ||
        static_cast<const knet::gateway::HTTPResponse&>(*message.response).status != 200) {
        return;
    }
    Outcome outcome;
    std::string session;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Read as the ended play's answer; the handler's own state (a play
        // started since) is put back as it was.
        const CmdId popped = poppedCmd_;
        const int32_t playType = playType_;
        std::string current = sessionId_;
        poppedCmd_ = CmdId{static_cast<CmdType>(message.cmdType), message.cmdSeq};
        playType_ = open.playType;
        if (readReply(*message.body, outcome) && outcome.kind == Outcome::SendGetUrl) session = sessionId_;
        poppedCmd_ = popped;
        playType_ = playType;
        sessionId_ = std::move(current);
    }
    // A refused open left nothing to close, and the ended play hears of neither.
    closeChannel(open, session);
}

void HalvoPrivateCloudCmdHandler::closeChannel(const OpenInFlight& open, const std::string& session) {
    if (session.empty() || open.videoDevId.empty() || !sender_) return;
    json body;
    std::string path;
    if (open.playType == 1) {
        body = {{"id", open.videoDevId}, {"sessionId", session}};
        path = kDelPreviewChnPath;
    } else {
        body = {{"id", channelEntryOf(open.videoDevId, session, open.storageDevId)}};
        path = kDeletePlaybackChnPath;
    }
    // Not a command of the handler's play: the current one stays, and the
    // answer of the close concerns nobody.
    sender_(path, device::json::dumpCompact(body),
            [](uint32_t, knet::gateway::Error, std::shared_ptr<knet::gateway::Response>,
               std::shared_ptr<std::string>) {});
}

void HalvoPrivateCloudCmdHandler::process() {
    while (replyQueue_.size() > 0) {
        std::shared_ptr<HalvoPrivateCloudHttpMsg> message;
        try {
            message = replyQueue_.pop();
        } catch (const std::out_of_range&) {
            break;  // a reset emptied it meanwhile
        }
        if (message) message->invoke();
    }
    enum { NoSend, Channel, Url } send = NoSend;
    int32_t type = 0;
    int32_t quality = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (retryDueTime_ <= 0 || clock_() < retryDueTime_) return;
        retryDueTime_ = 0;
        type = playType_;
        quality = previewQuality_;
        // A preview refused before it had a session opens its channel again.
        send = (type == 1 && sessionId_.empty()) ? Channel : Url;
    }
    bool sent;
    if (send == Channel) {
        sent = addPreviewChn(quality);
    } else {
        sent = type == 1 ? getPreviewUrl() : getPlaybackUrl();
    }
    // Nothing else would ever wake a window waiting for this URL.
    if (!sent) reportGetUrlFail(kUrlNotReady);
}

bool HalvoPrivateCloudCmdHandler::isIdle() {
    if (replyQueue_.size() > 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // A retry that is not due yet leaves the loop asleep until its time.
    return retryDueTime_ <= 0 || clock_() < retryDueTime_;
}

int64_t HalvoPrivateCloudCmdHandler::timeUntilRetry() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (retryDueTime_ <= 0) return kNoRetry;
    return retryDueTime_ - clock_();
}

void HalvoPrivateCloudCmdHandler::setWakeSemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore) {
    replyQueue_.setNotEmptySemaphore(std::move(semaphore));
}

void HalvoPrivateCloudCmdHandler::onReply(const std::shared_ptr<HalvoPrivateCloudHttpMsg>& message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (message->cmdType == DeleteChannel) return;
        const bool opening = currentCmd_.type == AddChannel || currentCmd_.type == GetUrl;
        if (opening && (message->cmdSeq < currentCmd_.seq || message->cmdType == SuspendPlayback ||
                        message->cmdType == SetPlaybackCfg)) {
            return;
        }
        poppedCmd_ = CmdId{static_cast<CmdType>(message->cmdType), message->cmdSeq};
    }
    int32_t code;
    if (message->transportError != 0) {
        code = message->transportError;
    } else if (!message->response) {
        code = kNoReply;
    } else if (static_cast<knet::gateway::HTTPResponse&>(*message->response).status != 200) {
        code = kBadHttpStatus;
    } else if (!message->body) {
        code = kNoReply;
    } else if (parseReply(*message->body)) {
        return;
    } else {
        code = kUnreadableReply;
    }
    reportResponseError(code);
}

bool HalvoPrivateCloudCmdHandler::parseReply(const std::string& body) {
    Outcome outcome;
    bool ok;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ok = readReply(body, outcome);
    }
    if (ok) apply(outcome);
    return ok;
}

bool HalvoPrivateCloudCmdHandler::readReply(const std::string& body, Outcome& outcome) {
    const int32_t type = poppedCmd_.type;
    Log::print(Log::Debug, kTag, "[%p], start parse json:[%s], pop cmd[%lld][%d]\n", static_cast<void*>(this),
               loggable(body).c_str(), static_cast<long long>(poppedCmd_.seq), type);
    // Bounded: the result is copied below, which recurses once per level.
    const json reply = knet::gateway::parseBoundedJson(body);
    if (reply.is_discarded() || emptyValue(reply) || !reply.is_object()) {
        Log::print(Log::Error, kTag, "parse response error, resp:[%s]\n", loggable(body).c_str());
        return false;
    }
    int32_t code = 0;
    if (!parseErrorCode(reply, code)) return false;
    if (code != 0) {
        if (code == kUrlNotReady && playType_ == 1) {
            outcome.kind = Outcome::Retry;
        } else if (type == AddChannel || type == GetUrl) {
            outcome.kind = Outcome::UrlFailed;
        } else {
            outcome.kind = Outcome::ControlFailed;
        }
        outcome.code = code;
        outcome.cmdType = type;
        return true;
    }
    const auto found = reply.find("result");
    const json result = found == reply.end() ? json() : *found;
    if (type == AddChannel || type == GetUrl) {
        if (emptyValue(result)) {
            Log::print(Log::Error, kTag, "parse result error, resp:[%s]\n", loggable(body).c_str());
            return false;
        }
        const json* holder = &result;
        if (playType_ == 2) {
            int32_t channelCode = 0;
            if (!parseChannelErrorCode(result, channelCode)) return false;
            if (channelCode != 0) {
                if (type == GetUrl && channelCode == kUrlNotReady) {
                    outcome.kind = Outcome::Retry;
                } else {
                    if (type == AddChannel) {
                        Log::print(Log::Error, kTag, "parse error_code error, resp:[%s]\n", loggable(body).c_str());
                    }
                    outcome.kind = Outcome::UrlFailed;
                }
                outcome.code = channelCode;
                return true;
            }
            holder = &result.front();
        } else if (playType_ != 1) {
            return false;
        }
        if (type == AddChannel) {
            std::string session;
            if (!readSessionIdLocked(*holder, session)) return false;
            outcome.kind = Outcome::SendGetUrl;
            return true;
        }
        if (!parseUrl(*holder, outcome.url)) return false;
        outcome.kind = Outcome::Url;
        return true;
    }
    if (type == SuspendPlayback || type == SetPlaybackCfg) {
        int32_t channelCode = 0;
        if (!parseChannelErrorCode(result, channelCode)) return false;
        outcome.cmdType = type;
        if (channelCode != 0) {
            Log::print(Log::Error, kTag, "parse error_code error, resp:[%s]\n", loggable(body).c_str());
            outcome.kind = Outcome::ControlFailed;
            outcome.code = channelCode;
        } else {
            outcome.kind = Outcome::ControlDone;
        }
        return true;
    }
    return false;
}

void HalvoPrivateCloudCmdHandler::apply(const Outcome& outcome) {
    std::string device;
    int64_t handle = 0;
    int32_t type = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        device = videoDevId_;
        handle = renderHandle_;
        type = playType_;
    }
    switch (outcome.kind) {
    case Outcome::Nothing:
        break;
    case Outcome::Url:
        if (listener_) listener_->onGetRTSPUrl(device, handle, outcome.url);
        break;
    case Outcome::UrlFailed:
        reportGetUrlFail(outcome.code);
        break;
    case Outcome::ControlDone:
        if (listener_) listener_->onPlayControlDone(device, handle, outcome.cmdType);
        break;
    case Outcome::ControlFailed:
        reportPlayControlFail(outcome.cmdType, outcome.code);
        break;
    case Outcome::SendGetUrl:
        // The gateway went away between two replies: the window must not wait.
        if (!(type == 1 ? getPreviewUrl() : getPlaybackUrl())) {
            reportGetUrlFail(knet::gateway::error::kServiceNotRegistered);
        }
        break;
    case Outcome::Retry:
        retryOrFail();
        break;
    }
}

void HalvoPrivateCloudCmdHandler::retryOrFail() {
    bool scheduled;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        scheduled = scheduleRetryLocked();
    }
    if (!scheduled) reportGetUrlFail(kUrlNotReady);
}

bool HalvoPrivateCloudCmdHandler::scheduleRetryLocked() {
    ++retryCount_;
    if (retryCount_ > kMaxRetries) {
        retryDueTime_ = 0;
        Log::print(Log::Error, kTag, "[%p], Get url fail after %d retry\n", static_cast<void*>(this), kMaxRetries);
        return false;
    }
    const int64_t delay = retryCount_ < 10 ? 100 : retryCount_ < 15 ? 200 : 500;
    retryDueTime_ = clock_() + delay;
    Log::print(Log::Debug, kTag, "[%p], update retryUrlNextTime: %lld, retry count: %d\n", static_cast<void*>(this),
               static_cast<long long>(retryDueTime_), retryCount_);
    return true;
}

void HalvoPrivateCloudCmdHandler::refuseUrl(int32_t code) {
    {
        // A play started since has no session until its own open is
        // answered, which this thread has not read yet: the refusal is not
        // that play's, and must not wipe it.
        std::lock_guard<std::mutex> lock(mutex_);
        if (sessionId_.empty()) return;
    }
    reportGetUrlFail(code);
}

void HalvoPrivateCloudCmdHandler::reportGetUrlFail(int32_t code) {
    std::string device;
    int64_t handle = 0;
    OpenInFlight failed;
    std::string session;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Log::print(Log::Error, kTag, "[%p], get url fail, error code: %d\n", static_cast<void*>(this), code);
        device = videoDevId_;
        handle = renderHandle_;
        // The server keeps the channel it opened for this play, and the
        // player's close at the play's end comes after the reset, which
        // leaves it no session: it is closed here, unless it already was.
        if (!channelClosed_) {
            failed = OpenInFlight{playType_, videoDevId_, storageDevId_, true};
            session = sessionId_;
        }
        // Reset before the listener hears of it, so that a play it starts
        // at once is not wiped.
        resetLocked();
    }
    closeChannel(failed, session);
    if (listener_) listener_->onGetRTSPUrlFailed(device, handle, code);
}

void HalvoPrivateCloudCmdHandler::reportPlayControlFail(int32_t type, int32_t code) {
    std::string device;
    int64_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        device = videoDevId_;
        handle = renderHandle_;
    }
    Log::print(Log::Error, kTag, "[%p], play control fail, error code: %d\n", static_cast<void*>(this), code);
    if (listener_) listener_->onPlayControlFailed(device, handle, type, code);
}

void HalvoPrivateCloudCmdHandler::reportResponseError(int32_t code) {
    CmdId popped = poppedCmd();
    Log::print(Log::Error, kTag, "[%p], response error: cmd[%lld][%d] pop, error code: %d", static_cast<void*>(this),
               static_cast<long long>(popped.seq), popped.type, code);
    if (popped.type == AddChannel || popped.type == GetUrl) {
        reportGetUrlFail(code);
    } else {
        reportPlayControlFail(popped.type, code);
    }
}

HalvoPrivateCloudCmdHandler::CmdId HalvoPrivateCloudCmdHandler::currentCmd() {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentCmd_;
}

HalvoPrivateCloudCmdHandler::CmdId HalvoPrivateCloudCmdHandler::poppedCmd() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poppedCmd_;
}

std::string HalvoPrivateCloudCmdHandler::sessionId() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessionId_;
}

int HalvoPrivateCloudCmdHandler::retryCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return retryCount_;
}

int32_t HalvoPrivateCloudCmdHandler::playType() {
    std::lock_guard<std::mutex> lock(mutex_);
    return playType_;
}

}  // namespace kbusiness::media
