#pragma once

#include "net/gateway/basic_cloud_call_context.h"

namespace knet::gateway {

// One passthrough call in flight; `kind` holds its passthrough kind.
using BasicCloudPassthroughContext = BasicCloudCallContext;

}  // namespace knet::gateway
