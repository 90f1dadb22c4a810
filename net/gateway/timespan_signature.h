#pragma once

#include <cstdint>
#include <string>

namespace knet::gateway {

// The signature of the find-password and shopping requests: SHA-1 of the
// timespan text followed by the key, as 40 lower-case hex digits.
std::string timespanSignature(const std::string& timespan, const std::string& key);

// Milliseconds since 1970-01-01 UTC, now.
int64_t currentTimeMs();

}  // namespace knet::gateway
