#include "net/gateway/base_interceptor.h"

namespace knet::gateway {

BaseInterceptor::~BaseInterceptor() = default;

}  // namespace knet::gateway
