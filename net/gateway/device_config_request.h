#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/gateway/device_generic_config_request.h"

namespace knet::gateway {

// A device request of the consumer product line: straight to the device, or
// through the consumer cloud's passthrough or device cache.
class DeviceConfigRequest : public DeviceGenericConfigRequest {
public:
    // Cloud paths of the consumer passthrough (`passthroughKind`).
    enum PassthroughKind : int32_t {
        kKindPlain = 0,
        kKindShared = 1,  // a device shared with this account
        kKindTrustee = 2,
        kKindSpecDevConf = 3,
    };

    DeviceConfigRequest() = default;
    ~DeviceConfigRequest() override;

    // deviceId when set, else deviceHost (possibly empty).
    std::string targetKey() const override;
    // The device road needs a deviceHost, the passthrough a cloudDeviceId;
    // the cache road is always open.
    bool isSendable() const override;

    // Time-out the cloud is asked to apply; only values above 0 are sent.
    int32_t passthroughTimeoutMs = -1;
    // The device's key in the device configuration service.
    std::string deviceId;
    // The consumer cloud's id of the device.
    std::string cloudDeviceId;
    int32_t passthroughKind = kKindPlain;
    // Operation of the cache road, 0 to 5.
    int32_t cacheOperation = 0;
    // Share list (JSON text) of a shared device.
    std::shared_ptr<std::string> shareList;
    std::shared_ptr<std::string> veriCode;
};

}  // namespace knet::gateway
