#include "net/p2p/relay_ver1_2_protocol.h"

#include <nlohmann/json.hpp>

#include "net/gateway/bounded_json.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/relay_ver1_3_protocol.h"
#include "net/utils/url.h"
#include "util/string/url_coding.h"

namespace knet::p2p {

namespace {

std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::shared_ptr<RelayVer1ProtocolVar> makeVar(const char* version) {
    auto v = std::make_shared<RelayVer1ProtocolVar>();
    v->version = version;
    return v;
}

}  // namespace

std::string shellQuote(const std::string& value) {
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

RelayVer1_2Protocol::RelayVer1_2Protocol() { var = makeVar("1.2"); }

SendResult RelayVer1_2Protocol::send(const char* data, int32_t length) {
    if (params && params->iStreamType == 2) return RelayVer1Protocol::send(data, length);
    // Other streams carry JSON commands for the device, passed on by the
    // relay from its control road.
    if (!data || length <= 0) return {0, error::kRequestRefused};
    auto payload = gateway::parseBoundedJson(std::string_view(data, static_cast<size_t>(length)));
    if (payload.is_discarded()) return {0, error::kRequestRefused};
    auto client = controlConnection();
    if (!client) return {0, error::kRequestRefused};
    auto v = ver1Var();
    const nlohmann::json command = {{"command", {{"X-Client-Id", v->streamClientId}}},
                                    {"payload", payload},
                                    {"service", "passthrough"}};
    if (sendRelayControl(compact(command), *client)) return {0, error::kRequestRefused};
    return {length, 0};
}

void RelayVer1_2Protocol::buildUserAgent() {
    if (auto v = relayVar()) v->userAgent = v->clientDescription;
}

void RelayVer1_2Protocol::createStreamClient() {
    RelayVer1Protocol::createStreamClient();
    if (!streamClient || !params) return;
    streamClient->setReadTimeout(params->llRecvTimeout);
    streamClient->setSendTimeout(params->llRecvTimeout);
    streamClient->setHeadToData(true);
}

std::shared_ptr<std::string> RelayVer1_2Protocol::buildRequestRelayBody() {
    using kutil::string::urlEncode;
    auto v = ver1Var();
    nlohmann::json inner = nlohmann::json::object();
    if (params->share) {
        auto share = gateway::parseBoundedJson(params->shareFirst);
        if (share.is_discarded()) return std::make_shared<std::string>();
        inner["shareInfo"] = share;
    }
    if (!params->strUserName.empty() && !params->strPassword.empty()) {
        inner["devUserName"] = urlEncode(params->strUserName);
        inner["devPasswd"] = urlEncode(params->strPassword);
    }
    std::string httpsHost, httpHost;
    int httpsPort = 443, httpPort = 80;
    utils::splitHostPort(params->relayHttpsServer, 443, &httpsHost, &httpsPort);
    utils::splitHostPort(params->relayHttpServer, 80, &httpHost, &httpPort);
    inner["token"] = urlEncode(v->token);
    inner["streamType"] = params->iStreamType;
    inner["protocol"] = params->iP2PVerID > 3 ? 1 : 0;
    inner["relayRequestUrl"] = urlEncode(relayPath());
    inner["localRequestUrl"] = urlEncode(params->streamUrl());
    inner["relayServer"] = urlEncode(httpsHost);
    inner["relaysPort"] = httpsPort;
    inner["relayPort"] = httpPort;
    return std::make_shared<std::string>(
        compact({{"method", "do"}, {"relay", {{"requestRelay", inner}}}}));
}

kutil::ErrorHolder RelayVer1_2Protocol::parseRequestRelayReply(const std::shared_ptr<std::string>& body) {
    auto v = ver1Var();
    if (!v) return kutil::makeError(error::kUnavailable);
    return parseRelayReply(body, *v, "isPrepared", "realServerKey");
}

std::shared_ptr<std::string> RelayVer1_2Protocol::buildRelayReadyBody() {
    auto v = ver1Var();
    const nlohmann::json body = {
        {"method", "do"},
        {"relay", {{"isRelayPrepared", {{"sid", kutil::string::urlEncode(v->sid)}}}}}};
    return std::make_shared<std::string>(compact(body));
}

kutil::ErrorHolder RelayVer1_2Protocol::sendStreamHeader() {
    if (!streamClient) return kutil::makeError(error::kUnavailable);
    streamClient->clearHeaders();
    addStreamHeaders();
    std::string method = "GET";
    const char* body = nullptr;
    int64_t length = 0;
    if (params->iStreamType == 2) {
        method = "POST";
        streamClient->setHeader("Content-Type", "audio/basic");
        streamClient->setHeader("X-Need-Response", "true");
        body = kTalkPreamble;
        length = sizeof(kTalkPreamble) - 1;
    } else {
        streamClient->setHeader("Content-Length", "0");
    }
    streamClient->setHeader("Connection", "close");
    if (streamClient->sendRequest(method, relayPath(), body, length)) {
        return kutil::makeError(error::kRequestRefused);
    }
    return nullptr;
}

RelayVer1_1Protocol::RelayVer1_1Protocol() { var = makeVar("1.1"); }

std::string RelayVer1_1Protocol::relayCommand() {
    auto v = ver1Var();
    std::string cmd = "relayd ";
    if (!params->strUserName.empty() && !params->strPassword.empty()) {
        cmd += "-u " + shellQuote(params->strUserName) + " ";
        cmd += "-p " + shellQuote(params->strPassword) + " ";
    }
    cmd += "-d " + shellQuote("http://" + params->relayHttpServer + relayPath()) + " ";
    cmd += "-s " + shellQuote("http://127.0.0.1:" + std::to_string(params->iPeerPort) + params->streamUrl()) +
           " ";
    // The var's token is the access form of this connection: for a shared
    // or trusted device it is scoped to the share, never the account's own.
    cmd += "-a " + shellQuote("X-token: " + v->token) + " ";
    cmd += "-t 3600 ";
    if (v->retryCount >= kMaxRetries) cmd += "-R ";
    if (params->iStreamType == 2) cmd += "-D ";
    return cmd;
}

std::shared_ptr<std::string> RelayVer1_1Protocol::buildRequestRelayBody() {
    using kutil::string::urlEncode;
    auto v = ver1Var();
    const nlohmann::json inner = {{"command", urlEncode(relayCommand())},
                                  {"relayUrl", urlEncode(params->relayHttpServer)},
                                  {"token", urlEncode(v->token)}};
    return std::make_shared<std::string>(
        compact({{"method", "do"}, {"relay", {{"requestRelay", inner}}}}));
}

}  // namespace knet::p2p
