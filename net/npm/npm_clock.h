#pragma once

#include <cstdint>
#include <functional>

namespace knet::npm {

// The two clocks of the pipe manager and its pipes: the steady clock (in
// microseconds; deadlines, idle timers, last use) and the wall clock (in
// milliseconds since 1970; the background deadline). Tests put their own in.
struct NpmClock {
    std::function<int64_t()> steadyUs;
    std::function<int64_t()> wallMs;

    int64_t steadyMs() const { return steadyUs() / 1000; }

    // The system's monotonic and real-time clocks.
    static NpmClock system();
};

// a + b for deadline arithmetic: INT64_MAX means "no deadline", so a sum
// that passes either end of the range stays at that end instead of wrapping.
int64_t saturatingAdd(int64_t a, int64_t b);

}  // namespace knet::npm
