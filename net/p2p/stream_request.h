#pragma once

#include <cstdint>
#include <string>

#include "net/aio/runner_options.h"

namespace knet::p2p {

// "VGA" (0), "THIRD" (2) or "HD" (any other value).
std::string resolutionName(int32_t resolution);

// The runner options of every P2P stream client.
aio::RunnerOptions streamRunnerOptions();

// True when `value` may stand unencoded in a request line: no control byte,
// space, '#', '?' or '&'.
bool isSafeRequestValue(const std::string& value);

}  // namespace knet::p2p
