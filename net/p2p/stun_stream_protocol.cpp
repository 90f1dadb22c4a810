#include "net/p2p/stun_stream_protocol.h"

#include <cstring>
#include <functional>
#include <utility>

#include "net/aio/runner_options.h"
#include "net/aio/udt_error.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/local_ver1_protocol.h"
#include "net/p2p/p2p_helpers.h"
#include "net/p2p/stream_request.h"
#include "util/log/log.h"

namespace knet::p2p {

namespace {

constexpr const char* kTag = "p2p";

}  // namespace

StunStreamProtocol::StunStreamProtocol(const char* version, const StunDialect& d) : dialect(d) {
    var = std::make_shared<StunProtocolVar>();
    var->version = version;
}

StunStreamProtocol::~StunStreamProtocol() {
    if (httpClient) httpClient->setCallbacks(aio::HTTPClientCallbacks{}, false);
    for (auto& pending : pendingStreamClients) pending->setCallbacks(aio::HTTPClientCallbacks{}, false);
}

SendResult StunStreamProtocol::send(const char* data, int32_t length) {
    if (!httpClient) return {0, error::kUnavailable};
    // UDT takes no more than its send buffer has room for; the service keeps
    // the rest for its next pass.
    const aio::CountResult sent = httpClient->sendRawCounted(data, length);
    if (sent.failed()) return {0, sent.code()};
    return {sent.count(), 0};
}

void StunStreamProtocol::setTimeout(int64_t ms) {
    if (httpClient) httpClient->setReadTimeout(ms);
}

void StunStreamProtocol::setRecvBuffer(std::shared_ptr<LockedBuffer> buffer) {
    // The transport commits under its own mutex: the reader must take that one.
    attachRecvBuffer(httpClient, buffer);
}

kutil::ErrorHolder StunStreamProtocol::checkResponse(const std::shared_ptr<gateway::HTTPResponse>& response,
                                                     const std::shared_ptr<P2PProtocolHttpMsg>& msg) {
    auto checked = StunProtocol::checkResponse(response, msg);
    if (kutil::errorCode(checked) == error::kInProgress && stage != kGetStream && stage != kGetStreamAuth) {
        return kutil::makeError(error::kStrayReply);
    }
    return checked;
}

// ---- Signalling ----

kutil::ErrorHolder StunStreamProtocol::buildRequestP2PBody(std::shared_ptr<std::string> body) {
    auto v = stunVar();
    if (!v || !body) return kutil::makeError(error::kUnavailable);
    return kutil::errorUnlessZero(
        stun_signalling::buildRequestP2P(dialect, params.get(), serverInfo.get(), *v, body.get()));
}

kutil::ErrorHolder StunStreamProtocol::parseRequestP2PReply(const std::string& reply) {
    auto v = stunVar();
    if (!v) return kutil::makeError(error::kUnavailable);
    return kutil::errorUnlessZero(stun_signalling::parseRequestP2PReply(dialect, reply, *v));
}

kutil::ErrorHolder StunStreamProtocol::buildIsReadyBody(std::shared_ptr<std::string> body) {
    auto v = stunVar();
    if (!v || !body) return kutil::makeError(error::kUnavailable);
    return kutil::errorUnlessZero(stun_signalling::buildIsP2pReady(dialect, *v, body.get()));
}

kutil::ErrorHolder StunStreamProtocol::parseIsReadyReply(const std::string& reply) {
    return parseRequestP2PReply(reply);
}

kutil::ErrorHolder StunStreamProtocol::buildPassthroughBody(std::shared_ptr<std::string> body) {
    auto v = stunVar();
    if (!v || !body) return kutil::makeError(error::kUnavailable);
    return kutil::errorUnlessZero(stun_signalling::buildIsPunchReady(dialect, params.get(), *v, body.get()));
}

kutil::ErrorHolder StunStreamProtocol::parsePassthroughReply(const std::string& reply) {
    auto v = stunVar();
    if (!v) return kutil::makeError(error::kUnavailable);
    return kutil::errorUnlessZero(stun_signalling::parseIsPunchReadyReply(dialect, params.get(), reply, *v));
}

// ---- The stream request over the won link ----

void StunStreamProtocol::setDefaultP2PHeaders() { knet::p2p::setDefaultP2PHeaders(clientInfo, httpClient); }

std::string StunStreamProtocol::streamPath() const {
    if (!streamPathValue.empty()) return streamPathValue;
    return params ? params->streamUrl() : std::string("/");
}

int32_t StunStreamProtocol::applyDigestAuthorization() {
    if (!httpClient || !params) return error::kUnavailable;
    if (lastChallenge.empty()) return error::kNoResponse;
    std::string answer;
    // The device checks the answer of this road for "POST", whatever the
    // request's own method.
    if (!digestAnswer || !digestAnswer("POST", "WWW-Authenticate: " + lastChallenge, params->strUserName,
                                       params->strPassword, streamPath(), answer)) {
        return error::kNoResponse;
    }
    httpClient->setHeader("Authorization", answer);
    return 0;
}

int32_t StunStreamProtocol::sendStream(const std::string& method, bool multipart, bool withAuth) {
    if (!httpClient) return error::kUnavailable;
    httpClient->clearHeaders();
    if (multipart) {
        httpClient->setHeader("Content-Type",
                              "multipart/mixed;boundary=" + (params ? params->strBoundary : std::string()));
    }
    setDefaultP2PHeaders();
    if (multipart) httpClient->setHeader("Content-Length", "-1");
    if (withAuth) {
        const int32_t applied = applyDigestAuthorization();
        if (applied != 0) return applied;
    }
    auto sent = httpClient->sendRequest(method, streamPath(), nullptr, 0);
    return kutil::errorCode(sent);
}

void StunStreamProtocol::armStreamClient() {
    // close() resets the response state and the callbacks; the connection stays.
    httpClient->close();
    std::weak_ptr<P2PProtocol> weak = weak_from_this();
    auto post = [weak](std::function<void(StunStreamProtocol&)> call) {
        auto self = std::dynamic_pointer_cast<StunStreamProtocol>(weak.lock());
        if (!self) return;
        auto msg = kutil::container::CallbackMessage::create();
        msg->callback = [weak, call = std::move(call)](std::shared_ptr<kutil::container::Message>) {
            if (auto p = std::dynamic_pointer_cast<StunStreamProtocol>(weak.lock())) call(*p);
        };
        self->postMessage(std::move(msg));
    };
    aio::HTTPClientCallbacks callbacks;
    std::weak_ptr<P2PHTTPClient> weakClient = httpClient;
    callbacks.onData = [post, weakClient](const char* data, int length) {
        auto client = weakClient.lock();
        // Only the head answers the request; body bytes that follow do not.
        if (!data || length < 5 || std::memcmp(data, "HTTP/", 5) != 0 || !client) return;
        const int32_t status = static_cast<int32_t>(static_cast<uint64_t>(client->getStatusCode()) & 0xFFFFFFFFu);
        post([status](StunStreamProtocol& p) { p.checkStreamReply(status); });
    };
    callbacks.onError = [post](int code) {
        post([code](StunStreamProtocol& p) {
            if (!p.awaitingStreamReply && (!p.streamAnswered || p.stage == kError)) return;
            p.awaitingStreamReply = false;
            p.errorCode = code;
            p.changeStage(kError);
        });
    };
    httpClient->setCallbacks(callbacks, false);
    httpClient->setHeadToData(true);
}

kutil::ErrorHolder StunStreamProtocol::connectedStep() {
    // The client's reports wait in the queue until a step runs them; in
    // between the connection waits for the next one.
    stepBegin(kWait);
    if (stage != kError) {
        changeStage(kWait);
        return nullptr;
    }
    return kutil::makeError(errorCode != 0 ? errorCode : error::kUnavailable);
}

kutil::ErrorHolder StunStreamProtocol::sendStreamHeaderStep() {
    auto begun = stepBegin(kGetStream);
    if (kutil::errorCode(begun) != error::kInProgress) return begun;
    if (stage != kGetStream && stage != kGetStreamAuth) return begun;
    const bool auth = stage == kGetStreamAuth;
    if (!httpClient) {
        errorCode = error::kUnavailable;
        changeStage(kError);
        return kutil::makeError(errorCode);
    }
    armStreamClient();
    if (params) setTimeout(params->llRecvTimeout);
    const int32_t sent = auth ? sendStreamRequestAuth() : sendStreamRequest();
    if (sent == aio::error::udt::kSendBufferFull) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          auth ? "send stream header authenticate error, but can retry\n"
                               : "send stream header error, bur can retry\n");
        startWait(stage, kStreamRetryMs, false);
        return begun;
    }
    if (sent < 0) {
        kutil::Log::print(kutil::Log::Error, kTag,
                          auth ? "send stream header authenticate error: %d, return error\n"
                               : "send stream header error: %d, return error\n",
                          sent);
        errorCode = sent;
        changeStage(kError);
        return kutil::makeError(sent);
    }
    awaitingStreamReply = true;
    changeStage(kWait);
    return begun;
}

