#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "business/halvo/push_client_info.h"
#include "business/halvo/push_settings.h"

namespace knet::aio {
class WebSocketClient;
}

namespace kbusiness::message {

// Where the long connection stands.
enum class PushConnectionState : int32_t {
    Idle = 0,        // constructed, never started
    Started = 1,     // start made the first connection attempt
    Connecting = 2,  // the reconnect job's attempt is under way
    Connected = 3,   // the server answered the upgrade with 101
    Lost = 4,        // closed or failed; the reconnect job reconnects
};

// Keeps one signed TLS WebSocket open to the push server: connects, sends
// the signed upgrade request, and reconnects at once and then every
// reconnect period after a loss; the job's attempts are never closer than a
// period, even when each of them completes a handshake. What is pushed is a
// subclass's business (onConnected, onMessage). Always owned by a shared
// pointer; the network callbacks hold weak references, so a callback whose
// service is gone does nothing.
//
// Threads: start runs on the owner's thread; the callbacks of the client
// (sendHandshake, onReceive, onConnected, onMessage, onConnectionLost) on
// its network runner thread; the reconnect job on the service's own thread
// "Restart long connection", which the destructor wakes and joins. Each
// client's callbacks carry the number of the attempt that made it, so a
// late callback of a replaced client does nothing. No lock of the service
// is held while onConnected or onMessage runs.
class MessagePushService : public std::enable_shared_from_this<MessagePushService> {
public:
    static constexpr const char* kReconnectThreadName = "Restart long connection";
    static constexpr const char* kWebSocketVersion = "13";
    static constexpr const char* kHandshakePathPrefix = "/v1/websocket?";
    // Log tag of the push services.
    static constexpr const char* kLogTag = "messagePushService";

    // Stops and joins the reconnect thread, then ends the connection.
    virtual ~MessagePushService();
    MessagePushService(const MessagePushService&) = delete;
    MessagePushService& operator=(const MessagePushService&) = delete;

    // Copies the description and makes the first connection attempt: 0 when
    // it was started, else the client's error code (the reconnect job then
    // retries). Called once.
    virtual int start(const PushClientInfo& info);
    // Once per completed handshake, on the network thread.
    virtual void onConnected() = 0;
    // Once per received message, on the network thread.
    virtual void onMessage(const std::string& payload) = 0;
    virtual void setReady();

    PushConnectionState state() const { return state_.load(); }
    int32_t generation() const { return generation_.load(); }
    bool isReady() const { return ready_.load(); }
    // Connection attempts made so far (start's and the reconnect job's).
    int64_t attempts() const;
    const PushSettings& settings() const { return settings_; }

    // "/v1/websocket?" and the query: ospf, appVer, netType, locale, model
    // and appType, each "name=" and its percent-encoded value, empty ones
    // left out, "&" before each but ospf.
    static std::string handshakePath(const PushClientInfo& info);
    // "{Terminal-UUID=..,appType=..,appVer=..,locale=..,model=..,netType=..,
    // ospf=..}" with the values as they are (keys in ascending byte order).
    static std::string signingText(const PushClientInfo& info);
    // 40 lower-case hex digits of HMAC-SHA1 over the signing text.
    static std::string signature(const PushClientInfo& info, const std::string& signingKey);
    // The host of an https base URL ("https://host[:port][/...]").
    static std::string hostOf(const std::string& url);

protected:
    // Takes the process-wide settings.
    MessagePushService();
    explicit MessagePushService(PushSettings settings);

    // The client of the current attempt (empty before the first).
    std::shared_ptr<knet::aio::WebSocketClient> currentClient() const;
    // Written by start before the first attempt, read-only afterwards.
    const PushClientInfo& clientInfo() const { return clientInfo_; }

    // The last push token the cloud accepted; shared with the gateway thread.
    std::string postedPushToken() const;
    void setPostedPushToken(const std::string& token);

    std::atomic<int32_t> pushTokenRetries{0};
    std::atomic<int32_t> terminalInfoRetries{0};

private:
    // A new attempt; `fromJob` marks it Connecting (the reconnect job's).
    int connect(bool fromJob);
    int sendHandshake(uint64_t attempt);
    void onReceive(uint64_t attempt, const char* data, int length);
    void onConnectionLost(uint64_t attempt, int code);
    void launchReconnect();
    void reconnectLoop();
    // True when `attempt` made the current client; `client` gets it.
    bool isCurrent(uint64_t attempt, std::shared_ptr<knet::aio::WebSocketClient>* client) const;

    const PushSettings settings_;
    PushClientInfo clientInfo_;
    std::atomic<bool> ready_{false};
    std::atomic<PushConnectionState> state_{PushConnectionState::Idle};
    std::atomic<int32_t> generation_{0};

    mutable std::mutex tokenMutex_;
    std::string postedPushToken_;

    // Guards the client of the current attempt and its number. Never held
    // while a client operation runs (callbacks run under the client's own
    // mutex and take this one).
    mutable std::mutex clientMutex_;
    std::shared_ptr<knet::aio::WebSocketClient> client_;
    uint64_t attempt_ = 0;

    // The reconnect job: requests, the generation it was made at, the end,
    // and when a job last made an attempt (empty before the first).
    std::mutex jobMutex_;
    std::condition_variable jobWake_;
    bool jobRequested_ = false;
    int32_t jobGeneration_ = 0;
    bool stopping_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastJobAttempt_;
    std::thread jobThread_;
};

}  // namespace kbusiness::message
