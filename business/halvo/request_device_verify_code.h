#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness {

using DeviceVerifyCodeCallback = std::function<void(int errorCode, const std::string& phone)>;

// Has the cloud send a verification code to the phone number bound to
// device `deviceId`, for a reset of the device's password. The callback
// runs once, on the gateway's thread, with the cloud's code (0 on success)
// and, on success, the number the code went to (empty when the cloud does
// not say). The platform request's own time-out (30 s) bounds the wait.
void requestDeviceVerifyCode(const std::string& deviceId, DeviceVerifyCodeCallback callback);
// The same on `gateway` instead of the business gateway.
void requestDeviceVerifyCode(const std::string& deviceId, DeviceVerifyCodeCallback callback,
                             const std::shared_ptr<knet::gateway::ServiceGateway>& gateway);

}  // namespace kbusiness::HalvoBusiness
