#include "net/p2p/stun_signalling.h"

#include <cmath>
#include <limits>

#include "net/gateway/bounded_json.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/p2p_helpers.h"
#include "util/string/url_coding.h"

namespace knet::p2p {

using nlohmann::json;

const StunDialect& StunDialect::camel() {
    static const StunDialect d{"requestP2P", "isP2pReady", "isPunchReady", "appImpVersion", "stunUrl",
                               "pubIP",      "pubPort",    "priIP",        "priPort",       "natType",
                               "shareInfo",  "punchPacketNum", "isReady",  "appImpVersion", "pubIp",
                               "priIp",      false};
    return d;
}

const StunDialect& StunDialect::snake() {
    static const StunDialect d{"request_p2p", "is_p2p_ready", "is_punch_ready", "app_imp_version",
                               "stun_url",    "pub_ip",       "pub_port",       "pri_ip",
                               "pri_port",    "nat_type",     "share_info",     "punch_packet_num",
                               "is_ready",    "dev_imp_version", "pub_ip",      "pri_ip",
                               true};
    return d;
}

namespace stun_signalling {
namespace {

// Replies may carry any number kind; out-of-range values are clamped so the
// conversion stays defined.
bool readInt(const json& object, const char* name, int32_t* out) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number()) return false;
    if (it->is_number_integer()) {
        const int64_t v = it->is_number_unsigned()
                              ? static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX))
                              : it->get<int64_t>();
        *out = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    } else {
        const double v = it->get<double>();
        *out = std::isnan(v) ? 0 : static_cast<int32_t>(std::clamp<double>(v, INT32_MIN, INT32_MAX));
    }
    return true;
}

bool readText(const json& object, const char* name, std::string* out) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return false;
    *out = kutil::string::urlDecode(it->get<std::string>());
    return true;
}

std::string dumpAscii(const json& value) {
    return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// {"method":"do","p2p":{name:inner}}
std::string wrap(const char* name, json inner) {
    json root;
    root["method"] = "do";
    root["p2p"][name] = std::move(inner);
    return dumpAscii(root);
}

// Reads "result", its "sid" and its ready flag. Returns the reply's code
// (0 or negative) and sets *result only when the device is ready and the
// caller should read on.
int32_t readReadyPart(const StunDialect& d, const json& root, StunProtocolVar& var, const json** result) {
    *result = nullptr;
    const int32_t checked = checkReplyErrorCode(root);
    if (checked != 0) return checked;
    auto it = root.find("result");
    if (it == root.end() || !it->is_object()) return 0;
    std::string sid;
    if (!readText(*it, "sid", &sid)) return 0;
    if (sid.empty() || sid.size() > kMaxSidBytes) return error::kBadBody;
    var.sid = sid;
    int32_t ready = 0;
    if (!readInt(*it, d.isReady, &ready)) return 0;
    var.peerReady = ready != 0 ? 1 : 0;
    if (var.peerReady) *result = &*it;
    return 0;
}

}  // namespace

int32_t checkReplyErrorCode(const json& reply) {
    // The reply check every P2P protocol uses: a code that is no whole
    // 32-bit number is no answer, never a yes.
    const int32_t code = kutil::errorCode(knet::p2p::checkReplyErrorCode(reply));
    // Positive results are this layer's step statuses, never failures: a
    // device that answers a positive code has refused all the same.
    return code > 0 ? error::kBadBody : code;
}

int32_t buildRequestP2P(const StunDialect& d, const P2PParams* params, const P2PServerInfo* server,
                        StunProtocolVar& var, std::string* body) {
    if (!body || !params || !server) return error::kUnavailable;
    json inner;
    inner["version"] = kutil::string::urlEncode(var.version);
    inner[d.appImpVersion] = kImpVersion;
    inner[d.stunUrl] = kutil::string::urlEncode(server->stunHost);
    inner[d.pubIpOut] = kutil::string::urlEncode(var.localPubIp);
    inner[d.pubPort] = var.localPubPort.load();
    inner[d.priIpOut] = kutil::string::urlEncode(var.localPriIp);
    inner[d.priPort] = var.localPriPort.load();
    inner[d.natType] = var.appNatType;
    if (d.snakeCase && params->supportPunchCooperation) {
        inner["support_p2p_punch_cooperation"] = "1";
        if (params->supportUndifferentiatedRole) inner["support_undifferentiated_role_punch"] = "1";
        if (params->hasRequestTimes) inner["request_times"] = params->requestTimes;
    }
    if (params->share) {
        json share = gateway::parseBoundedJson(params->shareFirst);
        if (share.is_discarded()) {
            body->clear();
            return error::kBadBody;
        }
        inner[d.shareInfo] = std::move(share);
    }
    *body = wrap(d.requestP2P, std::move(inner));
    var.logInfo->impVersion = kImpVersion;
    return 0;
}

