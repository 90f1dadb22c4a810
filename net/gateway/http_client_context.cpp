#include "net/gateway/http_client_context.h"

#include <strings.h>

#include <utility>

#include "net/utils/url.h"

namespace knet::gateway {

namespace {
constexpr char kSecureScheme[] = "https://";
constexpr size_t kSecureSchemeLength = sizeof(kSecureScheme) - 1;
}  // namespace

// Requests and signalling share the "signal" runners, 64 endpoints each.
const aio::RunnerOptions HTTPClientContext::kRunnerOptions{"signal", 64};

HTTPClientContext::HTTPClientContext(aio::MonotonicClock clock, ClientFactory factory)
    : clock_(std::move(clock)), factory_(std::move(factory)) {}

HTTPClientContext::~HTTPClientContext() = default;

bool HTTPClientContext::isSecureUrl(const std::string& baseUrl) {
    return baseUrl.size() >= kSecureSchemeLength &&
           strncasecmp(baseUrl.c_str(), kSecureScheme, kSecureSchemeLength) == 0;
}

bool HTTPClientContext::connectedAsBound() const {
    if (!client) return false;
    const aio::HTTPRedirect::Origin now = client->connectedOrigin();
    // Hosts are compared without a scheme: the base URL carries one, a
    // transport's host may or may not.
    return now.secure == isSecureUrl(baseUrl) && now.port == port &&
           strcasecmp(utils::defaultPortOfUrl(now.host, nullptr),
                      utils::defaultPortOfUrl(baseUrl, nullptr)) == 0;
}

std::shared_ptr<aio::HTTPClient> HTTPClientContext::createClient() {
    client.reset();
    const int32_t type =
        isSecureUrl(baseUrl) ? aio::HTTPClient::kTransportSSL : aio::HTTPClient::kTransportTCP;
    client = factory_ ? factory_(type, kRunnerOptions) : aio::HTTPClient::create(type, kRunnerOptions);
    return client;
}

int64_t HTTPClientContext::nowMs() const { return clock_ ? clock_() : aio::monotonicMs(); }

void HTTPClientContext::reset() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        request_.request.reset();
        request_.delegate.handler = nullptr;
        held_ = false;
    }
    lastUsedMs = nowMs();
}

void HTTPClientContext::clear() {
    client.reset();
    baseUrl.clear();
    port = 0;
    keepAlive = false;
    lastUsedMs = 0;
    reset();
}

uint64_t HTTPClientContext::beginExchange() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ++exchange_;
}

uint64_t HTTPClientContext::exchange() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exchange_;
}

void HTTPClientContext::setRequest(const QueuedRequest& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    request_ = entry;
    held_ = true;
}

bool HTTPClientContext::takeRequest(uint64_t exchangeNumber, QueuedRequest& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!held_ || exchange_ != exchangeNumber) return false;
    takeLocked(out);
    return true;
}

bool HTTPClientContext::takeRequest(QueuedRequest& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!held_) return false;
    takeLocked(out);
    return true;
}

void HTTPClientContext::takeLocked(QueuedRequest& out) {
    out.id = request_.id;
    out.tag = request_.tag;
    out.request = std::move(request_.request);
    out.delegate = std::move(request_.delegate);
    request_.request.reset();
    request_.delegate.handler = nullptr;
    held_ = false;
}

uint32_t HTTPClientContext::requestId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_.id;
}

std::shared_ptr<Request> HTTPClientContext::request() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_.request;
}

void HTTPClientContext::setClock(aio::MonotonicClock clock) { clock_ = std::move(clock); }

void HTTPClientContext::setClientFactory(ClientFactory factory) { factory_ = std::move(factory); }

}  // namespace knet::gateway
