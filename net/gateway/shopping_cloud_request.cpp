#include "net/gateway/shopping_cloud_request.h"

namespace knet::gateway {

ShoppingCloudRequest::~ShoppingCloudRequest() = default;

}  // namespace knet::gateway
