#include "media/transport/net_device_business.h"

#include <algorithm>
#include <cstring>

#include "media/transport/data_channel_errors.h"
#include "media/transport/device_session_utils.h"
#include "media/transport/http_handler.h"
#include "media/transport/media_error_codes.h"
#include "media/transport/multipart_handler.h"
#include "media/transport/multitrans_handler.h"
#include "media/transport/net_device_cmd_json.h"
#include "media/transport/net_device_data_parser.h"
#include "media/transport/net_device_service.h"
#include "net/npm/npm_error.h"
#include "net/npm/pipe.h"
#include "net/npm/pipe_manager.h"
#include "net/p2p/locked_buffer.h"
#include "net/p2p/p2p_stun_log_info.h"
#include "util/clamp_to_int32.h"
#include "util/container/callback_message.h"
#include "util/log/log.h"
#include "util/threads/semaphore.h"

namespace kmedia::transport {

namespace {
constexpr const char* kTag = "NetDeviceBusiness";
// A live stream whose connection broke after media asks to be started again.
constexpr int32_t kRestartSession = 600703;
// The longest response head the connection may leave in front of a stream.
constexpr int32_t kMaxHead = 16384;

bool isLive(int32_t sessionType) { return sessionType == 1 || sessionType == 6; }

constexpr int32_t kMultitrans = 4;
constexpr int32_t kPlaybackSession = 2;
constexpr int32_t kTalkSession = 3;
constexpr int32_t kDownloadSession = 4;
constexpr int32_t kReturnAudioSession = 5;
constexpr int32_t kUploadSession = 7;
constexpr int32_t kPhotoSession = 8;

// A talk or an upload refills the connection's send ring in its passes, and
// a pass fills the ring at most: with `event` set, every time the connection
// takes bytes out of the ring the driving thread is woken for the next pass,
// instead of the ring standing empty until the send poll comes round. Set
// under the ring's lock, since the connection's thread reads it there.
void wakeOnSendRoom(const std::shared_ptr<knet::p2p::LockedBuffer>& ring,
                    std::shared_ptr<kutil::threads::Semaphore> event) {
    if (!ring || !ring->buffer || !ring->mutex) return;
    ring->locked([&](kutil::container::SystemBuffer& b) {
        b.onRead = std::move(event);
        return 0;
    });
}

// A value as one byte of a description record; false when it does not fit.
bool fitsByte(int32_t v) { return v >= 0 && v <= 255; }

void putControlHead(std::string& out, uint8_t type, size_t bodyLength) {
    out += static_cast<char>(0x40);
    out += static_cast<char>(type);
    out += static_cast<char>((bodyLength >> 8) & 0xFF);
    out += static_cast<char>(bodyLength & 0xFF);
}

// Passenger counts and times go as the 32-bit values of a StreamInfo.
using kutil::clampToInt32;

std::string headValue(const std::string& head, const std::string& name) {
    const std::string key = "\r\n" + name + ":";
    const size_t at = head.find(key);
    if (at == std::string::npos) return "";
    size_t start = at + key.size();
    while (start < head.size() && head[start] == ' ') ++start;
    const size_t end = head.find("\r\n", start);
    return head.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
}  // namespace

// One stream record of a full description: the stream id is the device
// channel; the video part carries the `first` interleave byte and the codec,
// the audio part the `second` byte, codec, sample-rate index, bits, channel
// count and, for AAC, its AU-header sizes and profile. A codec that does
// not fit a byte leaves its part out; a channel beyond the 16-bit stream
// id gives no record.
std::string NetDeviceBusiness::streamRecord(const InterleaveIds& ids, const AvConfig& config) {
    if (ids.channel < 0 || ids.channel > 0xFFFF) return std::string();
    const bool video = fitsByte(config.videoCodec) && fitsByte(ids.first);
    const bool audio = fitsByte(config.audioCodec) && fitsByte(ids.second);
    std::string body;
    body += static_cast<char>((ids.channel >> 8) & 0xFF);
    body += static_cast<char>(ids.channel & 0xFF);
    body += static_cast<char>((video ? 2 : 0) | (audio ? 1 : 0));
    if (video) {
        body += static_cast<char>(ids.first);
        body += static_cast<char>(config.videoCodec);
    }
    if (audio) {
        body += static_cast<char>(ids.second);
        body += static_cast<char>(config.audioCodec);
        // An index outside the table reads as the lowest rate.
        body += static_cast<char>(fitsByte(config.sampleRateIndex) ? config.sampleRateIndex : 13);
        body += static_cast<char>(fitsByte(config.bitWidth) ? config.bitWidth : 0);
        body += static_cast<char>(fitsByte(config.audioChannels) ? config.audioChannels : 0);
        if (config.audioCodec == 200) {
            for (int32_t v : {config.sizeLength, config.indexLength, config.indexDeltaLength, config.profile}) {
                body += static_cast<char>(fitsByte(v) ? v : 0);
            }
        }
    }
    std::string out;
    putControlHead(out, 0, body.size());
    return out + body;
}

// Removal names streams by one byte: a channel outside it is left out
// rather than removing another stream.
std::string NetDeviceBusiness::removeRecord(const std::vector<int32_t>& channels) {
    std::string ids;
    for (int32_t c : channels) {
        if (fitsByte(c) && ids.size() < 0xFFFF) ids += static_cast<char>(c);
    }
    std::string body;
    body += static_cast<char>((ids.size() >> 8) & 0xFF);
    body += static_cast<char>(ids.size() & 0xFF);
    body += ids;
    std::string out;
    putControlHead(out, 2, body.size());
    return out + body;
}

// How a device's "stream_finish" ends the session.
int32_t NetDeviceBusiness::finishReasonResult(int32_t reason) {
    switch (reason) {
    case 0: return 0;                 // finish
    case 1: return -600716;           // share_finish
    case 3: return -600715;           // channel_offline
    case 4: return -600714;           // channel_invalid
    case 6: return kRestartSession;   // interrupt
    case 7: return -600725;           // password_changed
    case 8: return kRestartSession;   // media_encrypt_changed
    case 9: return -600743;           // relay_lifetime_expired
    case 10: return -600711;          // channel_talk_busy
    case 11: return -600711;          // channel_busy
    case 14: return -600728;          // time_expired
    default: return -600724;          // any other
    }
}

NetDeviceBusiness::NetDeviceBusiness(NetDeviceService& service, std::shared_ptr<NetDeviceClient::Link> link,
                                     uint64_t session, const SessionParam& param,
                                     std::shared_ptr<knet::p2p::LockedBuffer> dataBuffer)
    : service_(service),
      link_(std::move(link)),
      session_(session),
      param_(param),
      dataBuffer_(std::move(dataBuffer)) {
    // The session keeps arguments of its own: the owner's copy may change
    // on the owner's thread while this one is read here.
    param_.detectArgs = param.detectArgs ? std::make_shared<knet::npm::NetworkStartDetectArgs>(*param.detectArgs)
                                         : std::make_shared<knet::npm::NetworkStartDetectArgs>();
}

NetDeviceBusiness::~NetDeviceBusiness() = default;

SessionKey NetDeviceBusiness::key() const { return SessionKey{param_.detectArgs->devId, param_.detectArgs->channels}; }

void NetDeviceBusiness::start() {
    if (state_ != kNew) return;
    if (stopAsked_) {
        finish(0);
        return;
    }
    if (receives()) {
        state_ = kRequesting;
        deadlineMs_ = service_.nowMs() + kTalkWaitMs;
        joinTalk();
        return;
    }
    requestPipe();
}

void NetDeviceBusiness::requestPipe() {
    state_ = kRequesting;
    headChecked_ = false;
    // A break may be reported before the pipe's result: it is kept from here on.
    broken_ = false;
    brokenCode_ = 0;
    if (!param_.devParam) {
        finish(knet::npm::error::kMissingArgument);
        return;
    }
    // Every request goes with a copy: the pipe manager reads it on its own thread.
    auto args = std::make_shared<knet::npm::NetworkStartDetectArgs>(*param_.detectArgs);
    args->streamType = sessionCategory(param_.sessionType);
    wirePipeReports(*args, &NetDeviceBusiness::onPipeResult);
    auto requested = service_.pipeManager().requestPipe(args, param_.devParam);
    if (requested.hasError()) {
        finish(requested.error());
        return;
    }
    pipeId_ = requested.value();
    if (requestedAtMs_ == 0) requestedAtMs_ = service_.nowMs();
    deadlineMs_ = service_.nowMs() + kPipeWaitMs;
}

void NetDeviceBusiness::wirePipeReports(knet::npm::NetworkStartDetectArgs& args,
                                        void (NetDeviceBusiness::*onResult)(const knet::npm::PipeResult&)) {
    std::weak_ptr<NetDeviceBusiness> weak = weak_from_this();
    NetDeviceService* service = &service_;
    auto post = [service, weak](std::function<void(NetDeviceBusiness&)> call) {
        auto message = kutil::container::CallbackMessage::create();
        message->callback = [weak, call](std::shared_ptr<kutil::container::Message>) {
            if (auto business = weak.lock()) call(*business);
        };
        if (!service->post(std::move(message))) {
            kutil::Log::print(kutil::Log::Error, kTag, "business[%p], service inbox full, pipe report lost",
                              static_cast<void*>(weak.lock().get()));
        }
    };
    args.userParam.resultCallback = [post, onResult](const knet::npm::PipeResult& r) {
        post([r, onResult](NetDeviceBusiness& b) { (b.*onResult)(r); });
    };
    args.userParam.brokenCallback = [post](const knet::npm::PipeBrokenInfo& info) {
        post([info](NetDeviceBusiness& b) { b.onPipeBroken(info); });
    };
    args.userParam.additionalInfosCallback = [post](const knet::npm::PipeAdditionalInfos& infos) {
        post([infos](NetDeviceBusiness& b) { b.onAdditionalInfos(infos); });
    };
}

int32_t NetDeviceBusiness::pipeFailureCode(int32_t errorCode, int32_t subErrorCode) {
    // The connection reports a refusing device's HTTP status as the code.
    if (errorCode >= 100 && errorCode <= 599) {
        // The owner asks a refused playback again without its reserved
        // connection kind; other sessions only end with the code.
        if (errorCode == 433 && param_.sessionType == kPlaybackSession) {
            link_->tell([this](NetDeviceClient::BusinessListener& l) { l.onPlaybackRefused(key()); });
        }
        return mapHttpStatusToMediaError(errorCode, subErrorCode);
    }
    return errorCode;
}

void NetDeviceBusiness::onPipeResult(const knet::npm::PipeResult& result) {
    // The manager offers a relay session a direct connection of its own: a
    // second pipe, or the punch a version-1.0 pipe retried beside the relay
    // it streams on (the relay stays open until it is stopped).
    if (state_ == kStreaming && result.errorCode == 0 && result.pipeId >= 0 && p2pType_ == knet::npm::kRelayBit &&
        result.p2pType != knet::npm::kRelayBit) {
        beginStandby(result);
        return;
    }
    // A connected STUN pipe answers a request under its own id; the
    // request's own id may then bring nothing at all.
    const bool stunAnswer = state_ == kRequesting && result.errorCode == 0 && result.pipeId >= 0 &&
                            result.pipeId != pipeId_ && result.p2pType == knet::npm::kStunBit;
    if (stunAnswer && pipeId_ >= 0) {
        // The relay still asked for under the request's id is not needed.
        service_.pipeManager().stopPipe(pipeId_, knet::npm::kAllKinds);
        pipeId_ = -1;
        broken_ = false;
        brokenCode_ = 0;
    }
    if (!stunAnswer &&
        (state_ != kRequesting || (pipeId_ >= 0 && result.pipeId != pipeId_ && result.errorCode == 0))) {
        // A second pipe for a business that has one, or one too late.
        if (result.errorCode == 0 && result.pipeId >= 0 && result.pipeId != pipeId_) {
            service_.pipeManager().stopPipe(result.pipeId, knet::npm::kAllKinds);
        }
        return;
    }
    if (result.errorCode != 0) {
        // A version-1.0 pipe tells its failed punch first and tries the
        // relay next: its answer (or the pipe's end) follows under this id.
        if (result.p2pType == knet::npm::kStunBit && result.pipeId == pipeId_ &&
            (param_.devParam->tryType & knet::npm::kRelayBit)) {
            return;
        }
        // The manager keeps a failed pipe (and its connection) until the
        // caller stops it; a failure without a pipe has nothing to give back.
        if (result.pipeId != pipeId_) pipeId_ = -1;
        finish(pipeFailureCode(result.errorCode, result.subErrorCode));
        return;
    }
    pipeId_ = result.pipeId;
    if (stopAsked_) {
        finish(0);
        return;
    }
    if (!result.recvBuffer || !result.recvBuffer->buffer || !result.recvBuffer->mutex) {
        finish(knet::npm::error::kBadReport);
        return;
    }
    if (requestOutdated_) {
        // The stream this pipe brings was asked for before the change.
        requestOutdated_ = false;
        releasePipe();
        requestPipe();
        if (resolutionUntold_ && state_ == kRequesting) {
            resolutionUntold_ = false;
            tellResolution(param_.detectArgs->resolution);
        }
        return;
    }
    service_.pipeManager().updateUsing(pipeId_, true);
    p2pType_ = result.p2pType;
    preRelay_ = result.preRelay;
    logInfo_ = result.logInfo;
    const int32_t connectType = result.p2pType == knet::npm::kRelayBit ? 1 : 2;
    link_->tell([this, connectType](NetDeviceClient::BusinessListener& l) { l.onConnectType(key(), connectType); });
    recv_ = result.recvBuffer;
    send_ = result.sendBuffer;
    if (sends()) wakeOnSendRoom(send_, service_.passEvent());
    deadlineMs_ = 0;
    const bool first = !handler_;
    if (first) {
        createHandler();
        if (state_ == kDone) return;
    } else {
        handler_->setReadBuffer(recv_->buffer);
        if (send_) handler_->setWriteBuffer(send_->buffer);
    }
    state_ = kStreaming;
    if (first) {
        const int32_t type = param_.sessionType;
        link_->tell([this, type](NetDeviceClient::BusinessListener& l) { l.onPlayType(key(), type); });
    }
}

void NetDeviceBusiness::createHandler() {
    protocol_ = dataHandlerTypeForVersion(param_.devParam->streamVersion);
    if (protocol_ == 3) {
        handler_ = std::make_unique<MultipartHandler>(param_.detectArgs->streamBoundary, this, param_.sessionType == 1);
        handler_->setReadBuffer(recv_->buffer);
        if (send_) handler_->setWriteBuffer(send_->buffer);
        cmd_ = std::make_unique<NetDeviceCmdHandler>(this, [this] { return service_.nowMs(); });
        if (!additionalContentType_.empty()) applyBoundary(additionalContentType_);
        // The start goes at once: the device answers it behind its head.
        auto sent = cmd_->sendStart(0, param_);
        if (sent.hasError()) finish(-600724);
        return;
    }
    if (protocol_ == kMultitrans) {
        // Live preview takes a frame without looking past it.
        auto multitrans = std::make_unique<MultitransHandler>(MultitransHandler::kDefaultUrl, this, param_.sessionType != 1);
        if (param_.sessionType == kPhotoSession) multitrans->setStreamContentType(true, "image/jpeg");
        handler_ = std::move(multitrans);
        handler_->setReadBuffer(recv_->buffer);
        if (send_) handler_->setWriteBuffer(send_->buffer);
        cmd_ = std::make_unique<NetDeviceCmdHandler>(this, [this] { return service_.nowMs(); });
        openMultitrans();
        return;
    }
    if (protocol_ != 1) {
        kutil::Log::print(kutil::Log::Error, kTag, "business[%p], Unkonwn protocol type:%d", static_cast<void*>(this),
                          protocol_);
        finish(-600724);
        return;
    }
    auto http = std::make_unique<HttpHandler>(this);
    http->setSessionId(kHttpSessionId);
    // A plain stream is the session itself.
    if (sessionAtMs_ == 0) sessionAtMs_ = service_.nowMs();
    handler_ = std::move(http);
    handler_->setReadBuffer(recv_->buffer);
    if (send_) handler_->setWriteBuffer(send_->buffer);
    streamType_ = 1;
    tellStreamType(1);
}

void NetDeviceBusiness::openMultitrans() {
    if (!send_) {
        finish(-600724);
        return;
    }
    DataPartHeader handshake;
    handshake.handshake = true;
    auto written = send_->locked([&](kutil::container::SystemBuffer&) { return handler_->writeText(handshake, ""); });
    if (written.hasError()) {
        finish(-600724);
        return;
    }
    // The channel opens within the time a command's reply has, the
    // authorised request after a challenge included.
    deadlineMs_ = service_.nowMs() + NetDeviceCmdHandler::kReplyTimeoutMs;
}

void NetDeviceBusiness::tellResolution(int32_t resolution) {
    link_->tell([this, resolution](NetDeviceClient::BusinessListener& l) { l.onResolution(key(), resolution); });
}

void NetDeviceBusiness::tellStreamType(int32_t type) {
    link_->deliver(link_, session_, [type](NetDeviceClient::Callback& cb) { cb.onStreamType(type); });
}

void NetDeviceBusiness::onPipeBroken(const knet::npm::PipeBrokenInfo& info) {
    if (isStandby(info.pipeId, info.p2pType)) {
        dropStandby(info.ec != 0 ? info.ec : -600724);
        return;
    }
    if (info.pipeId != pipeId_ || state_ == kDone || otherConnection(info.p2pType)) return;
    broken_ = true;
    brokenCode_ = info.ec;
}

bool NetDeviceBusiness::otherConnection(int32_t p2pType) const {
    return p2pType != 0 && p2pType_ != 0 && p2pType != p2pType_;
}

bool NetDeviceBusiness::isStandby(int32_t pipeId, int32_t p2pType) const {
    if (!standby_.handler || pipeId != standby_.pipeId) return false;
    return pipeId != pipeId_ || p2pType == standby_.p2pType;
}

void NetDeviceBusiness::onAdditionalInfos(const knet::npm::PipeAdditionalInfos& infos) {
    // The information of a second connection is its own; it may come
    // before the connection itself.
    const bool standby = isStandby(infos.pipeId, infos.p2pType);
    const bool later = !standby && state_ == kStreaming && pipeId_ >= 0 && infos.pipeId >= 0 &&
                       (infos.pipeId != pipeId_ || otherConnection(infos.p2pType));
    if (later && laterInfos_.pipeId != infos.pipeId) laterInfos_ = LaterInfos{infos.pipeId, {}, {}};
    for (const auto& [name, value] : infos.infos) {
        // The key exchange is a secret: it never goes to the log.
        const bool secret = name == "Key-Exchange";
        kutil::Log::print(kutil::Log::Debug, kTag, "business[%p], PipeInfo:id=%d, type=%d addition info: %s:%s",
                          static_cast<void*>(this), infos.pipeId, static_cast<int>(infos.p2pType), name.c_str(),
                          secret ? "***" : value.c_str());
        if (standby) {
            if (secret) standby_.keyExchange = value;
            if (name == "Content-Type" && protocol_ == 3 && setBoundaryFrom(*standby_.handler, value) < 0) {
                dropStandby(-600724);
                return;
            }
            continue;
        }
        if (later) {
            if (secret) laterInfos_.keyExchange = value;
            if (name == "Content-Type") laterInfos_.contentType = value;
            continue;
        }
        if (secret) keyExchange_ = value;
        if (name == "Content-Type") {
            additionalContentType_ = value;
            applyBoundary(value);
        }
    }
}

// The device's multipart boundary, from its reply's Content-Type (which the
// connection reports, or leaves in front of the stream).
void NetDeviceBusiness::applyBoundary(const std::string& contentType) {
    if (!handler_ || protocol_ != 3) return;
    if (setBoundaryFrom(*handler_, contentType) < 0) finish(-600724);
}

int NetDeviceBusiness::setBoundaryFrom(NetDeviceDataHandler& handler, const std::string& contentType) {
    const size_t at = contentType.find("boundary=");
    if (contentType.find("multipart/mixed") == std::string::npos || at == std::string::npos) return 0;
    std::string boundary = contentType.substr(at + 9);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    return handler.setBoundary(boundary) ? 1 : -1;
}

void NetDeviceBusiness::stop(bool immediately) {
    stopAsked_ = true;
    if (receives()) {
        finish(0);
        return;
    }
    switch (state_) {
    case kNew:
    case kRequesting:
        // The pipe's answer ends the session (or the request's deadline does).
        return;
    case kStreaming:
        if (sends()) {
            if (immediately) {
                endSending();
            } else if (!draining_) {
                // The rest goes out first; process() ends the sending.
                draining_ = true;
                drainDeadlineMs_ = service_.nowMs() + kDrainWaitMs;
                pumpSend();
                if (state_ == kStreaming && sendBufferEmpty()) endSending();
            }
            return;
        }
        // A plain HTTP stream has no stop command: giving the pipe back ends it.
        if (protocol_ == 1) {
            finish(0);
        } else {
            beginStop();
        }
        return;
    case kStopping:
    case kDone:
        return;
    }
}

void NetDeviceBusiness::changePlayOptions(const kmedia::player::PlayOptions& options) {
    applyPlayControl(options, param_.detectArgs.get());
    if (state_ != kStreaming) {
        noteOutdatedRequest();
        return;
    }
    // A plain HTTP stream changes by a new stream request; the others are told.
    if (protocol_ == 1) {
        releasePipe();
        requestPipe();
        return;
    }
    // A second connection's start no longer matches the stream.
    if (standby_.handler) dropStandby(-600724);
    if (cmd_ && cmd_->sendPlayOptions(0, options).hasError()) finish(mediaerror::kReplyFailed);
}

void NetDeviceBusiness::changeResolution(int resolution) {
    param_.detectArgs->resolution = resolution;
    if (state_ != kStreaming) {
        // The start still to go asks for it; its grant tells the listener
        // (a plain stream's, its request made again).
        resolutionUntold_ = true;
        noteOutdatedRequest();
        return;
    }
    if (protocol_ == 1) {
        releasePipe();
        requestPipe();
        tellResolution(resolution);
        return;
    }
    if (standby_.handler) dropStandby(-600724);
    // The reply tells the listener.
    const std::vector<int> channels(param_.detectArgs->channels.begin(), param_.detectArgs->channels.end());
    if (cmd_ && cmd_->sendChangeResolutions(0, channels, std::vector<int>(channels.size(), resolution)).hasError()) {
        finish(mediaerror::kReplyFailed);
    }
}

// The session's channel set changes on the device; a plain HTTP stream
// takes a new stream request for it.
void NetDeviceBusiness::changeChannels(const std::vector<int32_t>& add, const std::vector<int32_t>& remove) {
    if (param_.detectArgs) applyChannelChange(param_.detectArgs->channels, add, remove);
    if (state_ != kStreaming) {
        noteOutdatedRequest();
        return;
    }
    if (protocol_ == 1) {
        releasePipe();
        requestPipe();
        return;
    }
    if (standby_.handler) dropStandby(-600724);
    if (!cmd_) return;
    // The replies come in order: the added channels' descriptions first.
    if (!add.empty() && cmd_->sendAddChannels(0, std::vector<int>(add.begin(), add.end())).hasError()) {
        finish(mediaerror::kReplyFailed);
        return;
    }
    if (!remove.empty()) {
        if (cmd_->sendRemoveChannels(0, std::vector<int>(remove.begin(), remove.end())).hasError()) {
            finish(mediaerror::kReplyFailed);
            return;
        }
        removing_.insert(removing_.end(), remove.begin(), remove.end());
    }
}

// A plain HTTP stream is asked for with its pipe, from the arguments as
// they were then: a change made while that request is out is asked for
// again once the pipe comes. The other protocols ask with their start.
void NetDeviceBusiness::noteOutdatedRequest() {
    if (state_ != kRequesting || receives() || !param_.devParam) return;
    if (dataHandlerTypeForVersion(param_.devParam->streamVersion) == 1) requestOutdated_ = true;
}

void NetDeviceBusiness::applyChannelChange(std::vector<int32_t>& channels, const std::vector<int32_t>& add,
                                           const std::vector<int32_t>& remove) {
    for (int32_t c : remove) channels.erase(std::remove(channels.begin(), channels.end(), c), channels.end());
    for (int32_t c : add) {
        if (std::find(channels.begin(), channels.end(), c) == channels.end()) channels.push_back(c);
    }
}

void NetDeviceBusiness::updatePlayTime(int64_t playTimeMs) { playTimeMs_ = playTimeMs; }

void NetDeviceBusiness::updateLifeTime() {
    if (pipeId_ >= 0) service_.pipeManager().updateLifeTime(pipeId_);
}

void NetDeviceBusiness::releasePipe() {
    if (standby_.handler) dropStandby(-600724);
    // A relay pipe switchToRelay still waits for goes too: once the session
    // ends its answer finds nobody to stop it, and a pipe in use never expires.
    if (relayPipeId_ >= 0 && !(standby_.handler && standby_.pipeId == relayPipeId_)) {
        service_.pipeManager().stopPipe(relayPipeId_, knet::npm::kAllKinds);
        relayPipeId_ = -1;
    }
    if (pipeId_ >= 0) {
        service_.pipeManager().updateUsing(pipeId_, false);
        service_.pipeManager().stopPipe(pipeId_, knet::npm::kAllKinds);
    }
    pipeId_ = -1;
    // The ring stays with the pipe, which wakes this session no more.
    if (sends()) wakeOnSendRoom(send_, nullptr);
    sendStalled_ = false;
    // The handler keeps its rings: this may run inside its process().
    recv_.reset();
    send_.reset();
}

void NetDeviceBusiness::finish(int32_t code) {
    if (state_ == kDone) return;
    kutil::Log::print(kutil::Log::Debug, kTag, "business[%p], [sess:%d] session ends: %d", static_cast<void*>(this),
                      deviceSessionId_, code);
    reportConnectStatistics();
    reportSessionEnd(code);
    releasePipe();
    state_ = kDone;
    deadlineMs_ = 0;
    result_ = code;
    resultPending_ = true;
    flushResult();
}

bool NetDeviceBusiness::flushResult() {
    if (!resultPending_) return true;
    const int32_t code = result_;
    if (!link_->deliver(link_, session_, [code](NetDeviceClient::Callback& cb) { cb.onSessionResult(code); })) {
        return false;
    }
    resultPending_ = false;
    return true;
}

bool NetDeviceBusiness::skipResponseHead() {
    std::string head;
    const int taken = takeResponseHead(*recv_->buffer, head);
    if (taken < 0) finish(-600724);
    if (taken <= 0) return false;
    headChecked_ = true;
    if (!head.empty()) readHead(head);
    return true;
}

int NetDeviceBusiness::takeResponseHead(kutil::container::SystemBuffer& ring, std::string& head) {
    const int32_t readable = ring.readableSize();
    if (readable < 5) return 0;
    char start[5];
    ring.peek(0, 5, start);
    if (std::memcmp(start, "HTTP/", 5) != 0) return 1;
    const auto end = ring.find("\r\n\r\n", 4);
    if (!end) return readable > kMaxHead ? -1 : 0;
    head.assign(static_cast<size_t>(*end + 4), '\0');
    ring.peek(0, *end + 4, &head[0]);
    ring.consume(*end + 4);
    return 1;
}

void NetDeviceBusiness::readHead(const std::string& head) {
    applyBoundary(headValue(head, "Content-Type"));
    const std::string exchange = headValue(head, "Key-Exchange");
    if (!exchange.empty()) keyExchange_ = exchange;
}

void NetDeviceBusiness::beginStop(bool stopCommand) {
    state_ = kStopping;
    deadlineMs_ = service_.nowMs() + kStopWaitMs;
    if (cmd_ && stopCommand) cmd_->sendStop(0);
    if (handler_ && send_) send_->locked([&](kutil::container::SystemBuffer&) {
        handler_->sendStopMessage();
        return 0;
    });
}

NetDeviceCmdHandler::Result NetDeviceBusiness::sendRequest(const CmdRequest&, const std::string& text) {
    NetDeviceDataHandler* handler = onStandby_ ? standby_.handler.get() : handler_.get();
    const auto& send = onStandby_ ? standby_.send : send_;
    const int32_t sessionId = onStandby_ ? standby_.deviceSessionId : deviceSessionId_;
    if (!handler || !send) return NetDeviceCmdHandler::Result::ofError(-1);
    DataPartHeader header;
    header.contentType = "application/json";
    if (sessionId >= 0) header.sessionId = sessionId;
    auto written = send->locked([&](kutil::container::SystemBuffer&) { return handler->writeText(header, text.c_str()); });
    if (written.hasError()) return NetDeviceCmdHandler::Result::ofError(written.error());
    return NetDeviceCmdHandler::Result::ofValue(written.value());
}

int NetDeviceBusiness::onMessage(const CmdRequest& header, int, const NetDeviceCmdHandler::Json& params) {
    if (onStandby_) return onStandbyMessage(header, params);
    if (header.kind == kCmdNotification) {
        StreamNotification n;
        if (cmd_->parseNotification(params, n) < 0) {
            kutil::Log::print(kutil::Log::Warning, kTag, "business[%p], [sess:%d][%d] get notification failed, ingnore",
                              static_cast<void*>(this), deviceSessionId_, header.seq);
            return 0;
        }
        if (n.type == StreamInfoType::StreamFinish) {
            finish(stopAsked_ ? 0 : finishReasonResult(n.reason));
            return 1;
        }
        onNotification(n);
        return 0;
    }
    if (header.kind == kCmdStart) {
        int code = 0;
        int sessionId = -1;
        const int read = cmd_->parseSessionId(params, code, sessionId);
        if (read == NetDeviceCmdHandler::kDeviceError) {
            finish(mapDeviceErrorCode(code));
            return 1;
        }
        if (read < 0) {
            finish(mediaerror::kReplyFailed);
            return 1;
        }
        deviceSessionId_ = sessionId;
        if (sessionAtMs_ == 0) sessionAtMs_ = service_.nowMs();
        if (sends()) {
            if (protocol_ == kMultitrans) {
                // The talk's frames go on the channel the device named.
                std::vector<InterleaveIds> ids;
                if (cmd_->parseInterleaved(params, ids) < 0 || ids.empty() || !fitsByte(ids.front().second)) {
                    finish(mediaerror::kReplyFailed);
                    return 1;
                }
                sendChannel_ = ids.front().second;
            }
            if (param_.sessionType == kUploadSession) takeUploadId(params);
            pumpSend();
        } else if (protocol_ == kMultitrans && !takeChannelDescriptions(params)) {
            finish(mediaerror::kReplyFailed);
            return 1;
        }
        // A grant that comes after the stop was asked starts nothing for the
        // caller: reporting the session as playing again would undo the
        // stopped state it has just been shown.
        if (stopAsked_) return 0;
        if (resolutionUntold_) {
            resolutionUntold_ = false;
            tellResolution(param_.detectArgs->resolution);
        }
        const int32_t type = param_.sessionType;
        link_->tell([this, type](NetDeviceClient::BusinessListener& l) { l.onPlayType(key(), type); });
        return 0;
    }
    if (header.kind == kCmdChangeResolutions) {
        int code = 0;
        if (cmd_->parseErrorCode(params, code) < 0) return 0;  // the device kept the old one
        tellResolution(param_.detectArgs->resolution);
        return 0;
    }
    if (header.kind == kCmdAddChannels) {
        int code = 0;
        if (cmd_->parseErrorCode(params, code) < 0) return 0;  // the device kept its channels
        if (protocol_ == kMultitrans && !takeChannelDescriptions(params)) {
            finish(mediaerror::kReplyFailed);
            return 1;
        }
        return 0;
    }
    if (header.kind == kCmdRemoveChannels) {
        int code = 0;
        std::vector<int32_t> removed;
        removed.swap(removing_);
        if (cmd_->parseErrorCode(params, code) < 0 || removed.empty()) return 0;
        if (protocol_ == kMultitrans) {
            interleave_.erase(std::remove_if(interleave_.begin(), interleave_.end(),
                                             [&](const InterleaveIds& ids) {
                                                 return std::find(removed.begin(), removed.end(), ids.channel) !=
                                                        removed.end();
                                             }),
                              interleave_.end());
            pendingRecords_ += removeRecord(removed);
            flushRecords();
        }
        return 0;
    }
    if (header.kind == kCmdStop) {
        finish(0);
        return 1;
    }
    return 0;
}

bool NetDeviceBusiness::takeChannelDescriptions(const NetDeviceCmdHandler::Json& params) {
    // A picture session's frames carry no stream description.
    if (param_.sessionType == kPhotoSession) return true;
    if (!readChannelDescriptions(*cmd_, params, interleave_, pendingRecords_)) return false;
    flushRecords();
    return true;
}

bool NetDeviceBusiness::readChannelDescriptions(NetDeviceCmdHandler& cmd, const NetDeviceCmdHandler::Json& params,
                                                std::vector<InterleaveIds>& interleave, std::string& records) const {
    std::vector<InterleaveIds> ids;
    std::vector<AvConfig> configs;
    if (cmd.parseInterleaved(params, ids) < 0 || cmd.parseAvConfig(params, configs) < 0) return false;
    for (const InterleaveIds& entry : ids) {
        AvConfig config;
        config.channel = entry.channel;
        for (const AvConfig& c : configs) {
            if (c.channel == entry.channel) config = c;
        }
        records += streamRecord(entry, config);
        interleave.erase(std::remove_if(interleave.begin(), interleave.end(),
                                        [&](const InterleaveIds& known) { return known.channel == entry.channel; }),
                         interleave.end());
        interleave.push_back(entry);
    }
    return true;
}

bool NetDeviceBusiness::flushRecords() {
    if (pendingRecords_.empty()) return true;
    if (!dataBuffer_) {
        pendingRecords_.clear();
        return true;
    }
    const auto size = static_cast<int32_t>(pendingRecords_.size());
    const bool written = writeToData(reinterpret_cast<const uint8_t*>(pendingRecords_.data()), size, true) == size;
    if (written) pendingRecords_.clear();
    return written;
}

int32_t NetDeviceBusiness::writeToData(const uint8_t* data, int32_t length, bool whole) {
    return dataBuffer_->locked([&](kutil::container::SystemBuffer& b) {
        // Looked at under the buffer's lock, which the owner holds while it
        // empties the buffer for the session that replaces this one.
        if (!link_->current(session_)) return length;
        if (whole && b.writableSize() < length) return 0;
        const int32_t n = std::min<int32_t>(length, b.writableSize());
        if (n > 0) b.write(data, n);
        return n;
    });
}

// The notices of a device channel: the stream state goes to the consumers
// in the stream itself, the others to the business listener.
void NetDeviceBusiness::onNotification(const StreamNotification& n) {
    if (n.type == StreamInfoType::ChannelStreamStatus) {
        StreamInfoRecord record;
        record.kind = 16;
        for (const ChannelNotifyEntry& e : n.entries) {
            StreamInfoRecord::Entry entry;
            entry.type = 2;
            entry.length = 2;
            entry.bytes[0] = static_cast<uint8_t>(e.channel & 0xFF);
            entry.bytes[1] = static_cast<uint8_t>(e.value & 0xFF);
            record.entries.push_back(entry);
        }
        if (handler_ && !record.entries.empty()) {
            const int sessionId = protocol_ == kMultitrans ? deviceSessionId_ : kHttpSessionId;
            handler_->sendStreamInfo(sessionId, record, false);
        }
        return;
    }
    const StreamInfoType kind = n.type;
    switch (kind) {
    case StreamInfoType::ChannelPreviewParams:
    case StreamInfoType::ChannelLensMaskInfo:
    case StreamInfoType::ChannelSmartCodecInfo:
    case StreamInfoType::ChannelPassengerFlowInfo:
    case StreamInfoType::ChannelMotorStatus:
    case StreamInfoType::DetectionRegion: break;
    default: return;  // the stream's own state and errors end nothing here
    }
    std::vector<std::shared_ptr<StreamInfo>> list;
    if (kind == StreamInfoType::DetectionRegion) {
        // Eight values a region: type, x, y, width, height, its time in
        // milliseconds as high and low words, and the region's index.
        int32_t index = 0;
        for (const DetectRegionEntry& r : n.regions) {
            auto info = std::make_shared<StreamInfo>();
            info->channel = n.regionChannel;
            const auto time = static_cast<uint64_t>(r.regionTime);
            info->values = {r.type, r.x, r.y, r.width, r.height, static_cast<int32_t>(time >> 32),
                            static_cast<int32_t>(time & 0xFFFFFFFFu), index++};
            list.push_back(std::move(info));
        }
    } else {
        for (const ChannelNotifyEntry& e : n.entries) {
            auto info = std::make_shared<StreamInfo>();
            info->channel = e.channel;
            if (kind == StreamInfoType::ChannelPassengerFlowInfo) {
                info->values = {clampToInt32(e.inCount), clampToInt32(e.outCount), clampToInt32(e.flowTime)};
            } else if (kind == StreamInfoType::ChannelLensMaskInfo || kind == StreamInfoType::ChannelSmartCodecInfo) {
                info->values = {e.value};
            } else {
                info->values = {e.value, e.extra};
            }
            list.push_back(std::move(info));
        }
    }
    link_->tell([this, kind, &list](NetDeviceClient::BusinessListener& l) { l.onStreamInfo(key(), kind, list); });
}

void NetDeviceBusiness::process() {
    if (resultPending_) flushResult();
    const int64_t now = service_.nowMs();
    if (receives()) {
        if (state_ == kRequesting) {
            joinTalk();
            if (state_ == kRequesting && now >= deadlineMs_) finish(mediaerror::kReplyFailed);
        } else if (state_ == kStreaming) {
            auto talk = talk_.lock();
            if (!talk || talk->state() == kDone) finish(0);  // the talk ended, and its return audio with it
        }
        return;
    }
    switch (state_) {
    case kRequesting:
        if (deadlineMs_ != 0 && now >= deadlineMs_) finish(knet::npm::error::kNoPipe);
        return;
    case kStopping:
        if (deadlineMs_ != 0 && now >= deadlineMs_) {
            finish(0);
            return;
        }
        break;
    case kStreaming:
        if ((cmd_ && cmd_->isReplyOverdue()) || (deadlineMs_ != 0 && now >= deadlineMs_)) {
            finish(mediaerror::kReplyFailed);
            return;
        }
        if (standby_.handler) {
            processStandby();
            if (state_ != kStreaming) return;
        }
        flushRecords();
        if (sends()) {
            pumpSend();
            if (state_ != kStreaming) return;
            if (draining_ && (sendBufferEmpty() || now >= drainDeadlineMs_)) {
                endSending();
                return;
            }
        }
        break;
    default:
        return;
    }
    auto recv = recv_;
    bool drained = false;
    recv->locked([&](kutil::container::SystemBuffer& ring) {
        const int32_t before = ring.readableSize();
        consumersFull_ = false;
        if (!headChecked_ && !skipResponseHead()) {
            drained = broken_ && ring.readableSize() == before;
            return 0;
        }
        if (state_ != kStreaming && state_ != kStopping) return 0;
        handler_->process();
        // Once the connection is gone nothing more comes: a pass that takes
        // nothing while the consumers have room never will. What is left is
        // a part the device did not finish (or the tail of the last one),
        // and it is dropped.
        const int32_t left = ring.readableSize();
        drained = left == 0 || (broken_ && left == before && !consumersFull_);
        return 0;
    });
    if (state_ == kStopping && broken_) {
        finish(0);
        return;
    }
    if (state_ != kStreaming || !broken_ || !drained) return;
    // The connection ended and everything it brought has been passed on.
    if (!gotData_ || sends()) {
        // A talk or an upload cut short did not get its media through.
        finish(brokenCode_ != 0 ? brokenCode_ : -600724);
    } else if (isLive(param_.sessionType)) {
        finish(service_.mayRestart(param_.devParam->deviceRecord.devId) ? kRestartSession
                                                                        : (brokenCode_ != 0 ? brokenCode_ : -600724));
    } else if (protocol_ != 1) {
        // These devices end a playback, a download or a picture with their
        // own notice (or the stream's end boundary): a connection that
        // breaks first cut it short, which kept as finished could never be
        // resumed.
        finish(brokenCode_ != 0 ? brokenCode_ : -600724);
    } else {
        finish(0);  // a bare HTTP stream ends with its connection
    }
}

int64_t NetDeviceBusiness::waitTime() const {
    if (resultPending_) return kPollMs;
    // A return-audio session looks for its talk on every pass.
    if (receives() && state_ == kRequesting) return kPollMs;
    switch (state_) {
    case kNew:
        return 0;
    case kStopping:
        return kPollMs;
    case kRequesting:
        return deadlineMs_ == 0 ? NetDeviceService::kNoDeadlineMs
                                : std::max<int64_t>(0, deadlineMs_ - service_.nowMs());
    case kStreaming:
        if (sends() && !sendBufferEmpty()) return kSendPollMs;
        if (cmd_ && cmd_->pendingCount() > 0) return std::min<int64_t>(kPollMs, std::max<int64_t>(0, cmd_->msToReplyDeadline()));
        return kPollMs;
    default:
        return NetDeviceService::kNoDeadlineMs;
    }
}

bool NetDeviceBusiness::isIdle() const {
    if (state_ == kNew) return false;
    if (sendStalled_ && state_ == kStreaming) {
        const auto event = service_.passEvent();
        if (event && event->signalCount() != sendStalledAt_) return false;
    }
    return true;
}

int NetDeviceBusiness::onJsonMessage(int sessionId, const std::string& json) {
    NetDeviceCmdHandler* cmd = onStandby_ ? standby_.cmd.get() : cmd_.get();
    if (!cmd) return 0;
    const int r = cmd->parseMessage(sessionId, json);
    if (r == 1) return 2;
    return r < 0 ? -1 : 0;
}

NetDeviceDataHandler::Result NetDeviceBusiness::onStreamData(int, const uint8_t* data, int length, int) {
    if (length <= 0) return NetDeviceDataHandler::Result::ofValue(0);
    // The second connection's media waits in its ring until it takes over.
    if (onStandby_) return NetDeviceDataHandler::Result::ofError(-4);
    // The data buffer of a talk or an upload holds what goes out: what the
    // device sends back on its connection goes to the talk's receiver, if any.
    if (sends()) {
        auto receiver = receiver_.lock();
        if (!receiver) return NetDeviceDataHandler::Result::ofValue(length);
        const int32_t taken = receiver->takeReturnMedia(data, length);
        if (taken <= 0) {
            consumersFull_ = true;
            return NetDeviceDataHandler::Result::ofError(-4);
        }
        return NetDeviceDataHandler::Result::ofValue(taken);
    }
    if (!dataBuffer_) return NetDeviceDataHandler::Result::ofValue(length);
    // The streams are described before their first frame.
    const int32_t taken = flushRecords() ? writeToData(data, length, false) : 0;
    if (taken <= 0) {
        consumersFull_ = true;
        return NetDeviceDataHandler::Result::ofError(-4);
    }
    mediaBytes_ += taken;
    noteFirstData();
    return NetDeviceDataHandler::Result::ofValue(taken);
}

int NetDeviceBusiness::onPartData(int sessionId, NetDeviceDataParser& parser) {
    const int32_t ownSession = onStandby_ ? standby_.deviceSessionId : deviceSessionId_;
    if (protocol_ == kMultitrans && (sessionId < 0 || sessionId != ownSession)) {
        // Nobody's frame: taken and dropped.
        return parser.copyToCallback(this, [](void*, const uint8_t*, int length) {
            return NetDeviceDataHandler::Result::ofValue(length);
        });
    }
    // The second connection's media waits in its ring until it takes over.
    if (onStandby_) return -4;
    return parser.copyToCallback(this, [this, sessionId](void*, const uint8_t* data, int length) {
        return onStreamData(sessionId, data, length, 0);
    });
}

// The handlers' in-band notices (null packets, signal packets, control
// frames) are not media: they go whole or not at all and do not count as
// the first data.
int NetDeviceBusiness::deliverToSession(int, const uint8_t* data, int length, bool) {
    // The second connection's notices stay its own until it takes over.
    if (length <= 0 || !dataBuffer_ || sends() || onStandby_) return 0;
    if (flushRecords() && writeToData(data, length, true) == length) return 0;
    consumersFull_ = true;
    return -4;
}

// The device holds its stream at the window until it hears how far the
// client got: an acknowledgement goes once half of the window is used.
void NetDeviceBusiness::onStreamSequence(int, int64_t value) {
    kutil::Log::print(kutil::Log::Verbose, kTag, "business[%p], streamSequence: %lld", static_cast<void*>(this),
                      static_cast<long long>(value));
    // A second connection's bytes are received once in its ring: the device
    // hears so, or it would hold the stream before the switch could come.
    if (onStandby_) {
        acknowledge(standby_.cmd.get(), standby_.window, standby_.lastAck, value);
    } else {
        acknowledge(cmd_.get(), window_, lastAck_, value);
    }
}

void NetDeviceBusiness::acknowledge(NetDeviceCmdHandler* cmd, int32_t window, int64_t& lastAck, int64_t value) {
    if (!cmd || window <= 0 || value - lastAck < window / 2) return;
    StreamNotification n;
    n.type = StreamInfoType::StreamSequence;
    n.sequence = value;
    if (cmd->sendNotification(0, n) == 0) lastAck = value;
}

void NetDeviceBusiness::onWindowSize(int, int windowSize) { (onStandby_ ? standby_.window : window_) = windowSize; }

void NetDeviceBusiness::onDataError(int, int code) {
    if (onStandby_) {
        standby_.failed = code != 0 ? code : -600724;
        return;
    }
    finish(code);
}

void NetDeviceBusiness::onTeardownReply() {
    if (onStandby_) {
        standby_.failed = -600724;
        return;
    }
    finish(stopAsked_ ? 0 : (gotData_ ? 0 : -600724));
}

// Only the second connection's handler completes a switch: a handler that
// took over once keeps its switch flag and reports again when the consumers are full.
void NetDeviceBusiness::onSwitchDataReady() {
    if (onStandby_ && standby_.handler) takeOverStandby();
}

// The multitrans channel is open: the session's start goes on it.
void NetDeviceBusiness::onConnectReply() {
    if (onStandby_) {
        if (protocol_ != kMultitrans || standby_.startSent || !standby_.cmd) return;
        standby_.startSent = true;
        if (standby_.cmd->sendStart(0, resumeParam()).hasError()) standby_.failed = -600724;
        return;
    }
    if (protocol_ != kMultitrans || startSent_ || !cmd_ || state_ != kStreaming) return;
    startSent_ = true;
    deadlineMs_ = 0;  // the start's reply has its own
    if (cmd_->sendStart(0, param_).hasError()) finish(-600724);
}

void NetDeviceBusiness::onNewStream(int sessionId, const std::string& contentType) {
    // The consumers heard of the stream's type from the first connection.
    if (onStandby_) return;
    // A multiplexed frame on a channel no session owns tells nobody.
    if (protocol_ == kMultitrans && (sessionId < 0 || sessionId != deviceSessionId_)) return;
    streamType_ = contentTypeCode(contentType);
    tellStreamType(streamType_);
    // What a talk's connection brings is its receiver's stream: the
    // receiver's consumers pick their demux by its type.
    if (auto receiver = receiver_.lock()) receiver->tellStreamType(streamType_);
}

void NetDeviceBusiness::getCredentials(std::string& userName, std::string& password, std::string& keyExchange) {
    userName = param_.devParam ? param_.devParam->userName : std::string();
    password = param_.devParam ? param_.devParam->password : std::string();
    const std::string& own = onStandby_ ? standby_.keyExchange : keyExchange_;
    if (!own.empty()) keyExchange = own;
}

void NetDeviceBusiness::getClientInfo(std::string& model, std::string& uuid) { service_.clientInfo(model, uuid); }

bool NetDeviceBusiness::writeFromProcess(const std::function<bool()>& write) {
    // The ring of the connection whose handler is running, as sendRequest
    // picks it: the pipe manager's thread takes bytes out under its mutex.
    const auto& send = onStandby_ ? standby_.send : send_;
    if (!send) return write();
    return send->locked([&](kutil::container::SystemBuffer&) { return write(); });
}

int NetDeviceBusiness::sessionIdForChannel(int channel) {
    if (onStandby_) return sessionOfChannel(channel, standby_.deviceSessionId, standby_.interleave);
    return sessionOfChannel(channel);
}

int32_t NetDeviceBusiness::sessionOfChannel(int channel) const {
    return sessionOfChannel(channel, deviceSessionId_, interleave_);
}

int32_t NetDeviceBusiness::sessionOfChannel(int channel, int32_t deviceSessionId,
                                            const std::vector<InterleaveIds>& interleave) const {
    if (protocol_ != kMultitrans) return kHttpSessionId;
    // Frames before the start's reply, or on a channel the reply did not
    // name, belong to no session.
    if (deviceSessionId < 0) return -1;
    // A talk's connection carries its one session: what the device sends
    // back on it is the return audio, on whichever channel it picks.
    if (param_.sessionType == kTalkSession || param_.sessionType == kReturnAudioSession) return deviceSessionId;
    if (interleave.empty()) return param_.sessionType == kPhotoSession ? deviceSessionId : -1;
    for (const InterleaveIds& ids : interleave) {
        if (ids.first == channel || ids.second == channel) return deviceSessionId;
    }
    return -1;
}

}  // namespace kmedia::transport

namespace kmedia::transport {

bool NetDeviceBusiness::sends() const {
    return param_.sessionType == kTalkSession || param_.sessionType == kUploadSession;
}

bool NetDeviceBusiness::sendBufferEmpty() const {
    if (!dataBuffer_) return true;
    return dataBuffer_->locked([](kutil::container::SystemBuffer& b) { return b.readableSize() == 0; });
}

void NetDeviceBusiness::pumpSend() {
    sendStalled_ = false;
    if (state_ != kStreaming || !dataBuffer_ || !send_ || !handler_) return;
    // Multiplexed media belongs to the device session its start opened.
    if (protocol_ != 1 && deviceSessionId_ < 0) return;
    if (protocol_ == kMultitrans && sendChannel_ < 0) return;
    DataPartHeader header;
    header.sessionId = protocol_ == 1 ? -1 : deviceSessionId_;
    header.contentType = param_.contentType.empty() ? "audio/mp2t" : param_.contentType;
    header.encrypted = protocol_ == 3 && !keyExchange_.empty();
    int64_t sent = 0;
    bool failed = false;
    // The output's writer holds the data buffer's lock only, the connection
    // the send ring's: taking them in this order never meets another order.
    dataBuffer_->locked([&](kutil::container::SystemBuffer& source) {
        return send_->locked([&](kutil::container::SystemBuffer&) {
            while (source.readableSize() > 0) {
                if (protocol_ == kMultitrans) {
                    if (source.readableSize() < 4) break;
                    // The multiplexer numbers its frames on a channel of its
                    // own; the device listens on the one it named.
                    if (source.byteAt(0) == '$') {
                        const_cast<char*>(source.dataAt(1))[0] = static_cast<char>(sendChannel_);
                    }
                }
                const auto written = handler_->writeFromBuffer(header, dataBuffer_->buffer);
                if (written.hasError()) {
                    failed = written.error() != datachannel::kNoRoom;
                    break;
                }
                if (written.value() <= 0) break;
                source.consume(written.value());
                sent += written.value();
            }
            // What is left waits for the connection to take bytes out of the
            // ring, which wakes the driving thread (wakeOnSendRoom); the count
            // taken before the lock is let go tells isIdle that it came.
            const auto event = service_.passEvent();
            if (!failed && event && source.readableSize() > 0) {
                sendStalled_ = true;
                sendStalledAt_ = event->signalCount();
            }
            return 0;
        });
    });
    if (failed) {
        kutil::Log::print(kutil::Log::Error, kTag, "business[%p], [sess:%d] media to send refused",
                          static_cast<void*>(this), deviceSessionId_);
        finish(-600724);
        return;
    }
    mediaBytes_ += sent;
    if (sent > 0) noteFirstData();
}

void NetDeviceBusiness::endSending() {
    draining_ = false;
    // A plain HTTP talk ends with its connection.
    if (protocol_ == 1) {
        finish(0);
        return;
    }
    if (cmd_ && deviceSessionId_ >= 0) {
        StreamNotification n;
        n.type = StreamInfoType::StreamFinish;
        n.reason = 0;  // finish
        cmd_->sendNotification(0, n);
    }
    // An upload is complete with its finish: the device closes it.
    beginStop(param_.sessionType != kUploadSession);
}

void NetDeviceBusiness::takeUploadId(const NetDeviceCmdHandler::Json& params) {
    if (param_.uploadId >= 1) return;
    int32_t id = 0;
    const int32_t target = param_.uploadTarget;
    const bool fileId = target == 1 || target == 2 || target == 5;
    // A reply that names no new item has nothing to tell: the listener
    // would take the 0 left in `id` for the item's id.
    if ((fileId || target == 4) && !cmdjson::stringMember(params, fileId ? "id" : "pic_id")) return;
    if (fileId) {
        if (cmd_->parseFileId(params, id) < 0) return;
        param_.uploadId = id;
        kutil::Log::print(kutil::Log::Info, kTag, "on get greeter file id successful fileID = [%d]", id);
        link_->tell([this, id](NetDeviceClient::BusinessListener& l) { l.onGreeterFileId(key(), id); });
    } else if (target == 4) {
        if (cmd_->parsePictureId(params, id) < 0) return;
        param_.uploadId = id;
        kutil::Log::print(kutil::Log::Info, kTag, "on get picture id successful fileID = [%d]", id);
        link_->tell([this, id](NetDeviceClient::BusinessListener& l) { l.onPictureId(key(), id); });
    }
}

void NetDeviceBusiness::noteFirstData() {
    if (gotData_) return;
    gotData_ = true;
    firstDataAtMs_ = service_.nowMs();
    link_->deliver(link_, session_, [](NetDeviceClient::Callback& cb) { cb.onFirstData(); });
    reportConnectStatistics();
}

void NetDeviceBusiness::reportConnectStatistics() {
    // Only a session that got a connection has figures to give.
    if (statisticsTold_ || p2pType_ == 0) return;
    statisticsTold_ = true;
    ConnectStatisticsInfo info;
    const bool relay = p2pType_ == knet::npm::kRelayBit;
    info.preRelayFlag = relay && preRelay_ ? 1 : 0;
    info.talk = param_.sessionType == kTalkSession ? 1 : 0;
    info.connectionType = relay ? 1 : 2;
    if (auto stun = std::dynamic_pointer_cast<knet::p2p::P2PStunLogInfo>(logInfo_)) {
        info.retryCount = stun->requestTimes;
        info.punchTime = stun->punchSuccessMs;
    }
    info.getSessionTime = sessionAtMs_;
    info.firstDataTime = firstDataAtMs_;
    link_->tell([this, &info](NetDeviceClient::BusinessListener& l) { l.onConnectStatistics(key(), info); });
}

void NetDeviceBusiness::reportSessionEnd(int32_t code) {
    if (p2pType_ != knet::npm::kRelayBit && p2pType_ != knet::npm::kStunBit) return;
    SessionP2PInfo info;
    info.kind = p2pType_ == knet::npm::kRelayBit ? 1 : 2;
    info.stopReason = code;
    info.startTime = requestedAtMs_;
    info.endTime = service_.nowMs();
    info.streamStartTime = firstDataAtMs_;
    info.bytesReceived = mediaBytes_;
    info.sessionID = deviceSessionId_ >= 0 ? std::to_string(deviceSessionId_) : std::string();
    link_->tell([this, &info](NetDeviceClient::BusinessListener& l) { l.onP2PInfo(key(), info); });
}

bool NetDeviceBusiness::switchable() const {
    if (protocol_ == 1) return true;
    if (protocol_ != 3 && protocol_ != kMultitrans) return false;
    return !sends() && (isLive(param_.sessionType) || param_.sessionType == 2);
}

void NetDeviceBusiness::beginStandby(const knet::npm::PipeResult& result) {
    if (!switchable() || standby_.handler || !result.recvBuffer || !result.recvBuffer->buffer ||
        !result.recvBuffer->mutex) {
        // The session's own pipe keeps streaming on its relay.
        if (result.pipeId == pipeId_) return;
        service_.pipeManager().stopPipe(result.pipeId, knet::npm::kAllKinds);
        if (result.pipeId == relayPipeId_) relayPipeId_ = -1;
        return;
    }
    kutil::Log::print(kutil::Log::Info, kTag, "business[%p], pipe %d offers a connection of type %d for the switch",
                      static_cast<void*>(this), result.pipeId, static_cast<int>(result.p2pType));
    service_.pipeManager().updateUsing(result.pipeId, true);
    standby_.pipeId = result.pipeId;
    standby_.p2pType = result.p2pType;
    standby_.recv = result.recvBuffer;
    standby_.send = result.sendBuffer;
    standby_.startMs = service_.nowMs();
    standby_.deadlineMs = standby_.startMs + kSwitchWaitMs;
    if (protocol_ != 1) {
        openStandby();
        return;
    }
    auto http = std::make_unique<HttpHandler>(this);
    http->setSessionId(kHttpSessionId);
    http->setHoldForSwitch(true);
    http->setReadBuffer(result.recvBuffer->buffer);
    if (result.sendBuffer) http->setWriteBuffer(result.sendBuffer->buffer);
    standby_.handler = std::move(http);
}

void NetDeviceBusiness::openStandby() {
    if (protocol_ == 3) {
        standby_.handler =
            std::make_unique<MultipartHandler>(param_.detectArgs->streamBoundary, this, param_.sessionType == 1);
    } else {
        standby_.handler = std::make_unique<MultitransHandler>(MultitransHandler::kDefaultUrl, this, param_.sessionType != 1);
    }
    standby_.handler->setReadBuffer(standby_.recv->buffer);
    if (standby_.send) standby_.handler->setWriteBuffer(standby_.send->buffer);
    standby_.cmd = std::make_unique<NetDeviceCmdHandler>(this, [this] { return service_.nowMs(); });
    if (laterInfos_.pipeId == standby_.pipeId) {
        if (!laterInfos_.keyExchange.empty()) standby_.keyExchange = laterInfos_.keyExchange;
        if (protocol_ == 3 && setBoundaryFrom(*standby_.handler, laterInfos_.contentType) < 0) {
            standby_.failed = -600724;
        }
    }
    laterInfos_ = LaterInfos();
    if (!standby_.send) standby_.failed = -600724;
    if (standby_.failed == 0) {
        onStandby([this] {
            if (protocol_ == 3) {
                // As on the first connection, the start goes at once.
                if (standby_.cmd->sendStart(0, resumeParam()).hasError()) standby_.failed = -600724;
                return;
            }
            // The multiplex opens with its handshake; the start follows its acceptance.
            DataPartHeader handshake;
            handshake.handshake = true;
            auto written = standby_.send->locked(
                [&](kutil::container::SystemBuffer&) { return standby_.handler->writeText(handshake, ""); });
            if (written.hasError()) standby_.failed = -600724;
        });
    }
    if (standby_.failed != 0) dropStandby(standby_.failed);
}

SessionParam NetDeviceBusiness::resumeParam() const { return resumedFrom(param_, playTimeMs_); }

SessionParam NetDeviceBusiness::resumedFrom(const SessionParam& param, int64_t playTimeMs) {
    SessionParam p = param;
    if (!p.detectArgs) return p;
    p.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>(*param.detectArgs);
    // A recording goes on from what was shown last; live is live.
    if (param.sessionType == 2 && playTimeMs >= 0) p.detectArgs->startTime = playTimeMs;
    return p;
}

void NetDeviceBusiness::onStandby(const std::function<void()>& f) {
    onStandby_ = true;
    f();
    onStandby_ = false;
}

void NetDeviceBusiness::processStandby() {
    if (service_.nowMs() >= standby_.deadlineMs) {
        dropStandby(kSwitchTimedOut);
        return;
    }
    if (standby_.cmd && standby_.cmd->isReplyOverdue()) {
        dropStandby(mediaerror::kReplyFailed);
        return;
    }
    // Held until it has enough, then it calls onSwitchDataReady.
    auto ring = standby_.recv;
    standbyRunning_ = true;
    onStandby([&] {
        ring->locked([&](kutil::container::SystemBuffer& b) {
            if (!standby_.headChecked && protocol_ != 1) {
                std::string head;
                const int taken = takeResponseHead(b, head);
                if (taken < 0) standby_.failed = -600724;
                if (taken <= 0) return 0;
                standby_.headChecked = true;
                const std::string exchange = headValue(head, "Key-Exchange");
                if (!exchange.empty()) standby_.keyExchange = exchange;
                if (protocol_ == 3 && setBoundaryFrom(*standby_.handler, headValue(head, "Content-Type")) < 0) {
                    standby_.failed = -600724;
                    return 0;
                }
            }
            return standby_.handler->process();
        });
    });
    standbyRunning_ = false;
    if (standby_.handler && standby_.failed != 0) dropStandby(standby_.failed);
}

int NetDeviceBusiness::onStandbyMessage(const CmdRequest& header, const NetDeviceCmdHandler::Json& params) {
    if (header.kind == kCmdNotification) {
        StreamNotification n;
        if (standby_.cmd->parseNotification(params, n) < 0) return 0;
        // The session's notices come from the connection it plays on; the
        // second one only ends.
        if (n.type != StreamInfoType::StreamFinish) return 0;
        const int32_t code = finishReasonResult(n.reason);
        standby_.failed = code != 0 ? code : -600724;
        return 1;
    }
    if (header.kind != kCmdStart) return 0;
    int code = 0;
    int sessionId = -1;
    const int read = standby_.cmd->parseSessionId(params, code, sessionId);
    if (read == NetDeviceCmdHandler::kDeviceError) {
        standby_.failed = mapDeviceErrorCode(code);
        return 1;
    }
    if (read < 0 || (protocol_ == kMultitrans &&
                     !readChannelDescriptions(*standby_.cmd, params, standby_.interleave, standby_.records))) {
        standby_.failed = mediaerror::kReplyFailed;
        return 1;
    }
    standby_.deviceSessionId = sessionId;
    return 0;
}

void NetDeviceBusiness::dropStandby(int32_t code) {
    if (!standby_.handler) return;
    if (standbyRunning_) {
        if (standby_.failed == 0) standby_.failed = code;
        return;
    }
    kutil::Log::print(kutil::Log::Warning, kTag, "business[%p], switch to pipe %d given up: %d",
                      static_cast<void*>(this), standby_.pipeId, code);
    // On the session's own pipe the relay it streams on stays; stopping the
    // direct kind there would take the whole pipe down with it.
    if (standby_.pipeId != pipeId_) {
        service_.pipeManager().updateUsing(standby_.pipeId, false);
        service_.pipeManager().stopPipe(standby_.pipeId, knet::npm::kAllKinds);
    }
    tellSwitch(code, standby_.startMs);
    if (standby_.pipeId == relayPipeId_) relayPipeId_ = -1;
    standby_ = Standby();
}

// Runs inside the standby handler's process(): it goes on as the session's
// handler once this returns.
void NetDeviceBusiness::takeOverStandby() {
    // From here the calls are the session's own.
    onStandby_ = false;
    // What the old connection still holds goes first, so that nothing of
    // the stream is lost between the two.
    if (handler_ && recv_) recv_->locked([&](kutil::container::SystemBuffer&) { return handler_->process(); });
    // The old connection ended the session meanwhile; the second one is
    // dropped once its pass returns.
    if (state_ != kStreaming || !standby_.handler || standby_.failed != 0) return;
    const int32_t oldPipe = pipeId_;
    const bool toRelay = standby_.p2pType == knet::npm::kRelayBit;
    if (oldPipe >= 0) {
        if (oldPipe != standby_.pipeId) service_.pipeManager().updateUsing(oldPipe, false);
        // The old pipe's relay connection (or all of it, when it was a
        // direct one being given up for the relay) goes.
        service_.pipeManager().stopPipe(oldPipe, toRelay ? knet::npm::kAllKinds : knet::npm::kRelayBit);
    }
    if (protocol_ == 1) static_cast<HttpHandler*>(standby_.handler.get())->setHoldForSwitch(false);
    handler_ = std::move(standby_.handler);
    pipeId_ = standby_.pipeId;
    recv_ = standby_.recv;
    send_ = standby_.send;
    p2pType_ = standby_.p2pType;
    broken_ = false;
    brokenCode_ = 0;
    std::string records;
    if (protocol_ != 1) {
        // The device session of the new connection is the session's now.
        cmd_ = std::move(standby_.cmd);
        deviceSessionId_ = standby_.deviceSessionId;
        headChecked_ = standby_.headChecked;
        startSent_ = standby_.startSent;
        keyExchange_ = standby_.keyExchange;
        interleave_ = std::move(standby_.interleave);
        window_ = standby_.window;
        lastAck_ = standby_.lastAck;
        removing_.clear();
        records = std::move(standby_.records);
    }
    const int64_t startMs = standby_.startMs;
    if (standby_.pipeId == relayPipeId_) relayPipeId_ = -1;
    standby_ = Standby();
    kutil::Log::print(kutil::Log::Info, kTag, "relay switch to p2p get enough data, switch success");
    tellSwitch(0, startMs);
    const int32_t type = toRelay ? 1 : 2;
    link_->tell([this, type](NetDeviceClient::BusinessListener& l) { l.onConnectType(key(), type); });
    // The consumers hear of the change in the stream itself.
    StreamInfoRecord notice;
    notice.kind = 16;
    StreamInfoRecord::Entry changed;
    changed.type = 0;
    changed.length = 4;
    changed.value = 0;
    StreamInfoRecord::Entry end;
    end.type = 255;
    end.length = 0;
    notice.entries = {changed, end};
    handler_->sendStreamInfo(protocol_ == 1 ? kHttpSessionId : deviceSessionId_, notice, false);
    // A multiplexed connection's channels are described again, before its first frame.
    pendingRecords_ += records;
    flushRecords();
}

void NetDeviceBusiness::tellSwitch(int32_t code, int64_t startMs) {
    Relay2StunInfo info;
    info.errorCode = code;
    info.startTime = startMs;
    info.endTime = service_.nowMs();
    link_->tell([this, &info](NetDeviceClient::BusinessListener& l) { l.onRelayToStun(key(), info); });
}

void NetDeviceBusiness::switchToRelay() {
    if (state_ != kStreaming || !switchable() || standby_.handler || relayPipeId_ >= 0 || !param_.devParam) return;
    // Only a punched connection has a relay to fall back on: a relay would
    // trade itself for another, a connection on the device's own network
    // has no better way than the one it is on.
    if (p2pType_ != knet::npm::kStunBit) return;
    kutil::Log::print(kutil::Log::Info, kTag, "ConnectType is stun, need to switch");
    auto args = std::make_shared<knet::npm::NetworkStartDetectArgs>(*param_.detectArgs);
    args->streamType = sessionCategory(param_.sessionType);
    auto devParam = std::make_shared<knet::npm::NPMDevParam>(*param_.devParam);
    devParam->tryType = knet::npm::kRelayBit;
    // Once the relay pipe has taken over it is the session's own: its break
    // and its connection information go where the first pipe's go.
    wirePipeReports(*args, &NetDeviceBusiness::onStandbyResult);
    auto requested = service_.pipeManager().requestPipe(args, devParam);
    if (requested.hasError()) return;
    relayPipeId_ = requested.value();
}

void NetDeviceBusiness::onStandbyResult(const knet::npm::PipeResult& result) {
    // A request that got no pipe is answered under no id.
    const bool noPipe = result.pipeId < 0 && result.errorCode != 0;
    if (relayPipeId_ < 0 || (result.pipeId != relayPipeId_ && !noPipe)) return;
    if (result.errorCode != 0 || state_ != kStreaming) {
        // A failed pipe too stays with the manager until it is stopped; a
        // failure without a pipe has nothing to give back.
        if (!noPipe) service_.pipeManager().stopPipe(result.pipeId, knet::npm::kAllKinds);
        relayPipeId_ = -1;
        return;
    }
    beginStandby(result);
}

bool NetDeviceBusiness::receives() const { return param_.sessionType == kReturnAudioSession; }

bool NetDeviceBusiness::isRunningTalkOf(const std::string& deviceId, const std::vector<int32_t>& channels) const {
    return param_.sessionType == kTalkSession && state_ == kStreaming && !stopAsked_ &&
           param_.detectArgs->devId == deviceId && param_.detectArgs->channels == channels;
}

void NetDeviceBusiness::joinTalk() {
    auto talk = service_.findTalk(param_.detectArgs->devId, param_.detectArgs->channels);
    if (!talk || !talk->receiver_.expired()) return;
    talk->receiver_ = weak_from_this();
    talk_ = talk;
    state_ = kStreaming;
    deadlineMs_ = 0;
    // The talk's connection may have brought its first media already.
    if (talk->streamType_ >= 0) tellStreamType(talk->streamType_);
    kutil::Log::print(kutil::Log::Info, kTag, "business[%p], receives the return audio of talk[%p]",
                      static_cast<void*>(this), static_cast<void*>(talk.get()));
}

int32_t NetDeviceBusiness::takeReturnMedia(const uint8_t* data, int32_t length) {
    if (state_ != kStreaming || !dataBuffer_) return length;  // nobody listens any more
    const int32_t taken = writeToData(data, length, false);
    if (taken > 0) {
        mediaBytes_ += taken;
        noteFirstData();
    }
    return taken;
}

}  // namespace kmedia::transport
