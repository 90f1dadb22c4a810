#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "business/device/device_comm_param.h"
#include "business/device/device_login.h"
#include "business/device/device_response.h"
#include "business/device/login_reply.h"
#include "net/gateway/http_request.h"
#include "net/gateway/request.h"
#include "net/gateway/request_delegate.h"
#include "util/threads/semaphore.h"

namespace kbusiness::device {

// The channel through which one device JSON request travels to its device
// and the reply comes back: the request text becomes a gateway request (how
// is the subclass's business), goes to the service gateway, and the reply
// either wakes the blocked caller (sendSync) or goes to a callback
// (sendAsync). When a device reached directly answers that it is not logged
// in, the channel logs in once (probe, then credentials when asked for),
// stores the login token in the shared parameter record, and sends the
// request again; a device that still refuses gets its reply returned.
//
// A channel serves one logical request and is always owned by a shared
// pointer: sending locks its own weak reference (shared_from_this, which
// throws std::bad_weak_ptr for a channel no shared pointer owns), and the
// reply handlers hold only weak references, so a channel released before
// its reply drops the reply (an error line, no callback).
//
// Threads: sendSync blocks its caller and must not run on the gateway
// thread or a network thread, which deliver the reply. Reply handlers and
// every asynchronous step run on the thread that completes the gateway
// request. markCancelled may be called from any thread. Request texts and
// reply bodies are logged at debug level with their secrets masked; the
// login's bodies and replies are never logged.
class DeviceRequestImpl : public knet::gateway::Request,
                          public std::enable_shared_from_this<DeviceRequestImpl> {
public:
    // Takes the reply; may change it.
    using Callback = std::function<void(DeviceResponse&)>;
    // The login sends with these.
    static constexpr int kLoginPriority = 1;
    static constexpr int kDefaultTimeout = -1;

    explicit DeviceRequestImpl(std::shared_ptr<DeviceCommParam> param);
    // Wakes a synchronous caller still waiting.
    ~DeviceRequestImpl() override;

    // Marks the channel cancelled (every later send returns code 1, or id
    // 0, without sending) and cancels the request in flight, waking a
    // synchronous caller. True when the channel, or its request in flight,
    // was already cancelled; false otherwise, also when nothing was in
    // flight.
    bool markCancelled() override;

    // The gateway request for a device JSON text; a timeout of -1 keeps the
    // request's default.
    virtual std::shared_ptr<knet::gateway::HTTPRequest> buildRequest(const std::string& text,
                                                                     int timeoutMs) = 0;
    // Hands the request to the gateway; returns its id. The delegate must be
    // completed exactly once: by the gateway, or at once (id 0) when there
    // is no gateway to hand it to, so that no caller waits for ever.
    virtual uint32_t sendRequest(std::shared_ptr<knet::gateway::HTTPRequest> request, int priority,
                                 knet::gateway::RequestDelegate delegate) = 0;
    // Cancels currentRequest() on the gateway.
    virtual void cancelRequest() = 0;
    // Hooks of the login: the body of each login result, a refusal of the
    // credentials, a new token just before it is stored.
    virtual void onLoginReply(const std::string& body);
    virtual void onLoginRejected();
    virtual void onLoginToken(const std::string& token);

    // Sends and blocks until the reply, with the login retry. `priority`
    // goes to the gateway unchanged (device requests pass 1); `timeoutMs`
    // -1 keeps the request's default. There is no wait limit of its own:
    // the request's timeout in its service ends it.
    DeviceResponse sendSync(const std::string& text, int priority, int timeoutMs);
    // Sends without waiting, with the login retry; the callback gets the
    // final reply, at most once. Returns the id of the first send; 0 when
    // the channel was cancelled (nothing is sent and the callback is never
    // called) or when there was no gateway (the callback has then already
    // had the gateway's code).
    uint32_t sendAsync(const std::string& text, Callback callback, int priority, int timeoutMs);
    // One send without any login handling.
    DeviceResponse sendAndWait(const std::string& text, int priority, int timeoutMs);
    uint32_t send(const std::string& text, Callback callback, int priority, int timeoutMs);

    // The reply as the caller gets it from the transport's outcome: the
    // transport's error, and the body as received, or, for a request that
    // went through a recorder (`forwarded`), the recorder's inner
    // "error_code" and the compact text of its "content" (-600004 for a body
    // that is not JSON, -600005 when either member is missing). Without a
    // body the transport's error stands.
    static DeviceResponse parseReply(const std::shared_ptr<std::string>& body,
                                     knet::gateway::Error error, bool forwarded);

    const std::shared_ptr<DeviceCommParam>& param() const { return param_; }
    // Id the gateway gave the last send; 0 before the first.
    uint32_t requestId() const { return requestId_.load(std::memory_order_acquire); }
    // The gateway request in flight; empty when none.
    std::shared_ptr<knet::gateway::HTTPRequest> currentRequest() const;

private:
    struct SyncReply;
    struct AsyncLogin;
    enum class Logging { Bodies, Quiet };

    std::shared_ptr<kutil::threads::Semaphore> signal();
    DeviceResponse exchange(const std::string& text, int priority, int timeoutMs, Logging logging);
    uint32_t post(const std::string& text, Callback callback, int priority, int timeoutMs,
                  Logging logging);
    // Holds `request` as the one in flight and sends it; the id is kept
    // unless a later send has already replaced the request.
    uint32_t dispatch(const std::shared_ptr<knet::gateway::HTTPRequest>& request, int priority,
                      knet::gateway::RequestDelegate delegate);
    void logBody(const char* format, const std::string& body) const;

    // Whether the reply calls for the one login of this channel; takes the
    // chance when it does.
    bool takeLoginRetry(const DeviceResponse& reply);
    DeviceResponse login();
    DeviceResponse loginWithCredentials(const LoginReply& offer);
    // The hooks and the token store for an evaluated login reply.
    void applyLoginOutcome(LoginOutcome outcome, const LoginReply& loginReply);

    // Steps of the asynchronous login, each run with the channel alive.
    static void afterFirstReply(const std::shared_ptr<DeviceRequestImpl>& self,
                                const std::shared_ptr<AsyncLogin>& state, DeviceResponse& reply);
    static void afterProbe(const std::shared_ptr<DeviceRequestImpl>& self,
                           const std::shared_ptr<AsyncLogin>& state, DeviceResponse& reply);
    static void afterCredentials(const std::shared_ptr<DeviceRequestImpl>& self,
                                 const std::shared_ptr<AsyncLogin>& state, DeviceResponse& reply);
    static void finishLogin(const std::shared_ptr<DeviceRequestImpl>& self,
                            const std::shared_ptr<AsyncLogin>& state, DeviceResponse& reply);

    // Given at construction, never replaced; the token inside it is shared
    // by every channel over the record.
    const std::shared_ptr<DeviceCommParam> param_;
    std::atomic<uint32_t> requestId_{0};
    // Cleared when the login retry starts: a channel logs in at most once.
    std::atomic<bool> loginRetryAllowed_{true};

    // Guards currentRequest_ and replySignal_ (the caller's thread sets
    // them, markCancelled reads them from any thread).
    mutable std::mutex mutex_;
    std::shared_ptr<knet::gateway::HTTPRequest> currentRequest_;
    // Made by the first synchronous send or login; its mutex guards the
    // delivered flag of each SyncReply.
    std::shared_ptr<kutil::threads::Semaphore> replySignal_;
};

}  // namespace kbusiness::device