int32_t buildIsP2pReady(const StunDialect& d, const StunProtocolVar& var, std::string* body) {
    if (!body) return error::kUnavailable;
    *body = wrap(d.isP2pReady, json{{"sid", kutil::string::urlEncode(var.sid)}});
    return 0;
}

int32_t buildIsPunchReady(const StunDialect& d, const P2PParams* params, StunProtocolVar& var,
                          std::string* body) {
    if (!body) return error::kUnavailable;
    json inner{{"sid", kutil::string::urlEncode(var.sid)}};
    const bool withCount = !d.snakeCase || (params && params->sendPunchPacketNum);
    if (withCount) inner[d.punchPacketNum] = var.logInfo->appPunchPacketNum;
    *body = wrap(d.isPunchReady, std::move(inner));
    return 0;
}

int32_t parseRequestP2PReply(const StunDialect& d, const std::string& reply, StunProtocolVar& var) {
    const json root = gateway::parseBoundedJson(reply);
    const json* result = nullptr;
    const int32_t code = readReadyPart(d, root, var, &result);
    if (code != 0 || !result) return code;
    int32_t number = 0;
    if (readInt(*result, d.devImpVersion, &number)) var.logInfo->devImpVersion = number;
    // Each address member is read only while the one before it was there.
    std::string text;
    if (!readText(*result, d.pubIpIn, &text)) return 0;
    var.peerPubIp = text;
    if (!readInt(*result, d.pubPort, &number)) return 0;
    var.peerPubPort = number;
    if (!readText(*result, d.priIpIn, &text)) return 0;
    var.peerPriIp = text;
    if (!readInt(*result, d.priPort, &number)) return 0;
    var.peerPriPort = number;
    if (!readInt(*result, d.natType, &number)) return 0;
    var.devNatType = number;
    var.logInfo->devNatType = number;
    return 0;
}

int32_t parseIsPunchReadyReply(const StunDialect& d, const P2PParams* params, const std::string& reply,
                               StunProtocolVar& var) {
    const json root = gateway::parseBoundedJson(reply);
    const json* result = nullptr;
    const int32_t code = readReadyPart(d, root, var, &result);
    if (code != 0 || !result) return code;
    int32_t count = 0;
    if (d.snakeCase && params && params->sendPunchPacketNum && readInt(*result, d.punchPacketNum, &count)) {
        var.logInfo->devPunchPacketNum = count;
    }
    return 0;
}

}  // namespace stun_signalling

namespace {

kutil::ErrorHolder unavailable() { return kutil::makeError(error::kUnavailable); }

}  // namespace

kutil::ErrorHolder buildRequestP2P(const std::shared_ptr<P2PParams>& params,
                                   const std::shared_ptr<P2PServerInfo>& server,
                                   const std::shared_ptr<P2PProtocolVar>& var,
                                   const std::shared_ptr<std::string>& body) {
    auto v = std::dynamic_pointer_cast<StunProtocolVar>(var);
    if (!v || !body) return unavailable();
    return kutil::errorUnlessZero(
        stun_signalling::buildRequestP2P(StunDialect::snake(), params.get(), server.get(), *v, body.get()));
}

kutil::ErrorHolder buildIsP2pReady(const std::shared_ptr<P2PProtocolVar>& var,
                                   const std::shared_ptr<std::string>& body) {
    auto v = std::dynamic_pointer_cast<StunProtocolVar>(var);
    if (!v || !body) return unavailable();
    return kutil::errorUnlessZero(stun_signalling::buildIsP2pReady(StunDialect::snake(), *v, body.get()));
}

kutil::ErrorHolder buildIsPunchReady(const std::shared_ptr<P2PParams>& params,
                                     const std::shared_ptr<P2PProtocolVar>& var,
                                     const std::shared_ptr<std::string>& body) {
    auto v = std::dynamic_pointer_cast<StunProtocolVar>(var);
    if (!v || !body) return unavailable();
    return kutil::errorUnlessZero(
        stun_signalling::buildIsPunchReady(StunDialect::snake(), params.get(), *v, body.get()));
}

kutil::ErrorHolder parseRequestP2PReply(const std::string& reply, const std::shared_ptr<P2PProtocolVar>& var) {
    auto v = std::dynamic_pointer_cast<StunProtocolVar>(var);
    if (!v) return unavailable();
    return kutil::errorUnlessZero(stun_signalling::parseRequestP2PReply(StunDialect::snake(), reply, *v));
}

kutil::ErrorHolder parseIsPunchReadyReply(const std::shared_ptr<P2PParams>& params, const std::string& reply,
                                          const std::shared_ptr<P2PProtocolVar>& var) {
    auto v = std::dynamic_pointer_cast<StunProtocolVar>(var);
    if (!v) return unavailable();
    return kutil::errorUnlessZero(
        stun_signalling::parseIsPunchReadyReply(StunDialect::snake(), params.get(), reply, *v));
}

}  // namespace knet::p2p
