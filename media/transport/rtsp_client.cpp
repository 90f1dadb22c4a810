#include "media/transport/rtsp_client.h"

#include <strings.h>

#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "media/codec/media_codec_type.h"
#include "media/transport/rtp_client.h"
#include "media/transport/rtsp_authentication.h"
#include "media/transport/rtsp_error.h"
#include "net/aio/runner_options.h"
#include "net/aio/tcp_client.h"
#include "net/utils/log_redaction.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"
#include "util/string/url_coding.h"
#include "util/threads/semaphore.h"

namespace kmedia::transport {

namespace {

constexpr const char kTag[] = "RTSPClient";
constexpr const char kTransportPrefix[] = "RTP/AVP/TCP;unicast;interleaved=";

void* self(const RTSPClient* c) { return const_cast<RTSPClient*>(c); }

// `value` with `decimals` digits after a '.', whatever the user's locale:
// servers read npt and Scale with a decimal point only.
std::string fixedText(double value, int decimals) {
    char digits[320];  // the widest double in fixed notation, and the decimals
    const auto written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    return written.ec == std::errc() ? std::string(digits, written.ptr) : std::string();
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::char_traits<char>::length(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// "rtsp://user:pass@host:port/path": the URL without "user:pass@", and the
// decoded user and password (empty without user-info).
std::string stripUserInfo(const std::string& url, std::string* user, std::string* password) {
    const size_t scheme = url.find("://");
    const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    size_t authorityEnd = url.find_first_of("/?#", from);
    if (authorityEnd == std::string::npos) authorityEnd = url.size();
    const size_t at = url.rfind('@', authorityEnd);
    if (at == std::string::npos || at < from) return url;
    const std::string info = url.substr(from, at - from);
    const size_t colon = info.find(':');
    *user = kutil::string::urlDecode(info.substr(0, colon));
    *password = colon == std::string::npos ? std::string() : kutil::string::urlDecode(info.substr(colon + 1));
    return url.substr(0, from) + url.substr(at + 1);
}

// Host and port of "rtsp://host[:port][/...]" (IPv6 literals in brackets);
// false when there is no host or the port is not 1..65535.
bool splitHostPort(const std::string& url, std::string* host, int32_t* port) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos || strncasecmp(url.c_str(), "rtsp", 4) != 0) return false;
    const size_t from = scheme + 3;
    size_t end = url.find_first_of("/?#", from);
    if (end == std::string::npos) end = url.size();
    std::string authority = url.substr(from, end - from);
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        *host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            portText = authority.substr(close + 2);
        }
    } else {
        const size_t colon = authority.find(':');
        *host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
    }
    if (host->empty()) return false;
    *port = 554;
    if (!portText.empty()) {
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return false;
        const int p = std::stoi(portText);
        if (p < 1 || p > 65535) return false;
        *port = p;
    }
    return true;
}

// Whether the runner left no received bytes for the driving thread.
bool inboxEmpty(std::mutex& ioMutex, const std::unique_ptr<kutil::container::SystemBuffer>& inbox) {
    std::lock_guard<std::mutex> lock(ioMutex);
    return !inbox || inbox->readableSize() == 0;
}

}  // namespace

const char* RTSPClient::stateName(int32_t state) {
    static const char* const kNames[] = {"Idle",
                                         "ToStart",
                                         "DescribeSending",
                                         "DecribeRecving",
                                         "SetupAudioSending",
                                         "SetupVideoSending",
                                         "SetupAudioRecving",
                                         "SetupVideoRecving",
                                         "PlaySending",
                                         "PlayRecving",
                                         "Playing",
                                         "SeekSending",
                                         "SeekRecving",
                                         "PauseSending",
                                         "PauseRecving",
                                         "Pause",
                                         "ToStop",
                                         "TearDownRecving",
                                         "DataDrain",
                                         "Stopped"};
    return state >= 0 && state <= Stopped ? kNames[state] : "Unkonwn";
}

const char* RTSPClient::actionName(int32_t action) {
    static const char* const kNames[] = {"None", "ToDescribe", "ToStart", "ToSeek", "ToPause", "ToResume", "ToStop"};
    return action >= 0 && action <= ToStopAction ? kNames[action] : "UnKonwn";
}

