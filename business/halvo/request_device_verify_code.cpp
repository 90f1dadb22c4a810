#include "business/halvo/request_device_verify_code.h"

#include "business/halvo/spec_dev_conf_vc.h"

namespace kbusiness::HalvoBusiness {

// The reset page's name for the platform's verification-code call: the
// account the platform names is the bound phone number.
void requestDeviceVerifyCode(const std::string& deviceId, DeviceVerifyCodeCallback callback) {
    getSpecDevConfVC(deviceId, std::move(callback));
}

void requestDeviceVerifyCode(const std::string& deviceId, DeviceVerifyCodeCallback callback,
                             const std::shared_ptr<knet::gateway::ServiceGateway>& gateway) {
    getSpecDevConfVC(deviceId, std::move(callback), gateway);
}

}  // namespace kbusiness::HalvoBusiness
