#include "net/gateway/smb_cloud_passthrough_context.h"

namespace knet::gateway {

SMBCloudPassthroughContext::~SMBCloudPassthroughContext() = default;

void SMBCloudPassthroughContext::clear() {
    inUse = false;
    service.reset();
    request.reset();
    delegate = RequestDelegate();
}

}  // namespace knet::gateway
