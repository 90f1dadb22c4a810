#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness {

// One platform call whose answer is one member of "result", read as text
// (a string as is, an integer in decimal, a boolean as "1"/"0", a fraction
// as "%f"). The callback gets (0, text), the reply check's code with "", or
// -600004 with "" when "result" is not an object or the member is missing,
// null, an object or an array. `gateway` empty: the business gateway.
// Threads: any; the callback runs where the request completes.
void callForValue(const std::shared_ptr<knet::gateway::ServiceGateway>& gateway, const char* logTag,
                  const std::string& path, const std::string& body, const char* member,
                  std::function<void(int code, const std::string& value)> callback);

}  // namespace kbusiness::HalvoBusiness
