#pragma once

#include <cstdint>
#include <memory>

#include "net/gateway/http_client_context.h"
#include "util/container/callback_message.h"

namespace knet::gateway {

// Carries a context whose exchange has ended from the client's runner thread
// back to the thread that owns the pool; its callback (holding the service
// weakly) recycles the context there.
struct HTTPResponseMessage : kutil::container::CallbackMessage {
    std::shared_ptr<HTTPClientContext> context;
    bool closeConnection = true;
    // The use of the context that ended; a message about an earlier use of a
    // context that has been handed out again is stale.
    uint64_t exchange = 0;
};

}  // namespace knet::gateway
