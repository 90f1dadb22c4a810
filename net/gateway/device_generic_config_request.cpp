#include "net/gateway/device_generic_config_request.h"

namespace knet::gateway {

DeviceGenericConfigRequest::~DeviceGenericConfigRequest() = default;

}  // namespace knet::gateway
