#include "net/gateway/basic_cloud_cache_context.h"

namespace knet::gateway {

BasicCloudCacheContext::~BasicCloudCacheContext() = default;

}  // namespace knet::gateway
