#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/gateway/basic_cloud_reply.h"
#include "net/gateway/basic_cloud_request.h"
#include "net/gateway/device_cloud_cache_protocol.h"
#include "net/gateway/device_config_request.h"

namespace knet::gateway {

class BasicCloudService;

// The consumer cloud's stored copy of a device's data: a DeviceConfigRequest
// of the cache road becomes one signed "/biz/v1/..." call of its
// BasicCloudService by its cache operation, and the member of the cloud's
// "result" that answers it is handed back in the shape a device reply has.
//
//   operation  endpoint                               body                   answer
//   0          /biz/v1/getDeviceConfig                 deviceId, moduleSectionInfo  "config"
//   1          /biz/v1/setDeviceDesiredConfig          deviceId, config        the reply as received
//   2          /biz/v1/getDeviceModuleSpec             the device request      "moduleSpec" as function.module_spec
//   3          /biz/v1/getDeviceCacheCapabilityList    the device request      "moduleCapability"
//   4          /biz/v1/getDeviceCapability             the device request      "deviceCapability"
//   5          /biz/v1/getDeviceStatus                 as 0                    "config"
//
// Threads: as BasicCloudPassthrough.
class BasicCloudDeviceCache : public DeviceCloudCacheProtocol {
public:
    explicit BasicCloudDeviceCache(std::weak_ptr<BasicCloudService> service);
    ~BasicCloudDeviceCache() override;

    int32_t send(uint32_t id, std::shared_ptr<Request> request, RequestDelegate delegate) override;

    // The cloud path of an operation; null outside 0 to 5.
    static const char* endpointOf(int32_t operation);
    // The cloud request for `request` by its operation (see the table);
    // operations 2 to 4 share the device request's body. Null for an
    // operation outside 0 to 5.
    static std::shared_ptr<BasicCloudRequest> buildCloudRequest(const DeviceConfigRequest& request);
    // The verdict on a cloud answer to `operation` (see the table); a
    // missing "result" or answer member gives error::kReplyMemberMissing
    // with the body as received.
    static BasicCloudReply readReply(int32_t operation, Error received,
                                     std::shared_ptr<std::string> body);

private:
    const std::weak_ptr<BasicCloudService> service_;
};

}  // namespace knet::gateway