const char* RTSPClient::methodName(int32_t method) {
    static const char* const kNames[] = {"OPTIONS", "DESCRIBE",      "SETUP",         "PLAY",
                                         "PAUSE",   "GET_PARAMETER", "SET_PARAMETER", "TEARDOWN"};
    return method >= 0 && method <= TEARDOWN ? kNames[method] : "";
}

std::shared_ptr<RTSPClient> RTSPClient::create(const std::string& url) {
    return std::shared_ptr<RTSPClient>(new RTSPClient(url));
}

RTSPClient::RTSPClient(const std::string& url) : sendBuffer_(new char[kSendBufferBytes]) {
    url_ = stripUserInfo(url, &user_, &password_);
}

RTSPClient::~RTSPClient() {
    if (tcpClient_) tcpClient_->close();
}

int64_t RTSPClient::nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RTSPClient::setCredentials(const std::string& user, const std::string& password) {
    user_ = user;
    password_ = password;
}

void RTSPClient::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    wakeEvent_ = event;
    std::lock_guard<std::mutex> lock(ioMutex_);
    ioWakeEvent_ = std::move(event);
    if (inbox_) inbox_->onWrite = ioWakeEvent_;
}

void RTSPClient::start() {
    lastSendTime_ = nowMs();
    action_ = ToStartAction;
}

void RTSPClient::pause() {
    seekNpt_ = -1;
    action_ = ToPause;
}

void RTSPClient::resume() { action_ = ToResume; }

void RTSPClient::seek(int64_t position, float scale) {
    lastSendTime_ = nowMs();
    seekScale_ = scale;
    seekNpt_ = position;
    action_ = ToSeek;
}

void RTSPClient::stop() {
    takeTransportEvents();
    if (state_ == DataDrain) {
        lastError_ = rtsp_error::kEnded;
        setState(Stopped);
        awaitingResponse_ = false;
        return;
    }
    action_ = ToStopAction;
}

void RTSPClient::setState(State s) {
    state_ = s;
    stateChanged_ = true;
}

void RTSPClient::process() {
    takeTransportEvents();
    int32_t r = 0;
    if (action_ != None) r = applyAction();
    if (r == 0) {
        r = stepState();
        if (r == 0) {
            const bool draining = state_ == DataDrain;
            const int32_t consumedBefore = receiveBuffer_ ? receiveBuffer_->readTotal() : 0;
            const int32_t modeBefore = parseMode_;
            r = stepIo();
            // The connection is closed: once the inbox is empty no byte will
            // come to complete what this pass could not read, so the rest can
            // never be parsed. A cut-off packet (1) ends the session itself;
            // a full RTP queue (-5) only waits for its consumer.
            if (draining && state_ == DataDrain && r != 1 && r != -5 && parseMode_ == modeBefore &&
                receiveBuffer_ && receiveBuffer_->readTotal() == consumedBefore && inboxEmpty(ioMutex_, inbox_)) {
                kutil::Log::print(3, kTag, "[%p] connection closed, drop unparsed data:%d", self(this),
                                  receiveBuffer_->readableSize());
                reconnect();
            }
        }
    }
    if ((state_ == Stopped || r == 1) && callback_) callback_->onStopped(lastError_);
}

int32_t RTSPClient::applyAction() {
    kutil::Log::print(1, kTag, "[%p] RTSP state -> %s", self(this), actionName(action_));
    State next = state_;
    bool applies = false;
    switch (action_) {
        case ToDescribe:
            applies = state_ == ToStart;
            next = DescribeSending;
            break;
        case ToStartAction:
            applies = state_ == Idle || state_ == Stopped;
            next = ToStart;
            break;
        case ToSeek:
            if (seekNpt_ == -1) {
                action_ = None;
                return 0;
            }
            // While playing too: the seek goes out as PLAY with Range and Scale.
            applies = state_ == Pause || state_ == Playing;
            next = SeekSending;
            break;
        case ToPause:
            applies = state_ == Playing;
            next = PauseSending;
            break;
        case ToResume:
            applies = state_ == Pause;
            next = SeekSending;
            break;
        case ToStopAction:
            if (state_ == Stopped || state_ == ToStart) {
                lastError_ = rtsp_error::kEnded;
                return 1;
            }
            applies = true;
            next = ToStop;
            break;
        default:
            action_ = None;
            return 0;
    }
    if (!applies) return 0;
    setState(next);
    action_ = None;
    return 0;
}

