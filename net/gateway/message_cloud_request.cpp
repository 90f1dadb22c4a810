#include "net/gateway/message_cloud_request.h"

namespace knet::gateway {

MessageCloudRequest::~MessageCloudRequest() = default;

}  // namespace knet::gateway