// ---- The stream client over the won socket ----

int32_t StunStreamProtocol::PunchInnerStep(const std::shared_ptr<PunchRecvMsg>& msg) {
    const int32_t result = StunProtocol::PunchInnerStep(msg);
    if (result != error::kPunchBase && result != error::kPunchFixedPort) return result;
    auto v = stunVar();
    if (!v) return error::kUnavailable;
    const bool fixed = result == error::kPunchFixedPort;
    bool& made = fixed ? fixedStreamMade : baseStreamMade;
    if (made) return 0;
    made = true;
    const int32_t started = startUdtStream(*v, fixed);
    if (started != 0) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[StunPunch]init udt stream client faied: %d\n", started);
        errorCode = started;
        changeStage(kError);
        return started;
    }
    return 0;
}

int32_t StunStreamProtocol::startUdtStream(StunProtocolVar& v, bool fixedPort) {
    // The won link carries the device's media, so it runs with the other
    // stream clients, away from the request and signalling runners.
    auto client = P2PHTTPClient::create(aio::HTTPClient::kTransportUDT, streamRunnerOptions());
    if (!client) return error::kUnavailable;
    const std::string ip = fixedPort ? v.punchedFpIp : v.punchedIp;
    const int32_t port = fixedPort ? v.punchedFpPort : v.punchedPort;
    kutil::Log::print(kutil::Log::Debug, kTag,
                      fixedPort ? "[StunProtocol]fp udt connecting, use fd %d, udt http client %p\n"
                                : "[StunProtocol]base fd udt connecting, use fd %d, udt http client %p\n",
                      v.fd, static_cast<void*>(client.get()));
    if (auto attached = client->attachSocket(v.fd)) return *attached;
    // The stream client owns the socket now.
    v.fd = -1;
    std::weak_ptr<P2PProtocol> weak = weak_from_this();
    std::weak_ptr<P2PHTTPClient> weakClient = client;
    auto post = [weak](std::function<void(StunStreamProtocol&)> call) {
        auto self = std::dynamic_pointer_cast<StunStreamProtocol>(weak.lock());
        if (!self) return;
        auto m = kutil::container::CallbackMessage::create();
        m->callback = [weak, call = std::move(call)](std::shared_ptr<kutil::container::Message>) {
            if (auto p = std::dynamic_pointer_cast<StunStreamProtocol>(weak.lock())) call(*p);
        };
        self->postMessage(std::move(m));
    };
    aio::HTTPClientCallbacks callbacks;
    callbacks.onConnected = [post, weakClient] {
        post([weakClient](StunStreamProtocol& p) {
            if (auto c = weakClient.lock()) p.onUdtConnected(c);
        });
    };
    callbacks.onError = [post, weakClient](int code) {
        post([weakClient, code](StunStreamProtocol& p) {
            if (auto c = weakClient.lock()) p.onUdtFailed(c, code);
        });
    };
    client->setCallbacks(callbacks, false);
    client->setProtocolConnected(true);
    pendingStreamClients.push_back(client);
    if (auto started = client->setServer(ip, port)) return *started;
    return 0;
}

