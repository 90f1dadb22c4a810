#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness {

// One call to the business platform: a fixed API path under "/korrin/", its
// JSON body and two callbacks, exactly one of which the reply reaches. A
// plain record, copied freely; send() takes a full copy of it, so the
// caller's record may go at once.
//
// Threads: send() may be called on any thread. The callbacks run on the
// thread that completes the request: a network runner thread for a reply,
// the gateway worker for a request refused before it was sent. Two calls'
// callbacks may run at the same time.
struct CloudCall {
    static constexpr const char* kDefaultLogTag = "common";

    // Tag of the failure line of parseCloudErrorCode: the caller's module.
    std::string logTag = kDefaultLogTag;
    std::string path;
    // Compact JSON (device::json::dumpCompact); may be empty.
    std::string body;
    // The request failed: the gateway's code, a reply-check code or the
    // platform's own code.
    std::function<void(unsigned requestId, int code)> onError;
    // "error_code" was 0: the reply body as it came.
    std::function<void(unsigned requestId, const std::string& body)> onSuccess;
    // Taken instead of onSuccess when set: the reply as the check parsed
    // it, for a caller that reads it into a record (the caller may consume
    // it). The body is then parsed once.
    std::function<void(unsigned requestId, nlohmann::json& document)> onSuccessDocument;

    // On the business gateway (SMBServiceGateWayContext); returns the
    // gateway's request id. Never fails here: every outcome comes through a
    // callback.
    unsigned send() const;
    // On `gateway`; without one, onError gets error::kServiceNotRegistered at
    // once with id 0.
    unsigned send(const std::shared_ptr<knet::gateway::ServiceGateway>& gateway) const;
};

}  // namespace kbusiness::HalvoBusiness
