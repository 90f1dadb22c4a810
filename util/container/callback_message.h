#pragma once

#include <functional>
#include <memory>

#include "util/container/message.h"

namespace kutil::container {

// A message that carries a callable; the receiving worker runs it on its
// own thread. Callables that refer back to their creator hold a weak
// reference, so a message left in a queue keeps nobody alive.
struct CallbackMessage : Message {
    std::function<void(std::shared_ptr<Message>)> callback;

    // Always created in shared ownership, so invoke() can pass itself on.
    static std::shared_ptr<CallbackMessage> create();

    // Calls the callback, when set, with a shared pointer to this message.
    void invoke();
};

}  // namespace kutil::container