void StunStreamProtocol::onUdtConnected(const std::shared_ptr<P2PHTTPClient>& client) {
    if (httpClient || stage == kError || stage == kFinish) return;
    httpClient = client;
    for (auto& other : pendingStreamClients) {
        if (other != client) {
            other->setCallbacks(aio::HTTPClientCallbacks{}, false);
            other->disconnect();
        }
    }
    pendingStreamClients.clear();
    auto v = stunVar();
    if (v) releasePunchSockets(*v);
    cancelWait();
    changeStage(kFinish);
}

void StunStreamProtocol::onUdtFailed(const std::shared_ptr<P2PHTTPClient>& client, int32_t code) {
    if (httpClient) return;  // the stream layer's own callbacks report from now on
    for (auto it = pendingStreamClients.begin(); it != pendingStreamClients.end(); ++it) {
        if (*it == client) {
            pendingStreamClients.erase(it);
            break;
        }
    }
    // Another stream client may still meet the device.
    if (!pendingStreamClients.empty()) return;
    kutil::Log::print(kutil::Log::Debug, kTag, "[StunPunch]init udt stream client faied: %d\n", code);
    errorCode = code;
    changeStage(kError);
}

void StunStreamProtocol::checkStreamReply(int32_t status) {
    if (!awaitingStreamReply) return;
    awaitingStreamReply = false;
    const int32_t from = effectiveStage();
    if (status == 200) {
        streamAnswered = true;
        changeStage(kFinish);
    } else if (status == 401 && from == kGetStream) {
        // Kept apart from the client: re-arming it for the answer clears
        // its last response, and a request the transport cannot take yet
        // is armed and sent again.
        lastChallenge = httpClient ? httpClient->getHeader("WWW-Authenticate") : std::string();
        changeStage(kGetStreamAuth);
    } else if (status == 401) {
        errorCode = error::kDigestRefused;
        changeStage(kError);
    } else {
        errorCode = error::kHttpStatus;
        if (firstHttpStatus == 0) firstHttpStatus = status;
        changeStage(kError);
    }
}

}  // namespace knet::p2p