int32_t RTSPClient::expectResponse(State next) {
    setState(next);
    awaitingResponse_ = true;
    parseMode_ = 1;
    lastSendTime_ = nowMs();
    return 0;
}

int32_t RTSPClient::failRequest() {
    setState(ToStop);
    awaitingResponse_ = false;
    return -2;
}

int32_t RTSPClient::stepState() {
    if (stateChanged_) {
        kutil::Log::print(1, kTag, "[%p] RTSP state: %s", self(this), stateName(state_));
        stateChanged_ = false;
    }
    const int64_t now = nowMs();
    if (awaitingResponse_ && now - lastSendTime_ > responseTimeout_) {
        lastError_ = rtsp_error::kResponseTimeout;
        awaitingResponse_ = false;
        setState(state_ == TearDownRecving ? Stopped : ToStop);
        return -2;
    }
    switch (state_) {
        case ToStart:
            if (connect() != 0) {
                setState(Stopped);
                awaitingResponse_ = false;
                return -2;
            }
            return 0;
        case DescribeSending:
            return sendDescribe() == 0 ? expectResponse(DecribeRecving) : failRequest();
        case SetupAudioSending:
            return sendSetup(true) == 0 ? expectResponse(SetupAudioRecving) : failRequest();
        case SetupVideoSending:
            return sendSetup(false) == 0 ? expectResponse(SetupVideoRecving) : failRequest();
        case PlaySending:
            if (interleaved_ && receiver_)
                receiver_->bind(tcpClient_, videoChannel_, videoChannel_ + 1, audioChannel_, audioChannel_ + 1);
            return sendPlay(0, 0) == 0 ? expectResponse(PlayRecving) : failRequest();
        case SeekSending: {
            const int32_t rc = sendPlay(static_cast<double>(seekNpt_), seekScale_);
            seekNpt_ = -1;
            seekScale_ = 0;
            return rc == 0 ? expectResponse(SeekRecving) : failRequest();
        }
        case PauseSending:
            return sendPause() == 0 ? expectResponse(PauseRecving) : failRequest();
        case ToStop:
            if (sendTeardown() != 0) {
                setState(Stopped);
                awaitingResponse_ = false;
                return -2;
            }
            return expectResponse(TearDownRecving);
        case DataDrain:
            // Bytes still in the inbox belong to the closed connection too.
            if ((!receiveBuffer_ || receiveBuffer_->readableSize() < 4) && inboxEmpty(ioMutex_, inbox_)) reconnect();
            return 0;
        default:
            return 0;
    }
}

int32_t RTSPClient::stepIo() {
    if (!receiveBuffer_ && state_ < DecribeRecving) return -1;
    if (!receiveBuffer_) return -1;
    // Move what the runner received into the parse ring.
    bool resume = false;
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        while (inbox_ && inbox_->readableSize() > 0 && receiveBuffer_->writableSize() > 0) {
            int32_t n = inbox_->contiguousReadable(0);
            const int32_t room = receiveBuffer_->writableSize();
            if (n > room) n = room;
            receiveBuffer_->write(inbox_->dataAt(0), n);
            inbox_->consume(n);
        }
        if (inboxStarved_ && inbox_ && inbox_->writableSize() > 0) {
            inboxStarved_ = false;
            resume = true;
        }
    }
    // Outside ioMutex_: the transport takes the endpoint's mutex, under
    // which it calls into the inbox.
    if (resume && tcpClient_) tcpClient_->resumeReceive();
    if (parseMode_ == 1 || parseMode_ == 2) {
        const int32_t rc = readResponse();
        if (rc >= 0) {
            awaitingResponse_ = false;
            onResponseOk();
        } else if (rc == -3) {
            awaitingResponse_ = false;
            if (lastRequestHadAuth_) {
                kutil::Log::print(4, kTag, "[%p] DESCRIBE: already send auth info, but auth fail", self(this));
                if (lastError_ == 0) lastError_ = rtsp_error::kAuthFailed;
                if (state_ == TearDownRecving) return 1;
                setState(ToStop);
            } else if (state_ == TearDownRecving) {
                return 1;
            } else if (authType_ == 0) {
                // No challenge this client can answer (none, another scheme,
                // one over its bound): asking again would get the same 401
                // for ever.
                kutil::Log::print(4, kTag, "[%p] 401 without a Basic or Digest challenge", self(this));
                if (lastError_ == 0) lastError_ = rtsp_error::kAuthFailed;
                setState(ToStop);
            } else {
                setState(DescribeSending);
            }
        } else if (rc != -1) {
            if (state_ == TearDownRecving) return 1;
            setState(ToStop);
            awaitingResponse_ = false;
        }
        return rc;
    }
    if ((state_ != Playing && state_ != DataDrain) || !interleaved_) return -2;
    // The packets waiting are parsed in one pass, up to the end of a
    // picture that moves the received time: one a pass would run the whole
    // engine loop per packet, and the owner checks the range's end against
    // that time after each pass. A response met on the way (parse mode 1)
    // waits for the next pass, as does a full RTP queue.
    const int64_t utc = lastReceivedUtc();
    int32_t r = readInterleaved();
    for (int32_t next = r; next == 0 && parseMode_ != 1 && parseMode_ != 2 && lastReceivedUtc() == utc;) {
        next = readInterleaved();
        if (next != -1) r = next;
    }
    if (keepAlive_ && nowMs() - lastSendTime_ >= kKeepAliveMs && state_ == Playing) {
        kutil::Log::print(1, kTag, "[%p] keepalive SendOptions", self(this));
        sendOptions();
        lastSendTime_ = nowMs();
        awaitingResponse_ = true;
    }
    return r;
}

