#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::message {

// Where and how the push long connection connects. The address and the two
// keys are the deployment's; the defaults only have the right shape (a host
// under a reserved domain that never resolves). The keys are never logged.
struct PushSettings {
    // An https base URL; its host is the server's (the port below is used).
    std::string serverUrl;
    int32_t port = 51553;
    // Sent as "Access-Key" (UUID form, lower-case hexadecimal).
    std::string accessKey;
    // HMAC-SHA1 key of the "Signature" of the upgrade request (UUID form).
    std::string signingKey;
    // Silence on an established connection after which it counts as lost.
    int64_t readTimeoutMs = 60000;
    // Pause of the reconnect job between two attempts.
    int64_t reconnectPeriodMs = 10000;
    // The application identifier sent as "packageName" at registration.
    std::string packageName;
};

PushSettings defaultPushSettings();

// The process-wide settings; safe from any thread. A service copies them
// when it is made.
PushSettings pushSettings();
void setPushSettings(const PushSettings& settings);

}  // namespace kbusiness::message
