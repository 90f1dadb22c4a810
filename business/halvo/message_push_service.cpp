#include "business/halvo/message_push_service.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "net/aio/runner_options.h"
#include "net/aio/websocket_client.h"
#include "net/utils/digest_hex.h"
#include "util/log/log.h"
#include "util/string/url_coding.h"
#include "util/threads/thread_name.h"

namespace kbusiness::message {

namespace {

constexpr int32_t kSwitchingProtocols = 101;

// The code of a client operation's result, 0 for success.
int errorOf(const kutil::ErrorHolder& e) { return kutil::errorCode(e); }

}  // namespace

MessagePushService::MessagePushService() : MessagePushService(pushSettings()) {}

MessagePushService::MessagePushService(PushSettings settings) : settings_(std::move(settings)) {}

MessagePushService::~MessagePushService() {
    {
        std::lock_guard<std::mutex> lock(jobMutex_);
        stopping_ = true;
    }
    jobWake_.notify_all();
    if (jobThread_.joinable()) jobThread_.join();
    std::shared_ptr<knet::aio::WebSocketClient> client;
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
        client = std::move(client_);
        ++attempt_;
    }
    if (client) client->disconnect();
}

int MessagePushService::start(const PushClientInfo& info) {
    clientInfo_ = info;
    state_.store(PushConnectionState::Started);
    const int rc = connect(false);
    if (rc == 0) return 0;
    state_.store(PushConnectionState::Lost);
    launchReconnect();
    return rc;
}

void MessagePushService::setReady() { ready_.store(true); }

int64_t MessagePushService::attempts() const {
    std::lock_guard<std::mutex> lock(clientMutex_);
    return static_cast<int64_t>(attempt_);
}

std::shared_ptr<knet::aio::WebSocketClient> MessagePushService::currentClient() const {
    std::lock_guard<std::mutex> lock(clientMutex_);
    return client_;
}

std::string MessagePushService::postedPushToken() const {
    std::lock_guard<std::mutex> lock(tokenMutex_);
    return postedPushToken_;
}

void MessagePushService::setPostedPushToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(tokenMutex_);
    postedPushToken_ = token;
}

bool MessagePushService::isCurrent(uint64_t attempt,
                                   std::shared_ptr<knet::aio::WebSocketClient>* client) const {
    std::lock_guard<std::mutex> lock(clientMutex_);
    if (attempt != attempt_ || !client_) return false;
    if (client) *client = client_;
    return true;
}

int MessagePushService::connect(bool fromJob) {
    // The old client's callbacks stop counting the moment its attempt
    // number is no longer the current one. It is only dropped here, never
    // called: the last reference ends its connection, and a callback of it
    // that runs meanwhile holds one of its own. Calling into it would wait
    // for its mutex, which a callback holds while the service may be
    // destroyed on that thread, joining this one.
    std::shared_ptr<knet::aio::WebSocketClient> old;
    uint64_t attempt = 0;
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
        old = std::move(client_);
        attempt = ++attempt_;
        // Set with the new attempt number, so that a late report of the old
        // client cannot undo it, and before the attempt starts, so that a
        // failure reported at once finds it and leaves the retry to the job.
        if (fromJob) state_.store(PushConnectionState::Connecting);
    }
    old.reset();

    auto client = knet::aio::WebSocketClient::create(knet::aio::signalRunnerOptions);
    if (auto e = client->setReadTimeout(settings_.readTimeoutMs)) return errorOf(e);
    // Empty while the service is being destroyed (the job may still be
    // here): the client's callbacks then find no service.
    std::weak_ptr<MessagePushService> weak = weak_from_this();
    knet::aio::HTTPClientCallbacks callbacks;
    callbacks.onError = [weak, attempt](int code) {
        if (auto self = weak.lock()) self->onConnectionLost(attempt, code);
    };
    callbacks.onData = [weak, attempt](const char* data, int length) {
        if (auto self = weak.lock()) self->onReceive(attempt, data, length);
    };
    callbacks.onConnected = [weak, attempt] {
        auto self = weak.lock();
        if (!self) return;
        const int rc = self->sendHandshake(attempt);
        if (rc != 0) self->onConnectionLost(attempt, rc);
    };
    if (auto e = client->setCallbacks(callbacks, false)) return errorOf(e);
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
        // Nothing else makes attempts while this one runs: start runs before
        // the job thread exists, and the job thread is the only other caller.
        client_ = client;
    }
    return errorOf(client->setServer(hostOf(settings_.serverUrl), settings_.port));
}

int MessagePushService::sendHandshake(uint64_t attempt) {
    std::shared_ptr<knet::aio::WebSocketClient> client;
    if (!isCurrent(attempt, &client)) return 0;
    client->clearHeaders();
    client->setVersion(kWebSocketVersion);
    client->setHeader("Upgrade", "websocket");
    client->setHeader("Connection", "upgrade");
    client->setHeader("Access-Key", settings_.accessKey);
    client->setHeader("Signature", signature(clientInfo_, settings_.signingKey));
    client->setHeader("Terminal-UUID", clientInfo_.terminalUuid);
    // The HTTP client takes no body as length 0 (it refuses negative ones).
    return errorOf(client->sendRequest("GET", handshakePath(clientInfo_), nullptr, 0));
}

