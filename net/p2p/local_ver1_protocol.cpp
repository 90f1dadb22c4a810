#include "net/p2p/local_ver1_protocol.h"

#include "net/p2p/local_protocol_var.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/p2p_helpers.h"
#include "net/p2p/p2p_http_client.h"
#include "net/p2p/stream_request.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

namespace knet::p2p {

namespace {

constexpr const char* kTag = "p2p";
// The transport cannot take the data now.
constexpr int32_t kTransportBusy = -600113;

}  // namespace

void shareTransportMutex(const std::shared_ptr<aio::HTTPClient>& client, LockedBuffer& buffer) {
    if (!client) return;
    if (const auto& transport = client->transport()) {
        if (buffer.mutex.get() != &transport->mutex()) {
            buffer.mutex = std::shared_ptr<std::recursive_mutex>(transport, &transport->mutex());
            // The writer woken so far wrote under the old mutex: it is not
            // this transport's client. Taken under the new one, which a
            // caller may hold already, never under the old transport's.
            buffer.setWriter(nullptr);
        }
    }
}

void attachRecvBuffer(const std::shared_ptr<aio::HTTPClient>& client,
                      const std::shared_ptr<LockedBuffer>& buffer) {
    if (!client || !buffer) return;
    shareTransportMutex(client, *buffer);
    // The writer is known before the client writes: a reader's pass that
    // came between could otherwise miss the wake of a transport that has
    // just found the buffer full. The readers take bytes out through
    // locked(), which wakes it, so a full buffer holds the input until they
    // make room instead of leaving it to the retry timer.
    buffer->setWriter(client);
    client->setBodyBuffer(buffer->buffer, true);
}

LocalVer1Protocol::LocalVer1Protocol() {
    auto v = std::make_shared<LocalProtocolVar>();
    v->version = "1";
    var = v;
}

LocalVer1Protocol::~LocalVer1Protocol() {
    // The client's callbacks hold this protocol weakly; closing ends the connection.
    if (httpClient) httpClient->disconnect();
}

SendResult LocalVer1Protocol::send(const char* data, int32_t length) {
    if (!httpClient) return {0, error::kUnavailable};
    kutil::ErrorHolder result;
    if ((params && params->iP2PVerID > 2) || (params && params->iStreamType == 2)) {
        result = httpClient->sendRaw(data, length);
    } else {
        result = httpClient->sendRequest("POST", "/", data, length);
    }
    if (result) return {0, *result};
    return {length, 0};
}

void LocalVer1Protocol::setTimeout(int64_t ms) {
    if (!httpClient) return;
    httpClient->setReadTimeout(ms);
    httpClient->setSendTimeout(ms);
}

void LocalVer1Protocol::fillAdditionalInfos(P2PAdditionalInfos& infos) {
    if (!httpClient) return;
    infos.headers = httpClient->getResponse();
}

void LocalVer1Protocol::setRecvBuffer(std::shared_ptr<LockedBuffer> buffer) {
    recvBuffer = std::move(buffer);
    if (httpClient) attachRecvBuffer(httpClient, recvBuffer);
}

kutil::ErrorHolder LocalVer1Protocol::connectStep() {
    auto begun = stepBegin(kConnectingHTTP);
    if (kutil::errorCode(begun) != error::kInProgress) return begun;
    if (stage == kConnectingHTTP) return connectingHttp();
    if (stage == kConnectingAuth) return connectingAuth();
    return kutil::makeError(error::kInProgress);
}

kutil::ErrorHolder LocalVer1Protocol::connectingHttp() {
    if (httpClient) httpClient->disconnect();
    httpClient.reset();
    // A value that would split the request line ends the attempt.
    if (!params || !params->streamValuesSafe()) {
        errorCode = error::kBadBody;
        changeStage(kError);
        return kutil::makeError(errorCode);
    }
    auto client = P2PHTTPClient::create(aio::HTTPClient::kTransportTCP, streamRunnerOptions());
    if (!client) return kutil::makeError(error::kUnavailable);
    client->setHeadToData(true);
    client->setReadTimeout(params->llRecvTimeout);
    client->setTimeout(params->llConnectTimeout);
    client->setProtocolConnected(true);
    httpClient = client;
    if (recvBuffer) attachRecvBuffer(httpClient, recvBuffer);
    httpClient->setCallbacks(streamClientCallbacks(weak_from_this(), httpClient), false);

    auto v = std::static_pointer_cast<LocalProtocolVar>(var);
    if (auto e = httpClient->setServer(v->peerIp, v->peerPort)) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Init client in local faied: %d, retry\n", *e);
        httpClient.reset();
        startWait(kConnectingHTTP, kRetryMs, true);
        return kutil::makeError(error::kInProgress);
    }
    if (auto e = sendStreamHeader()) {
        kutil::Log::print(kutil::Log::Debug, kTag, "send stream header error: %d, retry\n", *e);
        startWait(kConnectingHTTP, kRetryMs, true);
        return kutil::makeError(error::kInProgress);
    }
    changeStage(kWait);
    return kutil::makeError(error::kInProgress);
}

