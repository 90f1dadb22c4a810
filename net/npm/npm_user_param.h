#pragma once

#include <cstdint>
#include <functional>

#include "net/npm/pipe_additional_infos.h"
#include "net/npm/pipe_broken_info.h"

namespace knet::npm {

struct PipeResult;

// How the caller of a pipe request wants to be told. The callbacks run on
// the pipe manager's thread and must return quickly. Copying copies the
// three callables; a pipe that stops being used resets its copy to a
// default-constructed one.
struct NPMUserParam {
    std::function<void(const PipeBrokenInfo&)> brokenCallback;
    std::function<void(const PipeResult&)> resultCallback;
    std::function<void(const PipeAdditionalInfos&)> additionalInfosCallback;
    uint64_t timeout = 10000;  // ms: receive time-out of the pipe's live connections
};

}  // namespace knet::npm
