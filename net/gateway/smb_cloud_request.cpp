#include "net/gateway/smb_cloud_request.h"

namespace knet::gateway {

SMBCloudRequest::SMBCloudRequest() { timeoutMs = kTimeoutMs; }

SMBCloudRequest::~SMBCloudRequest() = default;

}  // namespace knet::gateway
