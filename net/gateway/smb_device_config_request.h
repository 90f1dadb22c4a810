#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/gateway/device_generic_config_request.h"

namespace knet::gateway {

// A device request of the business product line. That line reaches its
// devices through the business cloud, so only the cloud roads are open: a
// request for the device road is never sendable.
class SMBDeviceConfigRequest : public DeviceGenericConfigRequest {
public:
    // Cloud paths of the business passthrough (`passthroughKind`).
    enum PassthroughKind : int32_t {
        kKindPlain = 0,
        kKindSpecDevConf = 1,  // special device configuration, with verification code
        kKindRequestP2P = 2,
        kKindMediaEncrypt = 3,
        kKindEncryptInfo = 4,
        kKindCheckUserInfo = 5,
        kKindContentCheck = 6,
    };

    SMBDeviceConfigRequest() = default;
    ~SMBDeviceConfigRequest() override;

    // deviceId when set, else deviceHost (possibly empty).
    std::string targetKey() const override;
    // Never on the device road; the passthrough needs a deviceId; every
    // other road is open.
    bool isSendable() const override;

    // Time-out the cloud is asked to apply; only values above 0 are sent.
    int32_t passthroughTimeoutMs = -1;
    // The device the cloud passes the request to.
    std::string deviceId;
    // The recorder above the device; empty for a device of its own.
    std::string parentId;
    // Verification code of the special device configuration.
    std::shared_ptr<std::string> veriCode;
    int32_t passthroughKind = kKindPlain;
};

}  // namespace knet::gateway