void RTSPClient::onResponseOk() {
    switch (state_) {
        case DecribeRecving: {
            lastAuthorization_.clear();
            setUpReceiver();
            if (setsUp(true)) {
                setState(SetupAudioSending);
            } else if (setsUp(false)) {
                setState(SetupVideoSending);
            } else {
                // Nothing this client can play: the response time-out ends
                // the session instead of leaving it waiting for ever.
                awaitingResponse_ = true;
            }
            kmedia::player::MediaInfo info;
            info.videoCodec = videoCodec_;
            audioFormat(&info);
            if (callback_) callback_->onStreamInfo(info);
            break;
        }
        case SetupAudioRecving:
            setState(setsUp(false) ? SetupVideoSending : PlaySending);
            break;
        case SetupVideoRecving:
            setState(PlaySending);
            break;
        case PlayRecving:
            setState(Playing);
            startPlaying();
            break;
        case SeekRecving:
            setState(Playing);
            break;
        case PauseRecving:
            setState(seekNpt_ >= 1 ? SeekSending : Pause);
            break;
        case TearDownRecving:
            // An answered TEARDOWN is an ordinary end unless an error led to it.
            if (lastError_ == 0) lastError_ = rtsp_error::kEnded;
            setState(Stopped);
            break;
        case DataDrain:
            // A server that ends a short stream at once may close before the
            // answer to PLAY has been read here: the pictures behind it, in
            // the same last bytes, play before the reconnect.
            if (closedIn_ == PlayRecving) startPlaying();
            closedIn_ = DataDrain;
            break;
        default:
            break;
    }
}

void RTSPClient::startPlaying() {
    if (receiver_) receiver_->setBaseTimestamps(0, 0);
    reconnects_ = 0;
    if (callback_) callback_->onPlaying();
}

void RTSPClient::setUpReceiver() {
    const SessionDescription& d = sessionDescription_;
    if (startsWithNoCase(d.video.encodingName, "H264")) videoCodec_ = kCodecH264;
    else if (startsWithNoCase(d.video.encodingName, "H265")) videoCodec_ = kCodecH265;
    if (startsWithNoCase(d.audio.encodingName, "mpeg4-generic")) audioCodec_ = kCodecAac;
    else if (startsWithNoCase(d.audio.encodingName, "PCMA")) audioCodec_ = kCodecG711A;
    else if (startsWithNoCase(d.audio.encodingName, "PCMU")) audioCodec_ = kCodecG711U;
    else if (startsWithNoCase(d.audio.encodingName, "G726-32")) audioCodec_ = kCodecG726;
    if (!receiver_) receiver_ = RTPClient::create(audioCodec_ != -1, videoCodec_ != -1, interleaved_);
    receiver_->setSessionDescription(videoCodec_, audioCodec_, d);
    int32_t next = 0;
    if (audioCodec_ != -1 && interleaved_) {
        audioChannel_ = 0;
        request_.audioTransport = std::string(kTransportPrefix) + "0-1";
        next = 2;
    }
    if (videoCodec_ != -1) {
        videoChannel_ = next;
        if (interleaved_)
            request_.videoTransport =
                std::string(kTransportPrefix) + std::to_string(next) + "-" + std::to_string(next + 1);
    }
}

