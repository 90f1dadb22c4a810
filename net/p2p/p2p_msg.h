#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/container/callback_message.h"

namespace knet::p2p {

class P2PService;

// The messages of the context's inbox: every change to a service travels as
// one, so services are touched only by the thread that processes the context.
struct P2PMsg : kutil::container::CallbackMessage {
    enum Type : int {
        kConnection = 0,
        kDestroy = 1,
        kReuse = 2,
        kUpdateTimeout = 3,
        kUpdatePassword = 4,
        kUpdateShare = 5,
        kResetTtl = 6,
        kUpdateServiceType = 7,
        kUpdateLifeTime = 8,
    };
    int type = 0;
    int serviceId = 0;
};

struct P2PConnectionMsg : P2PMsg {
    std::shared_ptr<P2PService> service;
};

using P2PDestroyMsg = P2PMsg;

struct P2PReuseMsg : P2PMsg {
    // Runs after the reuse; named apart from the message's own callback.
    std::function<void()> reuseCallback;
};

struct P2PUpdateTimeoutMsg : P2PMsg {
    uint64_t timeout = 0;
};

struct P2PUpdatePasswordMsg : P2PMsg {
    std::string password;
};

struct P2PUpdateShareMsg : P2PMsg {
    bool share = false;
    std::string first;
    std::string second;
};

struct P2PUpdateServiceTypeMsg : P2PMsg {
    std::string serviceType;
};

using P2PUpdateLifeTimeMsg = P2PMsg;

}  // namespace knet::p2p
