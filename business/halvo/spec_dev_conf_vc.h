#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness {

inline constexpr const char* kSpecDevConfVCPath = "/korrin/deviceManager/v1/getSpecDevConfVC";

using VerificationCodeCallback = std::function<void(int32_t code, const std::string& account)>;

// Asks the platform to send a verification code to the owner of device
// `deviceId` (for a device password reset). The callback runs once on the
// gateway's thread with the reply check's code and an empty account, or 0
// and the owner's account ("result"/"cloudUserName", empty when absent);
// kCloudReplyUnreadable when the account is not a JSON string.
void getSpecDevConfVC(const std::string& deviceId, VerificationCodeCallback callback);
void getSpecDevConfVC(const std::string& deviceId, VerificationCodeCallback callback,
                      const std::shared_ptr<knet::gateway::ServiceGateway>& gateway);

}  // namespace kbusiness::HalvoBusiness
