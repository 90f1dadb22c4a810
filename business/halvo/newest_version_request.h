#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/gateway/service_gateway.h"

namespace kbusiness::appUpdate {

// The newest client version the consumer cloud offers; all zeros and empty
// texts after a failed query.
struct NewestVersionInfo {
    int versionCode = 0;
    std::string versionName;
    std::string versionLog;
    std::string appUrl;
    std::string md5;
    int size = 0;
    int upgradeLevel = 0;
};

using NewestVersionCallback = std::function<void(int code, const NewestVersionInfo&)>;

// The gateway service of the consumer cloud, which signs every request.
inline constexpr const char* kConsumerCloudService = "service.cloud";
inline constexpr const char* kNewestVersionMethod = "getNewestAppVersionWithPlatform";

// Codes besides the gateway's, the reply check's (-1, -10100) and the
// cloud's own: a member of the wrong JSON kind, or a "size" that is not a
// decimal int.
constexpr int kVersionReplyUnreadable = -600004;

// Which client version is the newest for this platform. A plain record the
// caller fills.
//
// Threads: send() may be called on any thread; the callback runs once on
// the gateway's completing thread.
struct NewestVersionRequest {
    int currentVersionCode = 0;
    std::string appPackageName;
    std::string platformVersion;
    std::string platform;     // "WINDOWS", for example
    std::string cloudUserName;  // left out of the request when empty

    // The request body, compact with sorted keys.
    std::string body() const;
    // On `gateway`'s "service.cloud"; cannot be cancelled.
    void send(const std::shared_ptr<knet::gateway::ServiceGateway>& gateway, NewestVersionCallback callback) const;
};

// A "size" text as a base-10 int: leading white space and a sign, then
// digits up to the first other character; false without a digit or past
// the range of an int.
bool parseSizeText(const std::string& text, int& out);

}  // namespace kbusiness::appUpdate