bool RTSPClient::setsUp(bool audio) const {
    // A medium without a control line has no URI to set up.
    const MediaEntry& m = audio ? sessionDescription_.audio : sessionDescription_.video;
    return (audio ? audioChannel_ : videoChannel_) >= 0 && m.trackId >= 0;
}

std::string RTSPClient::basicAuthorization(const std::string& user, const std::string& password) {
    return kmedia::transport::basicAuthorization(user, password);
}

bool RTSPClient::digestAuthorization(const std::string& method, const std::string& challengeLine,
                                     const std::string& user, const std::string& password, const std::string& uri,
                                     std::string* value) {
    return kmedia::transport::digestAuthorization(method, challengeLine, user, password, uri, value);
}

int32_t RTSPClient::buildRequest(Method method, const std::string& uri, double npt, float scale) {
    std::string value;
    if (authType_ == 2) {
        if (!digestAuthorization(methodName(method), wwwAuthenticate_, user_, password_, url_, &value)) {
            lastError_ = rtsp_error::kAuthFailed;
            return -2;
        }
    } else if (authType_ == 1) {
        value = basicAuthorization(user_, password_);
    }
    int32_t used = 0;
    bool fits = true;
    auto put = [&](const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!fits) return;
        va_list args;
        va_start(args, format);
        const int n = vsnprintf(sendBuffer_.get() + used, static_cast<size_t>(kSendBufferBytes - used), format, args);
        va_end(args);
        if (n < 0 || n >= kSendBufferBytes - used) fits = false;
        else used += n;
    };
    put("%s %s RTSP/1.0\r\n", methodName(method), uri.c_str());
    put("CSeq: %u\r\n", cseq_);
    if (npt > 0) put("Range: npt=%s-\r\n", fixedText(npt, 3).c_str());
    if (method == PLAY && scale != 0) put("Scale: %s\r\n", fixedText(scale, 2).c_str());
    if (authType_ == 1) put("Authorization: Basic %s\r\n", value.c_str());
    if (authType_ == 2) put("Authorization: Digest %s\r\n", value.c_str());
    lastRequestHadAuth_ = authType_ != 0;
    if (authType_ != 0) lastAuthorization_ = value;
    if (!request_.session.empty()) put("Session: %s\r\n", request_.session.c_str());
    if (!request_.transport.empty()) put("Transport: %s\r\n", request_.transport.c_str());
    if (!request_.extraHeader.empty()) put("%s\r\n", request_.extraHeader.c_str());
    if (request_.contentLength > 0) put("Content-Length: %d\r\n", request_.contentLength);
    if (!request_.contentType.empty()) put("Content-Type: %s\r\n", request_.contentType.c_str());
    if (!request_.userAgent.empty()) put("User-Agent: %s\r\n", request_.userAgent.c_str());
    put("\r\n");
    if (request_.contentLength > 0 && !request_.body.empty()) put("%s", request_.body.c_str());
    cseq_ += 1;
    if (!fits) {
        // A request that does not fit is refused whole, never sent cut short.
        kutil::Log::print(4, kTag, "[%p] %s request longer than %d bytes", self(this), methodName(method),
                          kSendBufferBytes - 1);
        sendLength_ = 0;
        lastError_ = rtsp_error::kRequestTooLong;
        return -2;
    }
    sendLength_ = used;
    return 0;
}

int32_t RTSPClient::sendBuffered() {
    if (!tcpClient_) {
        lastError_ = rtsp_error::kNotConnected;
        return -2;
    }
    const knet::aio::CountResult r = tcpClient_->send(sendBuffer_.get(), sendLength_);
    if (r.failed()) {
        lastError_ = r.code();
        return -4;
    }
    return 0;
}

int32_t RTSPClient::sendOptions() {
    const int32_t rc = buildRequest(OPTIONS, url_, 0, 0);
    return rc == 0 ? sendBuffered() : rc;
}

int32_t RTSPClient::sendDescribe() {
    const int32_t rc = buildRequest(DESCRIBE, url_, 0, 0);
    return rc == 0 ? sendBuffered() : rc;
}

