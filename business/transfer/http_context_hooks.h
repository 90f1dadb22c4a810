#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/gateway/http_client_context.h"

namespace kbusiness::transfer {

// How an HTTP stage borrows connections from its transfer's pool.
struct HttpContextHooks {
    // A context for "scheme://host" and port; empty when the pool has none.
    std::function<std::shared_ptr<knet::gateway::HTTPClientContext>(const std::string& baseUrl, int port)>
        acquire;
    // Gives back a context the stage holds (engine thread).
    std::function<void(const std::shared_ptr<knet::gateway::HTTPClientContext>&, bool drop)> recycle;
    // Any thread: the connection of that exchange ended. On the engine
    // thread the pool drops the context while it still holds it for that
    // exchange (lent, or idle since), unless a running stage holds it then.
    // Takes the context weakly: a network thread never holds the last
    // reference to it.
    std::function<void(const std::weak_ptr<knet::gateway::HTTPClientContext>&, uint64_t exchange)>
        recycleLater;
};

}  // namespace kbusiness::transfer
