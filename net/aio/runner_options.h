#pragma once

#include <cstdint>
#include <string>

namespace knet::aio {

// Where an endpoint runs: the runner group and how many endpoints one runner
// of that group carries before the next runner is used. Requests and
// signalling use {"signal", 64}, media streams {"stream", 200}.
struct RunnerOptions {
    std::string name;
    int64_t maxInstances = 0;
};

// Where request and signalling endpoints run.
inline const RunnerOptions signalRunnerOptions{"signal", 64};

}  // namespace knet::aio
