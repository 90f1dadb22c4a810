#include "net/gateway/basic_cloud_request.h"

namespace knet::gateway {

BasicCloudRequest::~BasicCloudRequest() = default;

}  // namespace knet::gateway
