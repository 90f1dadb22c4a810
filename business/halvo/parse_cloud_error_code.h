#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kbusiness::HalvoBusiness {

// Codes of the platform reply check. The platform's own "error_code" values
// pass unchanged and may coincide with these; callers do not tell them apart.
//
// No body, a body that is JSON but not an object, no "error_code", an
// "error_code" that is not a JSON integer, or a nonzero one whose low 32
// bits are all zero (never taken for a success).
constexpr int kCloudReplyIncomplete = -1;
// The body is not JSON (an empty body, text after the value, nesting past
// knet::gateway::kMaxJsonDepth).
constexpr int kCloudReplyNotJson = -10100;

// Folds the gateway's outcome of a platform call and the reply's
// "error_code" into one code: `transportError` when it is not 0; else the
// codes above; else the low 32 bits of "error_code" read as a signed value
// (0: the body may be read). The body is read up to its first NUL. A nonzero
// platform code is logged once at the error level under `logTag`, with the
// address of the parsed document; nothing else is logged. Never throws;
// keeps no state, so any thread may call it.
int parseCloudErrorCode(const std::string& logTag, int transportError,
                        const std::shared_ptr<std::string>& body);
// The same check, leaving the parsed body in `document` (as read up to its
// first NUL; discarded when it is not JSON) for a caller that reads the
// reply next, so that a reply is parsed once.
int parseCloudErrorCode(const std::string& logTag, int transportError,
                        const std::shared_ptr<std::string>& body, nlohmann::json& document);

}  // namespace kbusiness::HalvoBusiness
