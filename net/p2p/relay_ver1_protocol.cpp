#include "net/p2p/relay_ver1_protocol.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "net/aio/http_request_writer.h"
#include "net/aio/websocket_client.h"
#include "net/gateway/bounded_json.h"
#include "net/p2p/local_ver1_protocol.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/p2p_http_client.h"
#include "net/p2p/stream_request.h"
#include "net/utils/url.h"
#include "util/log/log.h"
#include "util/string/url_coding.h"

namespace knet::p2p {

namespace {

constexpr const char* kTag = "p2p";

int32_t statusOf(int64_t status) { return static_cast<int32_t>(static_cast<uint64_t>(status) & 0xFFFFFFFFu); }

int32_t statusOf(const std::shared_ptr<gateway::HTTPResponse>& response) { return statusOf(response->status); }

// Writes what fits of `data` into the buffer; the count written.
size_t writeWhatFits(const std::shared_ptr<LockedBuffer>& buffer, const char* data, size_t length) {
    return buffer->locked([&](kutil::container::SystemBuffer& b) {
        const int32_t room = b.writableSize();
        const size_t take = room > 0 ? std::min(length, static_cast<size_t>(room)) : 0;
        if (take > 0 && b.write(data, static_cast<int32_t>(take)) != nullptr) return size_t{0};
        return take;
    });
}

// A relay host from a redirect: a bare host[:port] that the next connection
// reaches as named (its address reader takes the text whole, and a port is
// 1 to 65535), nothing that could carry a path, a user part or a second
// request.
bool isPlainHost(const std::string& address) {
    if (address.empty() || !isSafeRequestValue(address)) return false;
    for (const char c : address) {
        if (c == '/' || c == '@' || c == '\\' || c == '%') return false;
    }
    std::string host;
    int port = -1;
    utils::splitHostPort(address, 443, &host, &port);
    const bool withPort = address.find(':') != std::string::npos;
    if (host.empty() || (withPort && (port < 1 || port > 65535))) return false;
    return (withPort ? host + ":" + std::to_string(port) : host) == address;
}

}  // namespace

RelayVer1Protocol::RelayVer1Protocol() = default;

RelayVer1Protocol::~RelayVer1Protocol() {
    // Their callbacks hold this protocol weakly; ending the connections is all that is left.
    if (streamClient) streamClient->disconnect();
    if (controlClient) controlClient->disconnect();
}

SendResult RelayVer1Protocol::send(const char* data, int32_t length) {
    if (!streamClient) return {0, error::kUnavailable};
    if (auto e = streamClient->sendRaw(data, length)) return {0, *e};
    return {length, 0};
}

void RelayVer1Protocol::setTimeout(int64_t ms) {
    if (!streamClient) return;
    streamClient->setReadTimeout(ms);
    streamClient->setSendTimeout(ms);
}

void RelayVer1Protocol::fillAdditionalInfos(P2PAdditionalInfos& infos) {
    if (streamClient) infos.headers = streamClient->getResponse();
}

void RelayVer1Protocol::setRecvBuffer(std::shared_ptr<LockedBuffer> buffer) {
    recvBuffer = std::move(buffer);
    if (!recvBuffer) {
        std::lock_guard<std::mutex> lock(heldMutex_);
        bytesTarget_.reset();
        attachPending_ = false;
        heldPending_ = false;
        return;
    }
    // Under the transport's mutex no read can slip in between the held
    // bytes and the first one read straight into the buffer.
    std::unique_lock<std::recursive_mutex> transportLock = lockStreamTransport();
    std::lock_guard<std::mutex> lock(heldMutex_);
    bytesTarget_ = recvBuffer;
    attachPending_ = streamClient && streamIntoBodyBuffer();
    // The buffer takes the transport's mutex now, while nobody reads it yet;
    // only handing it to the client waits for the held bytes to go in.
    if (attachPending_) shareTransportMutex(streamClient, *recvBuffer);
    moveHeld();
}

std::unique_lock<std::recursive_mutex> RelayVer1Protocol::lockStreamTransport() {
    if (streamClient && streamIntoBodyBuffer()) {
        if (const auto& transport = streamClient->transport()) {
            return std::unique_lock<std::recursive_mutex>(transport->mutex());
        }
    }
    return {};
}

void RelayVer1Protocol::moveHeld() {
    if (!bytesTarget_) return;
    if (!heldBytes_.empty()) {
        const size_t written = writeWhatFits(bytesTarget_, heldBytes_.data(), heldBytes_.size());
        heldBytes_.erase(0, written);
    }
    // Reads go straight into the buffer only once nothing held is ahead of them.
    if (attachPending_ && heldBytes_.empty() && streamClient) {
        attachRecvBuffer(streamClient, bytesTarget_);
        attachPending_ = false;
    }
    heldPending_ = !heldBytes_.empty() || attachPending_;
}

void RelayVer1Protocol::onStreamBytes(const char* data, int length) {
    std::lock_guard<std::mutex> lock(heldMutex_);
    if (bytesTarget_) {
        // Bytes held for want of room go first, then as much of these as fits.
        if (!heldBytes_.empty()) {
            const size_t written = writeWhatFits(bytesTarget_, heldBytes_.data(), heldBytes_.size());
            heldBytes_.erase(0, written);
        }
        if (heldBytes_.empty()) {
            const size_t written = writeWhatFits(bytesTarget_, data, static_cast<size_t>(length));
            data += written;
            length -= static_cast<int>(written);
        }
    }
    if (length > 0) {
        // A reader that stops taking the stream must not make this grow without end.
        if (heldBytes_.size() + static_cast<size_t>(length) > kMaxHeldBytes) {
            kutil::Log::print(kutil::Log::Warning, kTag, "relay stream bytes (%d) do not fit, dropped\n", length);
        } else {
            heldBytes_.append(data, static_cast<size_t>(length));
        }
    }
    const bool wasPending = heldPending_;
    heldPending_ = bytesTarget_ && (!heldBytes_.empty() || attachPending_);
    // A connected protocol waits for messages only: the first bytes held
    // wake it, so that its passes offer them again as the reader makes room.
    if (heldPending_ && !wasPending) postMessage(kutil::container::CallbackMessage::create());
}

kutil::ErrorHolder RelayVer1Protocol::connectedStep() {
    // The clients' reports wait in the queue until a step runs them; a
    // stream client's error ends the connection.
    stepBegin(kWait);
    if (heldPending_) {
        std::unique_lock<std::recursive_mutex> transportLock = lockStreamTransport();
        std::lock_guard<std::mutex> lock(heldMutex_);
        moveHeld();
    }
    if (stage == kError) return kutil::makeError(errorCode != 0 ? errorCode : error::kUnavailable);
    changeStage(kWait);
    return nullptr;
}

int64_t RelayVer1Protocol::nextTimeout() {
    const int64_t t = RelayProtocol::nextTimeout();
    // Held bytes go into the buffer as its reader makes room.
    return heldPending_ && t > kHeldRetryMs ? kHeldRetryMs : t;
}

void RelayVer1Protocol::attachClientCallbacks(const std::shared_ptr<aio::HTTPClient>& client, bool watchConnect,
                                              bool rawFlag) {
    if (!client) return;
    std::weak_ptr<RelayVer1Protocol> self = std::static_pointer_cast<RelayVer1Protocol>(shared_from_this());
    std::weak_ptr<aio::HTTPClient> weakClient = client;
    aio::HTTPClientCallbacks callbacks;
    callbacks.onError = [self, weakClient](int code) {
        auto p = self.lock();
        auto c = weakClient.lock();
        if (p && c) p->onClientError(c, code);
    };
    // Callbacks of one client never overlap, so these need no lock.
    auto reported = std::make_shared<uint64_t>(UINT64_MAX);
    auto headSeen = std::make_shared<bool>(false);
    callbacks.onData = [self, weakClient, reported, headSeen](const char* data, int length) {
        if (!data) return;  // bytes committed to the body buffer
        auto p = self.lock();
        auto c = weakClient.lock();
        if (!p || !c) return;
        bool head = true;
        if (auto ws = std::dynamic_pointer_cast<aio::WebSocketClient>(c)) {
            // The handshake may count as done when its head comes.
            head = !*headSeen || !ws->handshakeDone();
            *headSeen = true;
        } else if (auto p2p = std::dynamic_pointer_cast<P2PHTTPClient>(c)) {
            head = p2p->exchangeCount() != *reported;
            *reported = p2p->exchangeCount();
        }
        if (head) {
            p->onClientData(c, data, length);
        } else if (length > 0 && statusOf(c->getStatusCode()) == p->streamStartStatus()) {
            p->onStreamBytes(data, length);
        }
    };
    if (watchConnect) {
        callbacks.onConnected = [self, weakClient] {
            auto p = self.lock();
            auto c = weakClient.lock();
            if (p && c) p->onClientConnected(c);
        };
    }
    client->setCallbacks(callbacks, rawFlag);
}

bool RelayVer1Protocol::hasConnection() {
    if (params && params->preRelay) return streamClient != nullptr;
    return controlClient != nullptr;
}

void RelayVer1Protocol::onConnected(const std::shared_ptr<RelayProtocolMsg>& msg) {
    if (params && params->preRelay && msg && msg->client == streamClient) changeStage(kFinish);
}

void RelayVer1Protocol::leavePreRelay(bool take) {
    if (take && isPreRelay()) {
        changeStage(kPreRelayConnect);
        newStreamClient = false;
    }
    RelayProtocol::leavePreRelay(take);
}

bool RelayVer1Protocol::relayValuesSafe() const {
    auto v = ver1Var();
    return params && v && !params->deviceId.empty() && isSafeRequestValue(params->deviceId) &&
           isSafeRequestValue(v->requestId);
}

kutil::ErrorHolder RelayVer1Protocol::notifyPeerStep() {
    if (params && params->useBusinessCloud) {
        // No device answer resets the empty-answer count here; without this a
        // restart would be followed by restarts at once, not paced retries.
        if (auto v = ver1Var()) v->retryCount = 0;
        return nullptr;
    }
    auto begun = stepBegin(kRequestRelay);
    if (kutil::errorCode(begun) != error::kInProgress) return begun;
    if (stage != kRequestRelay && stage != kIsRelayReady) return begun;
    // The pre-relay life-time exchange has no known wire form: such an
    // attempt ends here rather than wait for a reply that cannot come.
    const bool refused = !relayValuesSafe() || (params && params->preRelay);
    auto body = refused ? nullptr : (stage == kRequestRelay ? buildRequestRelayBody() : buildRelayReadyBody());
    if (!body || body->empty()) {
        errorCode = error::kBadBody;
        changeStage(kError);
        return kutil::makeError(errorCode);
    }
    sendDeviceRequest(std::move(body));
    return kutil::makeError(error::kInProgress);
}

kutil::ErrorHolder RelayVer1Protocol::preRelayStep() {
    errorCode = error::kBadBody;
    changeStage(kError);
    return kutil::makeError(errorCode);
}

kutil::ErrorHolder RelayVer1Protocol::connectStep() {
    auto begun = stepBegin(kStream);
    if (kutil::errorCode(begun) != error::kInProgress) return begun;
    if (stage == kStream) return startStream();
    return begun;
}

kutil::ErrorHolder RelayVer1Protocol::stopStep() {
    dropStreamClient();
    if (controlClient) controlClient->disconnect();
    controlClient.reset();
    return nullptr;
}

void RelayVer1Protocol::dropStreamClient() {
    if (streamClient) streamClient->disconnect();
    streamClient.reset();
}

void RelayVer1Protocol::createStreamClient() {
    auto client = P2PHTTPClient::create(aio::HTTPClient::kTransportSSL, streamRunnerOptions());
    if (!client) {
        streamClient.reset();
        return;
    }
    client->setReadTimeout(-1);
    streamClient = client;
}

kutil::ErrorHolder RelayVer1Protocol::startStream() {
    {
        // Bytes of an earlier answer are not this stream's.
        std::lock_guard<std::mutex> lock(heldMutex_);
        heldBytes_.clear();
        attachPending_ = false;
        heldPending_ = false;
    }
    if (newStreamClient) dropStreamClient();
    if (streamClient) {
        streamClient->close();
        attachClientCallbacks(streamClient, false, false);
    } else {
        createStreamClient();
        if (!streamClient) {
            errorCode = error::kUnavailable;
            changeStage(kError);
            return kutil::makeError(errorCode);
        }
        if (recvBuffer && streamIntoBodyBuffer()) attachRecvBuffer(streamClient, recvBuffer);
        streamClient->setTimeout(params ? params->llConnectTimeout : 0);
        if (auto e = connectRelayClient(streamClient, isPreRelay())) {
            kutil::Log::print(kutil::Log::Debug, kTag, "init stream client faied: %d, retry\n", *e);
            streamClient.reset();
            startWait(kStream, kRetryMs, true);
            return kutil::makeError(error::kInProgress);
        }
    }
    newStreamClient = true;
    if (isPreRelay()) {
        changeStage(kWait);
        return kutil::makeError(error::kInProgress);
    }
    // The relay's answer is judged here, redirects included.
    streamClient->setHeadToData(true);
    streamClient->setNoRedirect(true);
    setTimeout(params ? params->llRecvTimeout : -1);
    if (auto e = sendStreamHeader()) {
        kutil::Log::print(kutil::Log::Debug, kTag, "send stream header error: %d, retry\n", *e);
        startWait(kStream, kRetryMs, true);
        return kutil::makeError(error::kInProgress);
    }
    changeStage(kWait);
    return kutil::makeError(error::kInProgress);
}

void RelayVer1Protocol::restartRelay() {
    dropStreamClient();
    if (auto v = ver1Var()) v->redirectCount = 0;
    errorCode = error::kPhaseDone;
    changeStage(kError);
}

void RelayVer1Protocol::onStreamResponse(const std::shared_ptr<gateway::HTTPResponse>& response) {
    auto v = ver1Var();
    const int32_t status = statusOf(response);
    if (status == streamStartStatus()) {
        if (params) params->preRelay = false;
        v->streamClientId = response->getHeader("X-Client-Id");
        kutil::Log::print(kutil::Log::Debug, kTag, "Ahaaa, got relay stream, %s\n", name().c_str());
        changeStage(kFinish);
        return;
    }
    switch (status) {
    case 204:
    case 404:
    case 504:
        ++v->retryCount;
        if (v->retryCount < kMaxRetries) {
            kutil::Log::print(kutil::Log::Debug, kTag, "%d got(%d), ready to reconnect\n", v->retryCount,
                              status);
            dropStreamClient();
            startWait(kStream, kReconnectMs, true);
        } else {
            kutil::Log::print(kutil::Log::Debug, kTag, "%d got(%d max), restart relay progress\n",
                              v->retryCount, status);
            restartRelay();
        }
        return;
    case 301: {
        dropStreamClient();
        const std::string domain = response->getHeader("X-Domain");
        const std::string cookie = response->getHeader("X-Redirect-Cookie");
        ++v->redirectCount;
        // A relay that keeps redirecting would hold the attempt forever; a
        // cookie the request writer refuses would make it retry in vain.
        if (v->redirectCount > kMaxRedirects || !isPlainHost(domain) ||
            !aio::HTTPRequestWriter::isHeaderValue(cookie)) {
            kutil::Log::print(kutil::Log::Warning, kTag, "got 301 %d times, refused\n", v->redirectCount);
            if (firstHttpStatus == 0) firstHttpStatus = status;
            errorCode = error::kHttpStatus;
            changeStage(kError);
            return;
        }
        v->cookie = cookie;
        v->relayHost = domain;
        kutil::Log::print(kutil::Log::Debug, kTag, "got 301 %d times, redirect to %s to restart\n",
                          v->redirectCount, domain.c_str());
        changeStage(kStream);
        return;
    }
    case 410:
        kutil::Log::print(kutil::Log::Debug, kTag, "got 410, restart relay progress\n");
        firstHttpStatus = 410;
        restartRelay();
        return;
    default:
        dropStreamClient();
        if (firstHttpStatus == 0) firstHttpStatus = status;
        errorCode = error::kHttpStatus;
        changeStage(kError);
        return;
    }
}

kutil::ErrorHolder RelayVer1Protocol::checkResponse(const std::shared_ptr<gateway::HTTPResponse>& response,
                                                    const std::shared_ptr<P2PProtocolHttpMsg>& msg) {
    switch (stage) {
    case kRequestRelay:
    case kIsRelayReady: {
        cancelWait();
        const int32_t status = statusOf(response);
        if (status == 200) return nullptr;
        kutil::Log::print(kutil::Log::Error, kTag, "got %d when request relay\n", status);
        return kutil::makeError(error::kHttpStatus);
    }
    case kStream: {
        if (ignoreStale(msg)) return kutil::makeError(error::kFinished);
        onStreamResponse(response);
        return kutil::makeError(error::kFinished);
    }
    default: return kutil::makeError(error::kFinished);
    }
}

bool RelayVer1Protocol::ignoreStale(const std::shared_ptr<P2PProtocolHttpMsg>& msg) {
    auto relayMsg = std::dynamic_pointer_cast<RelayProtocolMsg>(msg);
    if (!relayMsg || !relayMsg->client) return false;
    if (relayMsg->client == streamClient || relayMsg->client == controlClient) return false;
    // The message handling took the stage out of its wait; a wait still
    // pending is put back.
    if (waitTarget > kWait) stage = kWait;
    return true;
}

kutil::ErrorHolder RelayVer1Protocol::onErrorMessage(const std::shared_ptr<P2PProtocolHttpMsg>& msg) {
    auto relayMsg = std::dynamic_pointer_cast<RelayProtocolMsg>(msg);
    if (relayMsg && controlClient && relayMsg->client == controlClient) {
        // The relay may end the control connection between commands; the
        // stream goes on and the next command opens it again.
        kutil::Log::print(kutil::Log::Debug, kTag, "relay control connection ended: %d\n", msg->error.code);
        controlClient->disconnect();
        controlClient.reset();
        return nullptr;
    }
    if (ignoreStale(msg)) return nullptr;
    return RelayProtocol::onErrorMessage(msg);
}

void RelayVer1Protocol::handleReply(const std::shared_ptr<P2PProtocolHttpMsg>& msg) {
    auto v = ver1Var();
    if (stage == kRequestRelay) {
        const int32_t code = kutil::errorCode(parseRequestRelayReply(msg->body));
        if (code == 0 || code == error::kRelayPrepared) {
            v->retryCount = 0;
            changeStage(v->isPrepared ? static_cast<int32_t>(kFinish) : static_cast<int32_t>(kIsRelayReady));
        } else if (code == error::kPrivacyAuth && params && !params->privacyAuth) {
            params->privacyAuth = true;
            changeStage(kRequestRelay);
        } else {
            errorCode = code;
            changeStage(kError);
        }
    } else if (stage == kIsRelayReady) {
        const int32_t code = kutil::errorCode(parseRelayReadyReply(msg->body));
        if (code != 0 && code != error::kRelayPrepared) {
            errorCode = code;
            changeStage(kError);
        } else if (v->isPrepared) {
            changeStage(kFinish);
        } else {
            startWait(kIsRelayReady, kReadyPollMs, true);
        }
    }
}

std::string RelayVer1Protocol::stageName(int32_t s) {
    switch (s) {
    case kGetRelayServer: return "Get relay server";
    case kRequestRelay: return "Request relay";
    case kIsRelayReady: return "Is relay ready";
    case kStream: return "Stream";
    case kHeartbeat: return "Heartbeat";
    case kDisconnect: return "Disconnect";
    case kPrePostLifeTime: return "Pre post connect life time";
    case kPreRelayConnect: return "Pre relay connect";
    default: return RelayProtocol::stageName(s);
    }
}

std::string RelayVer1Protocol::relayPath() { return relayPath(params, var); }

std::string RelayVer1Protocol::relayPath(const std::shared_ptr<P2PParams>& params,
                                         const std::shared_ptr<P2PProtocolVar>& relayVar) {
    auto v = std::dynamic_pointer_cast<RelayVer1ProtocolVar>(relayVar);
    if (!v || !params) return std::string();
    if (!v->relayPath.empty()) return v->relayPath;
    const bool hasChannel = !params->vecChannels.empty() && params->vecChannels.front() >= 0;
    const std::string channel = hasChannel ? std::to_string(params->vecChannels.front()) : "0";
    std::string path = "/relayservice?deviceid=" + params->deviceId;
    switch (params->iStreamType) {
    case 0:
        path += hasChannel ? "&type=nvr&resolution=" : "&type=video&resolution=";
        path += resolutionName(params->iResolution);
        if (hasChannel) path += "&channel=" + channel;
        break;
    case 1:
        path += "&type=sdvod&playerid=" + v->requestId;
        if (hasChannel) path += "&channel=" + channel;
        break;
    case 2: path += "&type=dtspk&playerid=" + v->requestId + "&channel=" + channel; break;
    case 3:
        path += params->iMediaType == 1 ? "&type=msgDownload&bidirectionid=" : "&type=download&bidirectionid=";
        path += v->requestId + "&channel=" + channel;
        break;
    default: break;
    }
    v->relayPath = path;
    return path;
}

void RelayVer1Protocol::addStreamHeaders() { addStreamHeaders(params, clientInfo, streamClient); }

void RelayVer1Protocol::addStreamHeaders(const std::shared_ptr<P2PParams>& params,
                                         const std::shared_ptr<P2PClientInfo>& client,
                                         const std::shared_ptr<aio::HTTPClient>& httpClient) {
    auto v = ver1Var();
    if (!v || !params || !httpClient) return;
    const P2PClientInfo none;
    const P2PClientInfo& c = client ? *client : none;
    auto& h = *httpClient;
    h.setHeader("User-Agent", v->userAgent);
    h.setHeader("Content-Length", "9223372036854775807");
    h.setHeader("Accept", "*/*");
    h.setHeader("Host", v->relayHost);
    h.setHeader("X-Token", v->token);
    h.setHeader("X-Client-Model", c.clientModel);
    h.setHeader("X-Client-UUID", c.uuid);
    h.setHeader("X-AppType", c.appType);
    h.setHeader("X-TermID", c.uuid);
    h.setHeader("X-Ospf", c.ospf);
    h.setHeader("X-AppVer", c.appVer);
    h.setHeader("X-NetType", c.netType);
    h.setHeader("X-Locale", c.locale);
    h.setHeader("X-Model", c.model);
    if (!v->sid.empty()) h.setHeader("X-Client-SessionID", v->sid);
    h.setHeader("X-Service-Type", params->serviceTypeName);
    if (params->iP2PVerID > 2 || params->iStreamType != 2) {
        h.setHeader("X-PrePostStream-FirstPreview", params->preRelay ? "true" : "false");
        h.setHeader("X-Redirect-Times", std::to_string(v->redirectCount));
    }
    h.setHeader("Cookie", v->cookie);
}

kutil::ErrorHolder RelayVer1Protocol::sendRelayControl(const std::string& json, aio::HTTPClient& client) {
    return sendRelayControl(var, params, clientInfo, json, client);
}

kutil::ErrorHolder RelayVer1Protocol::sendRelayControl(const std::shared_ptr<P2PProtocolVar>& relayVar,
                                                       const std::shared_ptr<P2PParams>& parameters,
                                                       const std::shared_ptr<P2PClientInfo>& clientRecord,
                                                       const std::string& json,
                                                       const std::shared_ptr<aio::HTTPClient>& httpClient) {
    if (!httpClient) return kutil::makeError(error::kUnavailable);
    return sendRelayControl(relayVar, parameters, clientRecord, json, *httpClient);
}

kutil::ErrorHolder RelayVer1Protocol::sendRelayControl(const std::shared_ptr<P2PProtocolVar>& relayVar,
                                                       const std::shared_ptr<P2PParams>& params,
                                                       const std::shared_ptr<P2PClientInfo>& /*clientRecord*/,
                                                       const std::string& json, aio::HTTPClient& client) {
    auto v = std::dynamic_pointer_cast<RelayVer1ProtocolVar>(relayVar);
    if (json.empty() || !v || !params) return kutil::makeError(error::kUnavailable);
    client.clearHeaders();
    client.setHeader("User-Agent", v->userAgent);
    client.setHeader("Accept", "*/*");
    client.setHeader("Host", v->relayHost);
    client.setHeader("Content-Type", "application/json; charset=utf-8");
    client.setHeader("X-Token", v->token);
    client.setHeader("Cookie", v->cookie);
    // Later commands go on the same connection.
    client.setHeader("Connection", "keep-alive");
    if (client.sendRequest("POST", "/relaycontrol?deviceid=" + params->deviceId, json.data(),
                           static_cast<int64_t>(json.size()))) {
        return kutil::makeError(error::kRequestRefused);
    }
    return nullptr;
}

std::shared_ptr<aio::HTTPClient> RelayVer1Protocol::controlConnection() {
    auto v = ver1Var();
    if (!v || v->streamClientId.empty() || !relayValuesSafe()) return nullptr;
    if (controlClient) {
        // Ready for the next command on the same connection.
        controlClient->close();
        attachClientCallbacks(controlClient, false, false);
        return controlClient;
    }
    auto client = P2PHTTPClient::create(aio::HTTPClient::kTransportSSL, streamRunnerOptions());
    if (!client) return nullptr;
    std::shared_ptr<aio::HTTPClient> made = client;
    made->setTimeout(params ? params->llConnectTimeout : 0);
    if (auto e = connectRelayClient(made, false)) {
        kutil::Log::print(kutil::Log::Debug, kTag, "relay control connection not made: %d\n", *e);
        return nullptr;
    }
    controlClient = made;
    return controlClient;
}

kutil::ErrorHolder RelayVer1Protocol::buildRequestRelayBody2(std::string& body) {
    return buildRequestRelayBody2(params, var, body);
}

kutil::ErrorHolder RelayVer1Protocol::buildRequestRelayBody2(const std::shared_ptr<P2PParams>& params,
                                                             const std::shared_ptr<P2PProtocolVar>& relayVar,
                                                             std::string& body) {
    using kutil::string::urlEncode;
    auto v = std::dynamic_pointer_cast<RelayVer1ProtocolVar>(relayVar);
    body.clear();
    if (!v || !params) return kutil::makeError(error::kUnavailable);
    nlohmann::json inner = nlohmann::json::object();
    if (params->share) {
        auto share = gateway::parseBoundedJson(params->shareFirst);
        if (share.is_discarded()) return kutil::makeError(error::kBadBody);
        inner["extra_data"] = {{"share_info", share}};
    }
    std::string httpsHost;
    int httpsPort = 443;
    utils::splitHostPort(params->relayHttpsServer, 443, &httpsHost, &httpsPort);
    inner["version"] = urlEncode(v->version);
    inner["token"] = urlEncode(v->token);
    inner["stream_type"] = params->iStreamType;
    if (params->privacyAuth) inner["privary_auth"] = 1;
    inner["protocol"] = params->iP2PVerID > 3 ? 1 : 0;
    inner["relay_req_url"] = urlEncode(relayPath(params, relayVar));
    inner["local_req_url"] = urlEncode(params->streamUrl());
    inner["relay_server"] = urlEncode(httpsHost);
    inner["relays_port"] = httpsPort;
    if (!params->relayIp.empty()) inner["relay_ip"] = urlEncode(params->relayIp);
    if (params->iP2PVerID == 3) {
        std::string httpHost;
        int httpPort = 80;
        utils::splitHostPort(params->relayHttpServer, 80, &httpHost, &httpPort);
        inner["relay_port"] = httpPort;
    }
    if (params->iP2PVerID == 4) inner["cookie"] = urlEncode(v->cookie);
    const nlohmann::json whole = {{"method", "do"}, {"relay", {{"request_relay", inner}}}};
    body = whole.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    return nullptr;
}

}  // namespace knet::p2p
