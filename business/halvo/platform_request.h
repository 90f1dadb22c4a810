#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "net/gateway/request_delegate.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness {

// The gateway service that carries every call to the business platform.
inline constexpr const char* kPlatformService = "service.smbCloud";

// The one way a platform call leaves this program: a new SMBCloudRequest
// (its own time-out) with `path` and `body` is queued on `gateway`'s
// "service.smbCloud" under `tag` (the priority form of the send), and the
// gateway's request id is returned. `handler` later gets the raw outcome,
// once, on the thread that completes the request. Paths are fixed texts of
// the caller; ids and names travel only in the body. Without a gateway the
// handler is called at once with error::kServiceNotRegistered and id 0.
//
// Threads: any thread.
uint32_t sendPlatformRequest(const std::shared_ptr<knet::gateway::ServiceGateway>& gateway,
                             const std::string& path, const std::string& body,
                             knet::gateway::CompletionHandler handler,
                             int tag = knet::gateway::ServiceGateway::kDefaultTag);

// What a few calls add to a platform request.
struct PlatformRequestExtras {
    // Set on the request before it is queued; the service then adds the
    // cookie and its fixed headers.
    std::unordered_map<std::string, std::string> headers;
    // The body is not written to the log at all: an encrypted body cannot
    // be masked member by member.
    bool secretBody = false;
};

// The same with extra headers and the body's log rule.
uint32_t sendPlatformRequest(const std::shared_ptr<knet::gateway::ServiceGateway>& gateway,
                             const std::string& path, const std::string& body,
                             knet::gateway::CompletionHandler handler, const PlatformRequestExtras& extras,
                             int tag = knet::gateway::ServiceGateway::kDefaultTag);

}  // namespace kbusiness::HalvoBusiness
