#include "net/gateway/smb_cloud_request.h"

namespace knet::gateway {

SMBCloudRequest::~SMBCloudRequest() = default;

}  // namespace knet::gateway
