#include "net/p2p/relay_ver2_protocol.h"

#include <nlohmann/json.hpp>

#include "net/aio/http_request_writer.h"
#include "net/aio/websocket_client.h"
#include "net/gateway/bounded_json.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/p2p_helpers.h"
#include "net/p2p/stream_request.h"
#include "net/utils/url.h"
#include "util/log/log.h"
#include "util/string/url_coding.h"

namespace knet::p2p {

namespace {

constexpr const char* kTag = "p2p";
// The relay's port as the master names it; anything else is a bad body.
constexpr int64_t kMinRelaysPort = 1;
constexpr int64_t kMaxRelaysPort = 65535;

}  // namespace

kutil::ErrorHolder RelayVer2Protocol::getRelayServerStep() {
    if (params && params->useBusinessCloud) return nullptr;
    auto begun = stepBegin(kGetRelayServer);
    if (kutil::errorCode(begun) != error::kInProgress || stage != kGetRelayServer) return begun;
    auto body = relayValuesSafe() ? buildRelayServerBody() : nullptr;
    if (!body || body->empty()) {
        errorCode = error::kBadBody;
        changeStage(kError);
        return kutil::makeError(errorCode);
    }
    std::string host;
    int port = 443;
    utils::splitHostPort(params->relayMasterServer, 443, &host, &port);
    auto v = ver2Var();
    requestRelayServerKey("https://" + host + ":" + std::to_string(port), 0, std::move(body),
                          v ? v->shareId : std::string());
    return kutil::makeError(error::kInProgress);
}

kutil::ErrorHolder RelayVer2Protocol::notifyPeerStep() {
    auto v = ver2Var();
    if (v && !v->requestRelayRequired) {
        v->retryCount = 0;  // as the device's answer would have
        return nullptr;
    }
    return RelayVer1Protocol::notifyPeerStep();
}

void RelayVer2Protocol::createStreamClient() {
    auto client = aio::WebSocketClient::create(streamRunnerOptions());
    if (!client) {
        streamClient.reset();
        return;
    }
    client->setProtocol("rtsp-rtp");
    client->setVersion("13");
    streamClient = client;
}

kutil::ErrorHolder RelayVer2Protocol::checkResponse(const std::shared_ptr<gateway::HTTPResponse>& response,
                                                    const std::shared_ptr<P2PProtocolHttpMsg>& msg) {
    if (stage != kGetRelayServer) return RelayVer1Protocol::checkResponse(response, msg);
    cancelWait();
    const int32_t status = static_cast<int32_t>(static_cast<uint64_t>(response->status) & 0xFFFFFFFFu);
    if (status == 200) return nullptr;
    kutil::Log::print(kutil::Log::Error, kTag, "got %d when get relay server\n", status);
    return kutil::makeError(error::kHttpStatus);
}

void RelayVer2Protocol::handleReply(const std::shared_ptr<P2PProtocolHttpMsg>& msg) {
    if (stage != kGetRelayServer) return RelayVer1Protocol::handleReply(msg);
    if (auto e = parseRelayServerReply(msg->body)) {
        errorCode = *e;
        changeStage(kError);
        return;
    }
    changeStage(kFinish);
}

RelayVer2_0Protocol::RelayVer2_0Protocol() {
    auto v = std::make_shared<RelayVer2ProtocolVar>();
    v->version = "2.0";
    v->requestRelayRequired = true;
    var = v;
}

std::shared_ptr<std::string> RelayVer2_0Protocol::buildRequestRelayBody() {
    auto body = std::make_shared<std::string>();
    buildRequestRelayBody2(*body);
    return body;
}

kutil::ErrorHolder RelayVer2_0Protocol::parseRequestRelayReply(const std::shared_ptr<std::string>& body) {
    auto v = ver2Var();
    if (!body || !v) return kutil::makeError(error::kUnavailable);
    const auto reply = gateway::parseBoundedJson(*body);
    if (auto e = checkReplyErrorCode(reply)) return e;
    const auto result = reply.find("result");
    if (result == reply.end() || !result->is_object()) return kutil::makeError(error::kNoResponse);
    const auto sid = result->find("sid");
    if (sid == result->end() || !sid->is_string()) return kutil::makeError(error::kNoResponse);
    std::string sidValue = kutil::string::urlDecode(sid->get<std::string>());
    // Sent as the stream request's "X-Client-SessionID".
    if (!aio::HTTPRequestWriter::isHeaderValue(sidValue)) return kutil::makeError(error::kBadBody);
    v->sid = std::move(sidValue);
    v->isPrepared = true;
    return nullptr;
}

kutil::ErrorHolder RelayVer2_0Protocol::sendStreamHeader() {
    if (!streamClient) return kutil::makeError(error::kUnavailable);
    streamClient->clearHeaders();
    addStreamHeaders();
    streamClient->setHeader("Content-Length", "0");
    if (streamClient->sendRequest("GET", relayPath(), nullptr, 0)) {
        return kutil::makeError(error::kRequestRefused);
    }
    return nullptr;
}

std::shared_ptr<std::string> RelayVer2_0Protocol::buildRelayServerBody() {
    auto v = ver2Var();
    const bool hasChannel = !params->vecChannels.empty() && params->vecChannels.front() >= 0;
    nlohmann::json body = nlohmann::json::object();
    switch (params->iStreamType) {
    case 0:
        body["type"] = hasChannel ? "nvr" : "video";
        body["resolution"] = resolutionName(params->iResolution);
        break;
    case 1:
        body["type"] = "sdvod";
        body["playerId"] = v->requestId;
        break;
    case 2:
        body["type"] = "dtspk";
        body["playerId"] = v->requestId;
        break;
    case 3:
        body["type"] = params->iMediaType == 1 ? "msgDownload" : "download";
        body["bidirectionId"] = v->requestId;
        break;
    default: break;
    }
    body["deviceId"] = params->deviceId;
    if (!params->deviceType.empty()) body["deviceType"] = params->deviceType;
    if (!params->hwType.empty()) body["hwType"] = params->hwType;
    if (!params->hwVersion.empty()) body["hwVersion"] = params->hwVersion;
    body["channelId"] = hasChannel ? params->vecChannels.front() : 0;
    body["clientUUID"] = clientInfo->uuid;
    body["clientType"] = clientInfo->category;
    body["isPrePostStream"] = isPreRelay();
    body["isVipPreview"] = params->serviceTypeName == "vip";
    return std::make_shared<std::string>(body.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
}

kutil::ErrorHolder RelayVer2_0Protocol::parseRelayServerReply(const std::shared_ptr<std::string>& body) {
    auto v = ver2Var();
    if (!body || !v) return kutil::makeError(error::kUnavailable);
    const auto reply = gateway::parseBoundedJson(*body);
    if (auto e = checkReplyErrorCode(reply)) return e;
    const auto missing = [] { return kutil::makeError(error::kNoResponse); };
    const auto result = reply.find("result");
    if (result == reply.end() || !result->is_object()) return missing();
    const auto required = result->find("isRequestRelayRequired");
    if (required == result->end() || !required->is_boolean()) return missing();
    v->requestRelayRequired = required->get<bool>();
    const auto cookie = result->find("cookie");
    if (cookie == result->end() || !cookie->is_string()) return missing();
    // It goes into the stream request's "Cookie" header, where the request
    // writer refuses it; the attempt would retry in vain.
    if (!aio::HTTPRequestWriter::isHeaderValue(cookie->get<std::string>())) return kutil::makeError(error::kBadBody);
    v->cookie = cookie->get<std::string>();  // kept as the master wrote it
    const auto server = result->find("relayServer");
    const auto port = result->find("relaysPort");
    if (server == result->end() || !server->is_string() || port == result->end() || !port->is_number()) {
        return missing();
    }
    const std::string host = server->get<std::string>();
    // The host goes into the request headers and the device's body as it stands.
    if (!isSafeRequestValue(host) || host.empty()) return kutil::makeError(error::kBadBody);
    int64_t relaysPort = 0;
    if (!readBoundedInteger(*port, kMinRelaysPort, kMaxRelaysPort, &relaysPort)) {
        return kutil::makeError(error::kBadBody);
    }
    const std::string address = host + ":" + std::to_string(relaysPort);
    if (address == params->relayHttpsServer) {
        newStreamClient = false;  // the same relay: the stream client stays in use
    } else {
        newStreamClient = true;
        params->relayHttpsServer = address;
    }
    v->relayHost = params->relayHttpsServer;
    const auto ip = result->find("relayIp");
    if (ip != result->end() && ip->is_string()) params->relayIp = ip->get<std::string>();
    return nullptr;
}

}  // namespace knet::p2p
