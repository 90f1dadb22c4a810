#pragma once

#include <string>

namespace knet::gateway {

// The keys with which the consumer-cloud services sign their requests. They
// are settings: each cloud checks against the values it was deployed with,
// so the application loads those; the defaults only have the right shape.
// None of them is ever sent (except the access key id) or logged.
struct CloudSigningSettings {
    // Sent after "AccessKey=" in every "X-Authorization" header (UUID form).
    std::string accessKeyId;
    // HMAC-SHA1 key of the "X-Authorization" signature (UUID form).
    std::string signingSecret;
    // Key of the find-password service's timespan signature (40 hex digits).
    std::string findPwdSigningKey;
    // Key of the shopping service's timespan signature (40 hex digits).
    std::string shoppingSigningKey;
};

CloudSigningSettings defaultCloudSigningSettings();

// The process-wide settings; safe from any thread. Every request takes the
// values current when its service prepares it.
CloudSigningSettings cloudSigningSettings();
void setCloudSigningSettings(const CloudSigningSettings& settings);

}  // namespace knet::gateway