void MessagePushService::onReceive(uint64_t attempt, const char* data, int length) {
    std::shared_ptr<knet::aio::WebSocketClient> client;
    if (!isCurrent(attempt, &client)) return;
    const auto status = static_cast<int32_t>(client->getStatusCode() & 0xFFFFFFFF);
    client.reset();
    if (status != kSwitchingProtocols) {
        onConnectionLost(attempt, status);
        return;
    }
    if (length > 0 && data) {
        onMessage(std::string(data, static_cast<size_t>(length)));
        return;
    }
    onConnected();
    state_.store(PushConnectionState::Connected);
    generation_.fetch_add(1);
}

void MessagePushService::onConnectionLost(uint64_t attempt, int code) {
    if (!isCurrent(attempt, nullptr)) return;
    // The client has logged the failure itself; the code adds nothing here.
    (void)code;
    const PushConnectionState old = state_.exchange(PushConnectionState::Lost);
    // A job already waits (Lost) or made this attempt and goes on (Connecting).
    if (old != PushConnectionState::Connecting && old != PushConnectionState::Lost) {
        launchReconnect();
    }
}

void MessagePushService::launchReconnect() {
    std::lock_guard<std::mutex> lock(jobMutex_);
    if (stopping_) return;
    jobRequested_ = true;
    jobGeneration_ = generation_.load();
    if (!jobThread_.joinable()) {
        try {
            jobThread_ = std::thread([this] { reconnectLoop(); });
        } catch (const std::system_error& e) {
            // Without the thread the service stays Lost until it is made anew.
            jobRequested_ = false;
            kutil::Log::print(kutil::Log::Error, kLogTag, "reconnect thread cannot start: %s",
                              e.what());
            return;
        }
    }
    jobWake_.notify_all();
}

void MessagePushService::reconnectLoop() {
    kutil::threads::setThreadName(kReconnectThreadName);
    const auto period = std::chrono::milliseconds(settings_.reconnectPeriodMs);
    std::unique_lock<std::mutex> lock(jobMutex_);
    while (true) {
        jobWake_.wait(lock, [this] { return stopping_ || jobRequested_; });
        if (stopping_) return;
        jobRequested_ = false;
        const int32_t held = jobGeneration_;
        // A connection that ended within a period of the job's last attempt
        // waits out the rest of that period first. A server that completes
        // every upgrade and closes at once would otherwise be reconnected to
        // as fast as it answers, each handshake repeating the registrations.
        // A loss after a longer connection still reconnects at once.
        if (lastJobAttempt_) {
            jobWake_.wait_until(lock, *lastJobAttempt_ + period, [this] { return stopping_; });
            if (stopping_) return;
        }
        // One job: ends when a handshake completed since it was made, when
        // the state leaves Lost and Connecting, or when a new job replaces it.
        while (!stopping_ && !jobRequested_ && generation_.load() == held) {
            const PushConnectionState s = state_.load();
            if (s == PushConnectionState::Lost) {
                lastJobAttempt_ = std::chrono::steady_clock::now();
                lock.unlock();
                if (connect(true) != 0) {
                    PushConnectionState expected = PushConnectionState::Connecting;
                    state_.compare_exchange_strong(expected, PushConnectionState::Lost);
                }
                lock.lock();
            } else if (s != PushConnectionState::Connecting) {
                break;
            }
            jobWake_.wait_for(lock, period, [this] { return stopping_ || jobRequested_; });
        }
    }
}

std::string MessagePushService::handshakePath(const PushClientInfo& info) {
    const std::pair<const char*, const std::string*> params[] = {
        {"ospf", &info.ospf},     {"appVer", &info.appVer}, {"netType", &info.netType},
        {"locale", &info.locale}, {"model", &info.model},   {"appType", &info.appType},
    };
    std::string path = kHandshakePathPrefix;
    bool first = true;
    for (const auto& [name, value] : params) {
        // Only ospf goes without a separator, so an empty ospf leaves the
        // query starting with "&".
        const bool isOspf = first;
        first = false;
        if (value->empty()) continue;
        if (!isOspf) path += '&';
        path += name;
        path += '=';
        path += kutil::string::urlEncode(*value);
    }
    return path;
}

std::string MessagePushService::signingText(const PushClientInfo& info) {
    return "{Terminal-UUID=" + info.terminalUuid + ",appType=" + info.appType +
           ",appVer=" + info.appVer + ",locale=" + info.locale + ",model=" + info.model +
           ",netType=" + info.netType + ",ospf=" + info.ospf + "}";
}

std::string MessagePushService::signature(const PushClientInfo& info,
                                          const std::string& signingKey) {
    const std::string text = signingText(info);
    return knet::utils::hmacSha1Hex(signingKey, text.data(), static_cast<int>(text.size()));
}

std::string MessagePushService::hostOf(const std::string& url) {
    std::string rest = url;
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos) rest.erase(0, scheme + 3);
    const size_t end = rest.find_first_of("/?#");
    if (end != std::string::npos) rest.erase(end);
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) rest.erase(0, at + 1);
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        return close == std::string::npos ? rest.substr(1) : rest.substr(1, close - 1);
    }
    const size_t colon = rest.find(':');
    if (colon != std::string::npos) rest.erase(colon);
    return rest;
}

}  // namespace kbusiness::message
