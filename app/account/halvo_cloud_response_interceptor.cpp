#include "app/account/halvo_cloud_response_interceptor.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/account/halvo_account_manager.h"
#include "business/halvo/parse_cloud_error_code.h"
#include "net/gateway/http_request.h"

namespace {

// Stands for "never broadcast", so that any clock value may be a time.
constexpr int64_t kNever = std::numeric_limits<int64_t>::min();

constexpr int kTokenExpired = -82402;
constexpr int kRightsUpdated = -80144;
constexpr int kNoAccessNow = -80136;
constexpr int kAccountExpired = -80113;
constexpr int kClientLimit = -80125;

int clampLimit(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(value);  // truncates toward zero
}

// "result" -> "clientLimit" of the reply, as a count of computers.
int clientLimitOf(const nlohmann::json& document) {
    if (!document.is_object()) return 0;
    const auto result = document.find("result");
    if (result == document.end() || !result->is_object()) return 0;
    const auto limit = result->find("clientLimit");
    if (limit == result->end()) return 0;
    if (limit->is_number_unsigned()) {
        const uint64_t value = limit->get<uint64_t>();
        return value > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
    }
    if (limit->is_number_integer()) {
        const int64_t value = limit->get<int64_t>();
        return value <= 0 ? 0 : value > INT_MAX ? INT_MAX : static_cast<int>(value);
    }
    if (limit->is_number_float()) return clampLimit(limit->get<double>());
    if (limit->is_boolean()) return limit->get<bool>() ? 1 : 0;
    return 0;
}

int64_t systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

HalvoCloudResponseInterceptor::HalvoCloudResponseInterceptor(std::weak_ptr<HalvoAccountManager> manager, Clock clock)
    : manager_(std::move(manager)), clock_(clock ? std::move(clock) : Clock(systemSeconds)) {
    lastBroadcast_.store(kNever);
}

int HalvoCloudResponseInterceptor::onResponse(std::shared_ptr<knet::gateway::Request> request,
                                              std::shared_ptr<knet::gateway::Response>,
                                              std::shared_ptr<std::string> body) {
    return intercept(body, sentInCurrentSession(request));
}

bool HalvoCloudResponseInterceptor::sentInCurrentSession(const std::shared_ptr<knet::gateway::Request>& request) const {
    const auto http = std::dynamic_pointer_cast<knet::gateway::HTTPRequest>(request);
    if (!http) return true;
    const std::string cookie = http->getHeader("Cookie");
    if (cookie.empty()) return true;
    const auto manager = manager_.lock();
    return !manager || manager->sessionToken() == cookie;
}

bool HalvoCloudResponseInterceptor::accountEvent(const std::shared_ptr<std::string>& body, int* replyCode, int* code,
                                                 int* second) {
    nlohmann::json document;
    *replyCode = kbusiness::HalvoBusiness::parseCloudErrorCode("common", 0, body, document);
    switch (*replyCode) {
        case kTokenExpired:
        case kRightsUpdated:
        case kNoAccessNow:
        case kAccountExpired:
            *second = 0;
            break;
        case kClientLimit:
            *second = clientLimitOf(document);
            break;
        default:
            return false;
    }
    *code = *replyCode;
    return true;
}

int HalvoCloudResponseInterceptor::intercept(const std::shared_ptr<std::string>& body, bool currentSession) {
    int replyCode = 0;
    int code = 0;
    int second = 0;
    if (!accountEvent(body, &replyCode, &code, &second)) {
        const bool noCode = replyCode == 0 || replyCode == kbusiness::HalvoBusiness::kCloudReplyIncomplete ||
                            replyCode == kbusiness::HalvoBusiness::kCloudReplyNotJson;
        return noCode ? kPassedOver : kLookedAt;
    }
    // The event speaks of a session that is over: the one that runs now
    // keeps its login, and the window stays open for its own events.
    if (!currentSession) return kLookedAt;
    const int64_t now = clock_();
    int64_t last = lastBroadcast_.load();
    do {
        if (last != kNever && now - last <= kBroadcastIntervalSeconds) return kLookedAt;
    } while (!lastBroadcast_.compare_exchange_weak(last, now));
    if (auto manager = manager_.lock()) manager->handleBroadcast(code, second);
    return kLookedAt;
}

int64_t HalvoCloudResponseInterceptor::lastBroadcastTime() const {
    const int64_t last = lastBroadcast_.load();
    return last == kNever ? 0 : last;
}
