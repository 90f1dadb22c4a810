#include "net/gateway/response.h"

namespace knet::gateway {

Response::~Response() = default;

}  // namespace knet::gateway
