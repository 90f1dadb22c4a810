#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "net/utils/error.h"

namespace knet::gateway {

// What a consumer-cloud reply to a passthrough or device-cache call says so
// far. Readers never throw: every shape of reply ends in a verdict.
struct BasicCloudReply {
    // The verdict; final when `settled`.
    Error error;
    // The body handed on: the reply as received until a reader replaces it.
    std::shared_ptr<std::string> body;
    // The parsed reply, when the first checks passed.
    nlohmann::json json;
    // An error (or the cloud's own code) has been decided.
    bool settled = false;
};

// The checks every such reply passes first, in order: a transport or HTTP
// error is handed on with the body as received; then no body gives
// error::kNoReplyBody, a body that is not JSON error::kReplyNotJson, a
// missing or non-integer "error_code" error::kReplyMemberMissing, and a
// non-zero "error_code" becomes the error. Only a reply with "error_code" 0
// comes back unsettled, parsed, for the reader of its endpoint.
BasicCloudReply checkBasicCloudReply(Error received, std::shared_ptr<std::string> body);

// Reads an integer member that fits 32 bits; false for anything else.
bool readInt32Member(const nlohmann::json& object, const char* name, int32_t& out);

// A JSON value as compact text; invalid UTF-8 is replaced, never thrown.
std::string compactJson(const nlohmann::json& value);
std::string compactJson(const nlohmann::ordered_json& value);

// Longest body text a log line shows.
constexpr size_t kMaxLoggedBodyChars = 1024;
// A body as a log line may show it: secrets masked, cut at
// kMaxLoggedBodyChars, "(none)" when there is none.
std::string loggableBody(const std::string* body);

}  // namespace knet::gateway
