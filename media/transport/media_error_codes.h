#pragma once

#include <cstdint>

// Media error codes that the device media layer makes of what a device
// says about a failed media request.
namespace kmedia::transport::mediaerror {

// The device refused for a limit or state it names by the sub-code of its
// 503 answer (or by its own code in a command reply).
constexpr int32_t kUnavailable1 = -600711;  // HTTP 503/1; device -52407
constexpr int32_t kUnavailable2 = -600712;  // HTTP 503/2; device -52408
constexpr int32_t kUnavailable3 = -600713;  // HTTP 503/3; device -52409
constexpr int32_t kUnavailable4 = -600714;  // HTTP 503/4; device -52414
constexpr int32_t kUnavailable5 = -600715;  // HTTP 503/5; device -52413
constexpr int32_t kUnavailable6 = -600716;  // HTTP 503/6; device -52417, -52410
constexpr int32_t kUnavailable7 = -600717;  // HTTP 503/7; device -52418
constexpr int32_t kHttp432 = -600726;  // HTTP 432
constexpr int32_t kHttp433 = -600727;  // HTTP 433
constexpr int32_t kReplyFailed = -600741;  // a device reply that failed but not by its code
constexpr int32_t kHttpOther = -600742;  // any other HTTP status
constexpr int32_t kNotFound = -600804;  // HTTP 404
constexpr int32_t kUnauthorised = -600806;  // HTTP 401
constexpr int32_t kServiceUnavailable = -600807;  // HTTP 503 with any other sub-code
constexpr int32_t kTooManyRequests = -600808;  // HTTP 429; device -52411, -52405
constexpr int32_t kDeviceInternalError = -600809;  // HTTP 500; device -52406

}  // namespace kmedia::transport::mediaerror
