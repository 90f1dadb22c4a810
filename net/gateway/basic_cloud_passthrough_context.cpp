#include "net/gateway/basic_cloud_passthrough_context.h"

namespace knet::gateway {

BasicCloudPassthroughContext::~BasicCloudPassthroughContext() = default;

}  // namespace knet::gateway
