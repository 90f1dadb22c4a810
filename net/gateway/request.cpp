#include "net/gateway/request.h"

namespace knet::gateway {

Request::~Request() = default;

bool Request::markCancelled() { return cancelled.exchange(true, std::memory_order_acq_rel); }

}  // namespace knet::gateway
