#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/gateway/base_response_interceptor.h"

class HalvoAccountManager;

// Watches the business cloud's replies for the five account events (login
// token expired, rights updated, no access at this time, account expired,
// client limit reached) and hands at most one to the account manager per 60
// seconds.
//
// Threads: onResponse runs on network runner threads (one service's
// interceptors never at once, but several services' may), so the time of
// the last broadcast is an atomic claimed by compare-exchange: of two
// events within the window only one wins.
class HalvoCloudResponseInterceptor : public knet::gateway::BaseResponseInterceptor {
public:
    // Seconds since 1970; the system clock unless a test gives its own.
    using Clock = std::function<int64_t()>;

    static constexpr int64_t kBroadcastIntervalSeconds = 60;
    // What intercept returns for a reply without an error, without a
    // readable code or without a JSON body; and for every other reply.
    static constexpr int kPassedOver = -1;
    static constexpr int kLookedAt = 0;

    explicit HalvoCloudResponseInterceptor(std::weak_ptr<HalvoAccountManager> manager, Clock clock = {});

    int onResponse(std::shared_ptr<knet::gateway::Request> request, std::shared_ptr<knet::gateway::Response> response,
                   std::shared_ptr<std::string> body) override;
    // The reply body's part of onResponse. `currentSession`: the request
    // went out under the session that runs now.
    int intercept(const std::shared_ptr<std::string>& body, bool currentSession = true);

    // The account event of a reply body: true with its code and second
    // value (the client limit of -80125, clamped to 0..2^31-1; 0 for text,
    // NaN, a negative number or no member), false when there is none.
    // `replyCode` receives the reply check's code either way.
    static bool accountEvent(const std::shared_ptr<std::string>& body, int* replyCode, int* code, int* second);

    // 0 when it never broadcast.
    int64_t lastBroadcastTime() const;

private:
    // False when the request carried the cookie of a session that is over
    // (logged out, or replaced by the next login).
    bool sentInCurrentSession(const std::shared_ptr<knet::gateway::Request>& request) const;

    std::weak_ptr<HalvoAccountManager> manager_;
    Clock clock_;
    // Whole seconds since 1970 of the last broadcast, or a mark for none.
    std::atomic<int64_t> lastBroadcast_;
};