kutil::ErrorHolder LocalVer1Protocol::connectingAuth() {
    const std::string challenge = httpClient ? httpClient->getHeader("WWW-Authenticate") : std::string();
    std::string answer;
    auto p2pClient = std::dynamic_pointer_cast<P2PHTTPClient>(httpClient);
    if (challenge.empty() || !p2pClient ||
        !P2PHTTPClient::digestAuthorization(requestMethod, "WWW-Authenticate: " + challenge,
                                            params->strUserName, params->strPassword,
                                            p2pClient->requestPath(), answer)) {
        errorCode = error::kNoResponse;
        changeStage(kError);
        return kutil::makeError(errorCode);
    }
    httpClient->setHeader("Authorization", answer);
    // The refusal's own body went into the receive buffer: it is not stream.
    if (recvBuffer) recvBuffer->locked([](kutil::container::SystemBuffer& b) { return b.reset(); });
    auto sent = httpClient->sendRequest(requestMethod, params->streamUrl(), nullptr, 0);
    if (!sent) {
        changeStage(kWait);
        return kutil::makeError(error::kInProgress);
    }
    if (*sent == kTransportBusy) {
        kutil::Log::print(kutil::Log::Debug, kTag, "send stream header authenticate error, but can retry\n");
        startWait(kConnectingAuth, kRetryMs, true);
        return kutil::makeError(error::kInProgress);
    }
    kutil::Log::print(kutil::Log::Error, kTag, "send stream header error: %d, return error\n", *sent);
    errorCode = *sent;
    changeStage(kError);
    return kutil::makeError(errorCode);
}

kutil::ErrorHolder LocalVer1Protocol::sendStreamHeader() {
    auto v = std::static_pointer_cast<LocalProtocolVar>(var);
    httpClient->clearHeaders();
    std::string host = v->peerIp;
    if (params->iP2PVerID == 3) {
        httpClient->setHeader("Content-Type", "multipart/mixed;boundary=" + params->strBoundary);
        host += ":" + std::to_string(v->peerPort);
    }
    httpClient->setHeader("Host", host);
    httpClient->setHeader("Connection", "keep-alive");
    httpClient->setHeader("X-Client-Model", clientInfo ? clientInfo->clientModel : std::string());
    httpClient->setHeader("X-Client-UUID", clientInfo ? clientInfo->uuid : std::string());
    if (params->iP2PVerID >= 3 || params->iStreamType == 2) {
        httpClient->setHeader("Content-Length", "-1");
        requestMethod = "POST";
    } else {
        requestMethod = "GET";
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "SendStreamHeader:: iP2PVerID = %d, iStreamType = %d\n",
                      params->iP2PVerID, params->iStreamType);
    return httpClient->sendRequest(requestMethod, params->streamUrl(), nullptr, 0);
}

kutil::ErrorHolder LocalVer1Protocol::checkResponse(const std::shared_ptr<gateway::HTTPResponse>& response,
                                                    const std::shared_ptr<P2PProtocolHttpMsg>&) {
    if (stage != kConnectingHTTP && stage != kConnectingAuth) return kutil::makeError(error::kFinished);
    const int32_t status = static_cast<int32_t>(response->status & 0xFFFFFFFF);
    if (status == 401) {
        if (stage == kConnectingAuth) return kutil::makeError(error::kDigestRefused);
        changeStage(kConnectingAuth);
    } else if (status == 200) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Ahaaa, got local stream\n");
        changeStage(kFinish);
    } else {
        return kutil::makeError(error::kHttpStatus);
    }
    return kutil::makeError(error::kFinished);
}

std::string LocalVer1Protocol::stageName(int32_t s) {
    switch (s) {
    case kConnectingHTTP: return "ConnectingHTTP";
    case kConnectingAuth: return "Connecting auth";
    default: return LocalProtocol::stageName(s);
    }
}

}  // namespace knet::p2p
