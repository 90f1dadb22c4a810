#include "net/gateway/biz_cloud_request.h"

namespace knet::gateway {

BizCloudRequest::~BizCloudRequest() = default;

}  // namespace knet::gateway
