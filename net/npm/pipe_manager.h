#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "net/npm/network_start_detect_args.h"
#include "net/npm/npm_dev_param.h"
#include "net/npm/npm_user_param.h"
#include "util/error_holder.h"
#include "util/result.h"

namespace knet::npm {

// What the session layer sees of the pipe manager.
class PipeManager {
public:
    virtual ~PipeManager() = default;
    virtual kutil::ErrorHolder start() = 0;
    virtual void requestStop() = 0;
    virtual void join() = 0;
    // The pipe id at once, or why not; the outcome comes through the
    // callbacks of `args`.
    virtual kutil::Result<int32_t, int32_t> requestPipe(std::shared_ptr<NetworkStartDetectArgs> args,
                                                        std::shared_ptr<NPMDevParam> devParam) = 0;
    virtual kutil::ErrorHolder stopPipe(int32_t pipeId, int32_t p2pMask) = 0;
    virtual kutil::ErrorHolder updateUsing(int32_t pipeId, bool inUse) = 0;
    virtual kutil::ErrorHolder updateUserParam(int32_t pipeId, const NPMUserParam& userParam) = 0;
    virtual kutil::ErrorHolder closePipe(int32_t pipeId) = 0;
    virtual kutil::ErrorHolder updateStunType(const std::string& firstId, const std::string& secondId,
                                              const std::set<int32_t>& streamTypes, bool add,
                                              bool switchSet) = 0;
    virtual kutil::ErrorHolder updateTimeout(int32_t pipeId, uint64_t timeout) = 0;
    virtual kutil::ErrorHolder updateLifeTime(int32_t pipeId) = 0;
};

}  // namespace knet::npm
