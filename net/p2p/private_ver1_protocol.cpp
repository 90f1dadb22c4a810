#include "net/p2p/private_ver1_protocol.h"

#include <nlohmann/json.hpp>

#include "net/gateway/basic_cloud_reply.h"
#include "net/gateway/bounded_json.h"
#include "net/p2p/local_ver1_protocol.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/p2p_helpers.h"
#include "net/p2p/p2p_http_client.h"
#include "net/p2p/private_ver1_protocol_var.h"
#include "net/p2p/stream_request.h"
#include "util/log/log.h"
#include "util/string/url_coding.h"

namespace knet::p2p {

namespace {

constexpr const char* kTag = "p2p";
// The largest signed 64-bit value: a body that never ends.
constexpr const char* kEndlessLength = "9223372036854775807";

}  // namespace

PrivateVer1Protocol::PrivateVer1Protocol() {
    auto v = std::make_shared<PrivateVer1ProtocolVar>();
    v->version = "1";
    var = v;
}

PrivateVer1Protocol::~PrivateVer1Protocol() {
    if (httpClient) httpClient->disconnect();
}

std::string PrivateVer1Protocol::buildRequestBody() const {
    nlohmann::json body;
    const bool haveNumber = params && params->llDevId > 0;
    body["devId"] = haveNumber ? std::to_string(params->llDevId) : (params ? params->deviceId : std::string());
    body["requestType"] = "voiceIntercom";
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

kutil::ErrorHolder PrivateVer1Protocol::firstStep() {
    auto begun = stepBegin(kRequestBidirectionStream);
    if (kutil::errorCode(begun) != error::kInProgress) return begun;
    if (stage != kRequestBidirectionStream) return begun;
    std::string body = buildRequestBody();
    if (body.empty()) {
        errorCode = error::kBadBody;
        changeStage(kError);
        return kutil::makeError(error::kInProgress);
    }
    sendCloudRequest(std::make_shared<std::string>(std::move(body)), kRequestPath);
    return kutil::makeError(error::kInProgress);
}

kutil::ErrorHolder PrivateVer1Protocol::parseReply(const std::string& body) {
    const auto reply = gateway::parseBoundedJson(body);
    if (auto e = checkReplyErrorCode(reply)) return e;
    auto v = std::static_pointer_cast<PrivateVer1ProtocolVar>(var);
    const auto result = reply.find("result");
    if (result == reply.end() || !result->is_object()) return nullptr;
    // Each member is read only while all before it were there with their type.
    const auto text = [&](const char* name, std::string& into) {
        auto it = result->find(name);
        if (it == result->end() || !it->is_string()) return false;
        into = kutil::string::urlDecode(it->get<std::string>());
        return true;
    };
    // An unsigned number past INT64_MAX would wrap to a negative one if read
    // as signed; the shared reader refuses it.
    const auto number = [&](const char* name, int32_t& into) {
        return knet::gateway::readInt32Member(*result, name, into);
    };
    text("connectionId", v->connectionId) && text("serverUrl", v->mediaServerUrl) &&
        number("port", v->serverPort) && text("token", v->mediaToken) &&
        text("protocol", v->protocolName) && number("channel", v->talkChannel) &&
        text("deviceType", v->devType);
    return nullptr;
}

void PrivateVer1Protocol::handleReply(const std::shared_ptr<P2PProtocolHttpMsg>& msg) {
    if (stage != kRequestBidirectionStream) return;
    auto parsed = parseReply(msg->body ? *msg->body : std::string());
    if (parsed) {
        errorCode = *parsed;
        changeStage(kError);
        return;
    }
    changeStage(kFinish);
}

kutil::ErrorHolder PrivateVer1Protocol::checkResponse(const std::shared_ptr<gateway::HTTPResponse>& response,
                                                      const std::shared_ptr<P2PProtocolHttpMsg>&) {
    const int32_t status = static_cast<int32_t>(response->status & 0xFFFFFFFF);
    if (stage == kConnecting) {
        if (status != 200) return kutil::makeError(error::kHttpStatus);
        kutil::Log::print(kutil::Log::Debug, kTag, "Ahaaa, got Private stream\n");
        changeStage(kFinish);
        return kutil::makeError(error::kFinished);
    }
    if (stage == kRequestBidirectionStream && status != 200) return kutil::makeError(error::kHttpStatus);
    return nullptr;
}

kutil::ErrorHolder PrivateVer1Protocol::connectStep() {
    auto begun = stepBegin(kConnecting);
    if (kutil::errorCode(begun) != error::kInProgress) return begun;
    if (stage != kConnecting) return begun;
    if (httpClient) httpClient->disconnect();
    httpClient.reset();
    auto v = std::static_pointer_cast<PrivateVer1ProtocolVar>(var);
    // The id goes into the request line as it is: one that would split it ends the attempt.
    if (!isSafeRequestValue(v->connectionId)) {
        errorCode = error::kBadBody;
        changeStage(kError);
        return kutil::makeError(errorCode);
    }
    auto client = P2PHTTPClient::create(aio::HTTPClient::kTransportTCP, streamRunnerOptions());
    if (!client) return kutil::makeError(error::kUnavailable);
    client->setReadTimeout(params ? params->llRecvTimeout : 0);
    client->setTimeout(params ? params->llConnectTimeout : 0);
    client->setProtocolConnected(true);
    client->setRefusedAnswer(true);
    client->setHeadToData(true);
    httpClient = client;
    if (recvBuffer) attachRecvBuffer(httpClient, recvBuffer);
    httpClient->setCallbacks(streamClientCallbacks(weak_from_this(), httpClient), false);
    if (auto e = httpClient->setServer(v->mediaServerUrl, v->serverPort)) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Init client in private faied: %d, retry\n", *e);
        httpClient.reset();
        startWait(kConnecting, kRetryMs, true);
        return kutil::makeError(error::kInProgress);
    }
    if (auto e = sendMediaRequest()) {
        kutil::Log::print(kutil::Log::Debug, kTag, "send stream header error: %d, retry\n", *e);
        startWait(kConnecting, kRetryMs, true);
        return kutil::makeError(error::kInProgress);
    }
    changeStage(kWait);
    return kutil::makeError(error::kInProgress);
}

kutil::ErrorHolder PrivateVer1Protocol::sendMediaRequest() {
    if (!httpClient) return kutil::makeError(error::kUnavailable);
    auto v = std::static_pointer_cast<PrivateVer1ProtocolVar>(var);
    httpClient->clearHeaders();
    httpClient->setHeader("Connection", "keep-alive");
    httpClient->setHeader("User-Agent", "Halvo_APP");
    httpClient->setHeader("X-Token", v->mediaToken);
    httpClient->setHeader("Content-Length", kEndlessLength);
    httpClient->setHeader("Content-Type", "multipart/mixed;boundary=" + (params ? params->strBoundary : ""));
    if (httpClient->sendRequest("POST", "/mediaservice?type=bidirection&connectionid=" + v->connectionId,
                                nullptr, 0)) {
        return kutil::makeError(error::kRequestRefused);
    }
    return nullptr;
}

SendResult PrivateVer1Protocol::send(const char* data, int32_t length) {
    if (!httpClient) return {0, error::kUnavailable};
    if (auto e = httpClient->sendRaw(data, length)) return {0, *e};
    return {length, 0};
}

void PrivateVer1Protocol::setTimeout(int64_t ms) {
    if (httpClient) httpClient->setReadTimeout(ms);
}

void PrivateVer1Protocol::fillAdditionalInfos(P2PAdditionalInfos& infos) {
    if (httpClient) infos.headers = httpClient->getResponse();
}

void PrivateVer1Protocol::setRecvBuffer(std::shared_ptr<LockedBuffer> buffer) {
    recvBuffer = std::move(buffer);
    if (httpClient) attachRecvBuffer(httpClient, recvBuffer);
}

std::string PrivateVer1Protocol::stageName(int32_t s) {
    switch (s) {
    case kRequestBidirectionStream: return "Request BidirectionStream";
    default: return PrivateProtocol::stageName(s);
    }
}

}  // namespace knet::p2p