int32_t RTSPClient::sendSetup(bool audio) {
    const MediaEntry& m = audio ? sessionDescription_.audio : sessionDescription_.video;
    const std::string uri = contentBase_ + sessionDescription_.controlPrefix + std::to_string(m.trackId);
    request_.transport = audio ? request_.audioTransport : request_.videoTransport;
    const int32_t rc = buildRequest(SETUP, uri, 0, 0);
    request_.transport.clear();
    return rc == 0 ? sendBuffered() : rc;
}

int32_t RTSPClient::sendPlay(double npt, float scale) {
    const int32_t rc = buildRequest(PLAY, contentBase_, npt, scale);
    return rc == 0 ? sendBuffered() : rc;
}

int32_t RTSPClient::sendPause() {
    const int32_t rc = buildRequest(PAUSE, contentBase_, 0, 0);
    return rc == 0 ? sendBuffered() : rc;
}

int32_t RTSPClient::sendTeardown() {
    const int32_t rc = buildRequest(TEARDOWN, contentBase_.empty() ? url_ : contentBase_, 0, 0);
    return rc == 0 ? sendBuffered() : rc;
}

int32_t RTSPClient::connect() {
    if (tcpClient_) return 0;
    if (!splitHostPort(url_, &host_, &port_)) {
        lastError_ = rtsp_error::kBadUrl;
        return -2;
    }
    if (receiveBuffer_) {
        receiveBuffer_->reset();
    } else {
        receiveBuffer_ = kutil::container::SystemBuffer::create();
        receiveBuffer_->allocate(kReceiveBufferBytes);
    }
    parseMode_ = 0;
    pendingStatusResult_ = 0;
    const int32_t generation = ++generation_;
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        if (!inbox_) {
            inbox_ = kutil::container::SystemBuffer::create();
            inbox_->allocate(kInboxBytes);
        }
        inbox_->reset();
        inbox_->onWrite = ioWakeEvent_;
        inboxStarved_ = false;
        connectedEvent_ = false;
        errorEvent_ = 0;
        eventGeneration_ = generation;
    }
    tcpClient_ = knet::aio::TCPClient::create(knet::aio::RunnerOptions{"stream", 200});
    std::weak_ptr<RTSPClient> weak = weak_from_this();
    knet::aio::ClientCallbacks callbacks;
    callbacks.onConnected = [weak]() {
        if (auto c = weak.lock()) c->onConnected();
    };
    callbacks.onError = [weak](int code) {
        if (auto c = weak.lock()) c->onTransportError(code);
    };
    callbacks.onReceive = [weak](const char* data, int length) -> int {
        auto c = weak.lock();
        return c ? c->onReceive(data, length) : length;
    };
    callbacks.receiveRoom = [weak]() -> int {
        auto c = weak.lock();
        return c ? c->inboxRoom() : -1;
    };
    tcpClient_->setCallbacks(callbacks);
    tcpClient_->setReadTimeout(kTransportTimeoutMs);
    tcpClient_->setRemainDataTimeout(kTransportTimeoutMs);
    if (auto e = tcpClient_->init(host_, port_)) {
        lastError_ = *e;
        return -4;
    }
    return 0;
}

int RTSPClient::inboxRoom() {
    std::lock_guard<std::mutex> lock(ioMutex_);
    // Without an inbox every byte is dropped as taken, as onReceive does.
    if (!inbox_) return -1;
    const int room = inbox_->writableSize();
    // The transport waits for a resume once this runs out; stepIo gives it.
    if (room == 0) inboxStarved_ = true;
    return room;
}

int RTSPClient::onReceive(const char* data, int length) {
    std::shared_ptr<kutil::threads::Semaphore> wake;
    int taken = 0;
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        if (!inbox_) return length;
        const int room = inbox_->writableSize();
        taken = length < room ? length : room;
        if (taken > 0) {
            inbox_->onWrite = nullptr;  // signalled below, outside the lock
            inbox_->write(data, taken);
            inbox_->onWrite = ioWakeEvent_;
            receivedTotal_ += taken;
        }
        wake = ioWakeEvent_;
    }
    if (wake && taken > 0) wake->notifyAll();
    return taken;
}

void RTSPClient::onConnected() {
    std::shared_ptr<kutil::threads::Semaphore> wake;
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        connectedEvent_ = true;
        wake = ioWakeEvent_;
    }
    if (wake) wake->notifyAll();
}

