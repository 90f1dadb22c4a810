#pragma once

#include <memory>

#include "util/container/link_queue.h"
#include "util/container/message.h"

namespace kutil::container {

// The inbox of a worker thread.
class MsgQueue : public LinkQueue<std::shared_ptr<Message>> {
public:
    using LinkQueue::LinkQueue;
};

}  // namespace kutil::container
