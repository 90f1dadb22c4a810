#include "net/p2p/p2p_helpers.h"

#include <atomic>
#include <climits>
#include <cmath>

#include "net/gateway/http_response.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/p2p_http_client.h"
#include "net/p2p/p2p_protocol.h"
#include "net/p2p/p2p_protocol_http_msg.h"

namespace knet::p2p {

bool readBoundedInteger(const nlohmann::json& value, int64_t minValue, int64_t maxValue, int64_t* out) {
    int64_t number = 0;
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(INT64_MAX)) return false;
        number = static_cast<int64_t>(v);
    } else if (value.is_number_integer()) {
        number = value.get<int64_t>();
    } else if (value.is_number_float()) {
        // The conversion to an integer is defined only inside [-2^63, 2^63);
        // NaN fails both comparisons.
        constexpr double kTwoTo63 = 9223372036854775808.0;
        const double v = value.get<double>();
        if (!(v >= -kTwoTo63 && v < kTwoTo63) || std::trunc(v) != v) return false;
        number = static_cast<int64_t>(v);
    } else {
        return false;
    }
    if (number < minValue || number > maxValue) return false;
    *out = number;
    return true;
}

kutil::ErrorHolder checkReplyErrorCode(const nlohmann::json& reply) {
    if (reply.is_discarded() || !reply.is_object()) return kutil::makeError(error::kBadBody);
    const auto it = reply.find("error_code");
    int64_t code = 0;
    if (it == reply.end() || !readBoundedInteger(*it, INT32_MIN, INT32_MAX, &code)) {
        return kutil::makeError(error::kBadBody);
    }
    if (code == 0) return nullptr;
    return kutil::makeError(static_cast<int32_t>(code));
}

void setDefaultP2PHeaders(const std::shared_ptr<P2PClientInfo>& clientInfo,
                          const std::shared_ptr<aio::HTTPClient>& client) {
    if (!clientInfo || !client) return;
    client->setHeader("Host", "127.0.0.1");
    client->setHeader("Connection", "keep-alive");
    client->setHeader("X-Client-Model", clientInfo->clientModel);
    client->setHeader("X-Client-UUID", clientInfo->uuid);
}

kutil::ErrorHolder applyDigestAuthorization(const std::shared_ptr<P2PParams>& params,
                                            const std::shared_ptr<aio::HTTPClient>& client) {
    if (!params || !client) return kutil::makeError(error::kUnavailable);
    const std::string challenge = client->getHeader("WWW-Authenticate");
    if (challenge.empty()) return kutil::makeError(error::kNoResponse);
    auto p2pClient = std::dynamic_pointer_cast<P2PHTTPClient>(client);
    if (!p2pClient) return kutil::makeError(error::kUnavailable);
    std::string answer;
    if (!P2PHTTPClient::digestAuthorization("POST", "WWW-Authenticate: " + challenge,
                                            params->strUserName, params->strPassword,
                                            p2pClient->requestPath(), answer)) {
        return kutil::makeError(error::kNoResponse);
    }
    client->setHeader("Authorization", answer);
    return nullptr;
}

void postErrorMessage(const std::weak_ptr<P2PProtocol>& protocol, const std::weak_ptr<void>& client,
                      int code) {
    auto self = protocol.lock();
    auto http = client.lock();
    if (!self || !http) return;
    auto msg = std::make_shared<P2PProtocolHttpMsg>();
    msg->error = gateway::Error(code);
    self->postHttpMessage(std::move(msg));
}

void postResponseMessage(const std::weak_ptr<P2PProtocol>& protocol,
                         const std::weak_ptr<aio::HTTPClient>& client, const std::string* text) {
    auto self = protocol.lock();
    auto http = client.lock();
    if (!self || !http) return;
    auto msg = std::make_shared<P2PProtocolHttpMsg>();
    msg->response = std::make_shared<gateway::HTTPResponse>(http->getStatusCode(), http->getResponse());
    if (text) msg->body = std::make_shared<std::string>(*text);
    self->postHttpMessage(std::move(msg));
}

aio::ClientCallbacks connectionCallbacks(const std::weak_ptr<P2PProtocol>& protocol,
                                         const std::weak_ptr<void>& client) {
    aio::ClientCallbacks callbacks;
    callbacks.onError = [protocol, client](int code) { postErrorMessage(protocol, client, code); };
    callbacks.onConnected = [protocol, client] {
        auto self = protocol.lock();
        if (!self || client.expired()) return;
        self->postMessage(self->makeFinishingMessage());
    };
    return callbacks;
}

aio::HTTPClientCallbacks streamClientCallbacks(const std::weak_ptr<P2PProtocol>& protocol,
                                               const std::weak_ptr<aio::HTTPClient>& client) {
    aio::HTTPClientCallbacks callbacks;
    callbacks.onError = [protocol, client](int code) { postErrorMessage(protocol, client, code); };
    // The client's callbacks never overlap (they run under its mutex), so
    // the last reported exchange needs no lock of its own.
    auto reported = std::make_shared<uint64_t>(UINT64_MAX);
    callbacks.onData = [protocol, client, reported](const char* data, int) {
        if (!data) return;  // body bytes committed to the buffer
        auto http = std::dynamic_pointer_cast<P2PHTTPClient>(client.lock());
        if (!http) return;
        const uint64_t exchange = http->exchangeCount();
        if (exchange == *reported) return;  // body bytes of a reported response
        *reported = exchange;
        postResponseMessage(protocol, client, nullptr);
    };
    return callbacks;
}

}  // namespace knet::p2p
