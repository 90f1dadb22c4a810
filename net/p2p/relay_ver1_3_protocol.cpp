#include "net/p2p/relay_ver1_3_protocol.h"

#include <nlohmann/json.hpp>

#include "net/aio/http_request_writer.h"
#include "net/gateway/bounded_json.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/p2p_helpers.h"
#include "util/string/url_coding.h"

namespace knet::p2p {

kutil::ErrorHolder parseRelayReply(const std::shared_ptr<std::string>& body, RelayVer1ProtocolVar& var,
                                   const char* preparedKey, const char* cookieKey) {
    if (!body) return kutil::makeError(error::kUnavailable);
    const auto reply = gateway::parseBoundedJson(*body);
    if (auto e = checkReplyErrorCode(reply)) return e;
    const auto missing = [] { return kutil::makeError(error::kNoResponse); };
    const auto result = reply.find("result");
    if (result == reply.end() || !result->is_object()) return missing();
    const auto sid = result->find("sid");
    if (sid == result->end() || !sid->is_string()) return missing();
    // The sid and the cookie go into the stream request's headers, where
    // the request writer refuses them; the attempt would retry in vain.
    std::string sidValue = kutil::string::urlDecode(sid->get<std::string>());
    if (!aio::HTTPRequestWriter::isHeaderValue(sidValue)) return kutil::makeError(error::kBadBody);
    var.sid = std::move(sidValue);
    const auto prepared = result->find(preparedKey);
    if (prepared == result->end() || !prepared->is_number()) return missing();
    // Any non-zero number means prepared; compared as a double, since
    // converting an outside float to an integer is undefined past its range.
    var.isPrepared = prepared->get<double>() != 0.0;
    if (!var.isPrepared) return nullptr;
    const auto cookie = result->find(cookieKey);
    if (cookie == result->end() || !cookie->is_string()) return missing();
    std::string cookieValue = kutil::string::urlDecode(cookie->get<std::string>());
    if (!aio::HTTPRequestWriter::isHeaderValue(cookieValue)) return kutil::makeError(error::kBadBody);
    var.cookie = std::move(cookieValue);
    return nullptr;
}

RelayVer1_3Protocol::RelayVer1_3Protocol() {
    auto v = std::make_shared<RelayVer1ProtocolVar>();
    v->version = "1.3";
    var = v;
}

std::shared_ptr<std::string> RelayVer1_3Protocol::buildRequestRelayBody() {
    auto body = std::make_shared<std::string>();
    buildRequestRelayBody2(*body);
    return body;
}

kutil::ErrorHolder RelayVer1_3Protocol::parseRequestRelayReply(const std::shared_ptr<std::string>& body) {
    auto v = ver1Var();
    if (!v) return kutil::makeError(error::kUnavailable);
    return parseRelayReply(body, *v, "is_prepared", "elb_cookie");
}

std::shared_ptr<std::string> RelayVer1_3Protocol::buildRelayReadyBody() {
    auto v = ver1Var();
    const nlohmann::json body = {
        {"method", "do"},
        {"relay", {{"is_relay_prepared", {{"sid", kutil::string::urlEncode(v->sid)}}}}}};
    return std::make_shared<std::string>(body.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
}

kutil::ErrorHolder RelayVer1_3Protocol::sendStreamHeader() {
    if (!streamClient) return kutil::makeError(error::kUnavailable);
    streamClient->clearHeaders();
    addStreamHeaders();
    streamClient->setHeader("Content-Type", "multipart/mixed;boundary=" + params->strBoundary);
    if (streamClient->sendRequest("POST", relayPath(), nullptr, 0)) {
        return kutil::makeError(error::kRequestRefused);
    }
    return nullptr;
}

}  // namespace knet::p2p
