#pragma once

#include "net/gateway/basic_cloud_call_context.h"

namespace knet::gateway {

// One device-cache call in flight; `kind` holds its cache operation.
using BasicCloudCacheContext = BasicCloudCallContext;

}  // namespace knet::gateway