void RTSPClient::onTransportError(int code) {
    std::shared_ptr<kutil::threads::Semaphore> wake;
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        if (errorEvent_ == 0) errorEvent_ = code;
        wake = ioWakeEvent_;
    }
    if (wake) wake->notifyAll();
}

void RTSPClient::takeTransportEvents() {
    bool connected = false;
    int32_t error = 0;
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        if (eventGeneration_ != generation_) return;
        connected = connectedEvent_;
        error = errorEvent_;
        connectedEvent_ = false;
        errorEvent_ = 0;
    }
    if (connected) {
        kutil::Log::print(1, kTag, "[%p] connect init", self(this));
        if (state_ == ToStart) action_ = ToDescribe;
    }
    if (error != 0) {
        kutil::Log::print(4, kTag, "[%p] connect error:%d", self(this), error);
        if (state_ == DataDrain || state_ == Stopped) return;
        lastError_ = error;
        if (error == -600111) {
            if (state_ == TearDownRecving) {
                lastError_ = rtsp_error::kEnded;
                setState(Stopped);
                awaitingResponse_ = false;
            } else {
                closedIn_ = state_;
                setState(DataDrain);
                action_ = None;
            }
        } else {
            setState(Stopped);
            awaitingResponse_ = false;
        }
    }
}

void RTSPClient::reconnect() {
    // What is left of the closed connection can never be completed; kept,
    // it would also hold a stopped client busy.
    if (receiveBuffer_) receiveBuffer_->consume(receiveBuffer_->readableSize());
    if (reconnects_ < kMaxReconnects) {
        setState(Idle);
        authType_ = 0;
        wwwAuthenticate_.clear();
        lastRequestHadAuth_ = false;
        request_ = Request();
        cseq_ = 0;
        lastError_ = 0;
        if (tcpClient_) tcpClient_->close();
        tcpClient_.reset();
        ++generation_;  // late events of the old connection are ignored
        reconnects_ += 1;
        lastSendTime_ = nowMs();
        action_ = ToStartAction;
        // The transports are made again by the next DESCRIBE.
        return;
    }
    lastError_ = -600111;
    setState(Stopped);
    awaitingResponse_ = false;
}

int64_t RTSPClient::nextWakeTime() {
    const int64_t now = nowMs();
    int64_t t = -1;
    if (awaitingResponse_) {
        t = lastSendTime_ + responseTimeout_ - now;
        if (t < 0) t = 0;
    }
    if (!interleaved_ || keepAlive_) {
        int64_t k = lastSendTime_ + kKeepAliveMs - now;
        if (k < 0) k = 0;
        if (t < 0 || k < t) t = k;
    }
    return t;
}

bool RTSPClient::isIdle() {
    if (stateChanged_ || action_ != None || state_ == DataDrain) return false;
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        if (eventGeneration_ == generation_ && (connectedEvent_ || errorEvent_ != 0)) return false;
        if (interleaved_ && inbox_ && inbox_->readableSize() > 0) return false;
    }
    if (interleaved_ && receiveBuffer_ && receiveBuffer_->readableSize() > 0) return false;
    return true;
}

int64_t RTSPClient::bytesReceived() const {
    if (!interleaved_) return 0;
    std::lock_guard<std::mutex> lock(ioMutex_);
    return receivedTotal_;
}

void RTSPClient::audioFormat(kmedia::player::MediaInfo* out) const {
    if (!out) return;
    out->audioCodec = audioCodec_;
    out->sampleRate = receiver_ ? receiver_->audioClockRate() : 8000;
    out->channels = 1;
    out->bitsPerSample = 16;
}

int64_t RTSPClient::lastReceivedUtc() const { return receiver_ ? receiver_->lastReceivedUtc() : -1; }

bool RTSPClient::endPending() const {
    std::lock_guard<std::mutex> lock(ioMutex_);
    return eventGeneration_ == generation_ && errorEvent_ != 0;
}

bool RTSPClient::sourcesLeft() const { return receiver_ && receiver_->allSourcesLeft(); }

void RTSPClient::setEsQueues(std::shared_ptr<kutil::container::ESBufferQueue> video,
                             std::shared_ptr<kutil::container::ESBufferQueue> audio) {
    if (receiver_) receiver_->setEsQueues(std::move(video), std::move(audio));
}

void RTSPClient::seekReceiver(int64_t utcMs) {
    if (receiver_) receiver_->seek(utcMs);
}

}  // namespace kmedia::transport
