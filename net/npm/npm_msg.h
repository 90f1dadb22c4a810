#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/npm/network_start_detect_args.h"
#include "net/npm/npm_dev_param.h"
#include "net/npm/npm_user_param.h"
#include "util/container/callback_message.h"

namespace knet::npm {

// The messages of the pipe manager's inbox. Every public operation of the
// manager builds one and posts it; the callable (installed by the posting)
// runs the handler on the "pipeManager" thread. Always created shared.
struct NPMMsg : kutil::container::CallbackMessage {
    enum Type : int32_t {
        kRequest = 0,
        kStop = 1,
        kNetworkChange = 2,
        kClose = 3,
        kNotifyDevices = 4,
        kBuild = 5,
        kUpdateStunType = 6,
        kUpdateUsing = 7,
        kUpdateUserParam = 8,
        kUpdateTimeout = 9,
        kUpdateShares = 10,
        kBackgroundChange = 11,
        kUpdateLifeTime = 12,
        kLastType = kUpdateLifeTime,
    };
    int32_t msgType = -1;
    int32_t pipeId = 0;
    int32_t p2pMask = 0;
};

// 0: a pipe request; pipeId is the request id.
struct NPMRequestMsg : NPMMsg {
    std::shared_ptr<NetworkStartDetectArgs> args;
    std::shared_ptr<NPMDevParam> devParam;
};

// 2: the network changed (0) or is gone (1).
struct NPMNetworkChangeMsg : NPMMsg {
    int32_t changeType = -1;
};

// 4: a device list (mode 0 delete all, 1 update, 2 add); 10: share updates
// (mode unused).
struct NPMNotifyMsg : NPMMsg {
    int32_t mode = -1;
    std::vector<std::shared_ptr<NPMDevParam>> devParams;
};

// 5: build a STUN pipe for a device ahead of requests.
struct NPMBuildMsg : NPMMsg {
    NPMDevParam devParam;
};

// 6: the stream types the STUN pipes of a device serve, or may switch.
struct NPMUpdateStunTypeMsg : NPMMsg {
    std::string firstId;
    std::string secondId;
    std::set<int32_t> streamTypes;
    bool add = false;
    bool switchSet = false;
};

// 7: a caller takes (true) or leaves (false) a pipe.
struct NPMUpdateUsingMsg : NPMMsg {
    bool inUse = false;
};

// 8: new callbacks and time-out for a pipe a caller takes over.
struct NPMUpdateUserParamMsg : NPMMsg {
    NPMUserParam userParam;
};

// 9: a new time-out (ms) for a pipe's live connections.
struct NPMUpdateTimeoutMsg : NPMMsg {
    uint64_t timeout = 0;
};

// 11: the application went to (true) or left (false) the background.
struct NPMBackgroundChangeMsg : NPMMsg {
    bool background = false;
};

}  // namespace knet::npm
