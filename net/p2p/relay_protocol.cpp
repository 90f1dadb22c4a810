#include "net/p2p/relay_protocol.h"

#include <nlohmann/json.hpp>

#include "net/p2p/p2p_error.h"
#include "net/p2p/p2p_http_client.h"
#include "net/utils/url.h"

namespace knet::p2p {

namespace {

// Numbers the request ids; only the P2P processing thread draws from it.
int32_t requestCounter = 0;

// "host:port" with the default port filled in; empty stays empty.
void normaliseAddress(std::string& address, int defaultPort) {
    if (address.empty()) return;
    std::string host;
    int port = defaultPort;
    utils::splitHostPort(address, defaultPort, &host, &port);
    address = host + ":" + std::to_string(port);
}

}  // namespace

int32_t RelayProtocol::nextRequestNumber() { return requestCounter; }

kutil::ErrorHolder RelayProtocol::init(std::shared_ptr<P2PParams> p, std::shared_ptr<P2PClientInfo> c,
                                       std::shared_ptr<P2PServerInfo> s) {
    if (!p || !c || !s) return kutil::makeError(error::kUnavailable);
    P2PProtocol::init(std::move(p), std::move(c), std::move(s));
    if (!var) return kutil::makeError(error::kUnavailable);
    var->p2pFlag = 1;
    normaliseAddress(params->relayHttpServer, 80);
    normaliseAddress(params->relayHttpsServer, 443);
    auto v = relayVar();
    if (!v) return nullptr;  // a protocol without relay state has nothing more to set up
    v->relayHost = params->relayHttpsServer;
    v->requestId = clientInfo->uuid + std::to_string(requestCounter);
    ++requestCounter;
    buildUserAgent();
    return nullptr;
}

void RelayProtocol::errorDetail(int32_t code, int32_t& primary, int32_t& secondary) {
    if (code == error::kTimeout) {
        primary = firstHttpStatus == 410 ? error::kRelayGone : error::kTimeout;
        firstHttpStatus = primary;
        return;
    }
    P2PProtocol::errorDetail(code, primary, secondary);
}

std::shared_ptr<P2PLogInfo> RelayProtocol::logInfo() {
    auto v = relayVar();
    return v ? v->logRecord : nullptr;
}

void RelayProtocol::useAlternateAccess() {
    auto v = relayVar();
    if (!v) return P2PProtocol::useAlternateAccess();
    v->token = (serverInfo ? serverInfo->token : std::string()) + ";tokenType=trusteeAppToken";
    v->accessKind = 2;
}

void RelayProtocol::useSharedAccess() {
    auto v = relayVar();
    if (!v || !params) return;
    const auto list = nlohmann::json::parse(params->shareSecond, nullptr, false);
    if (!list.is_array() || list.empty() || !list[0].is_object()) return;
    const auto id = list[0].find("shareId");
    if (id == list[0].end() || !id->is_string()) return;
    v->shareId = id->get<std::string>();
    v->token = (serverInfo ? serverInfo->token : std::string()) +
               ";tokenType=sharerAppToken;shareId=" + v->shareId;
    v->accessKind = 1;
}

void RelayProtocol::useDefaultAccess() {
    auto v = relayVar();
    if (!v) return P2PProtocol::useDefaultAccess();
    v->token = serverInfo ? serverInfo->token : std::string();
    v->accessKind = 0;
}

void RelayProtocol::buildUserAgent() {
    auto v = relayVar();
    if (v) v->userAgent = "Client=" + v->clientDescription + "/" + v->version;
}

kutil::ErrorHolder RelayProtocol::connectRelayClient(const std::shared_ptr<aio::HTTPClient>& client,
                                                     bool watchConnect) {
    if (!client) return kutil::makeError(error::kUnavailable);
    auto v = relayVar();
    std::string host;
    int port = 443;
    utils::splitHostPort(v ? v->relayHost : std::string(), 443, &host, &port);
    attachClientCallbacks(client, watchConnect, false);
    return client->setServer(host, port);
}

void RelayProtocol::attachClientCallbacks(const std::shared_ptr<aio::HTTPClient>& client,
                                          bool watchConnect, bool rawFlag) {
    if (!client) return;
    std::weak_ptr<RelayProtocol> self = std::static_pointer_cast<RelayProtocol>(shared_from_this());
    std::weak_ptr<aio::HTTPClient> weakClient = client;
    aio::HTTPClientCallbacks callbacks;
    callbacks.onError = [self, weakClient](int code) {
        auto p = self.lock();
        auto c = weakClient.lock();
        if (p && c) p->onClientError(c, code);
    };
    // One message per response head: body bytes that follow it go to the
    // receive buffer, not through the queue. Callbacks of one client never
    // overlap, so the last reported exchange needs no lock.
    auto reported = std::make_shared<uint64_t>(UINT64_MAX);
    callbacks.onData = [self, weakClient, reported](const char* data, int length) {
        if (!data) return;
        auto p = self.lock();
        auto c = weakClient.lock();
        if (!p || !c) return;
        if (auto p2p = std::dynamic_pointer_cast<P2PHTTPClient>(c)) {
            const uint64_t exchange = p2p->exchangeCount();
            if (exchange == *reported) return;
            *reported = exchange;
        }
        p->onClientData(c, data, length);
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

void RelayProtocol::onClientError(const std::shared_ptr<aio::HTTPClient>& client, int code) {
    auto msg = std::make_shared<RelayProtocolMsg>();
    msg->error = gateway::Error(code);
    msg->client = client;
    postHttpMessage(std::move(msg));
}

void RelayProtocol::onClientData(const std::shared_ptr<aio::HTTPClient>& client, const char* data,
                                 int length) {
    auto msg = std::make_shared<RelayProtocolMsg>();
    msg->response = std::make_shared<gateway::HTTPResponse>(client->getStatusCode(), client->getResponse());
    msg->body = std::make_shared<std::string>(data, data + (length > 0 ? length : 0));
    msg->client = client;
    postHttpMessage(std::move(msg));
}

void RelayProtocol::onClientConnected(const std::shared_ptr<aio::HTTPClient>& client) {
    auto msg = std::make_shared<RelayProtocolMsg>();
    msg->client = client;
    std::weak_ptr<RelayProtocol> self = std::static_pointer_cast<RelayProtocol>(shared_from_this());
    msg->callback = [self](std::shared_ptr<kutil::container::Message> m) {
        auto p = self.lock();
        auto relayMsg = std::dynamic_pointer_cast<RelayProtocolMsg>(m);
        if (p && relayMsg) p->onConnected(relayMsg);
    };
    postMessage(std::move(msg));
}

}  // namespace knet::p2p
