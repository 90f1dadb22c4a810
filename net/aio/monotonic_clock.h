#pragma once

#include <cstdint>
#include <functional>

namespace knet::aio {

// Milliseconds of the system's monotonic clock (never goes back, counts from
// an arbitrary start). Runner idle tests and undelivered-input limits use it.
int64_t monotonicMs();

// A source of monotonic milliseconds; tests put their own in.
using MonotonicClock = std::function<int64_t()>;

}  // namespace knet::aio
