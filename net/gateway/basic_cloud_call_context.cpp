#include "net/gateway/basic_cloud_call_context.h"

namespace knet::gateway {

BasicCloudCallContext::~BasicCloudCallContext() = default;

}  // namespace knet::gateway
