#pragma once

#include <memory>

#include "util/container/msg_queue.h"

namespace knet::p2p {

// The inbox of a STUN client: filled by the I/O callbacks, read on the
// owner's thread, which may look at the head before taking it.
class StunInbox {
public:
    kutil::container::MsgQueue& queue() { return queue_; }

    // Owner's thread only: the head, or null when empty; it stays queued.
    std::shared_ptr<kutil::container::Message> head() {
        if (!head_ && queue_.size() > 0) head_ = queue_.pop();
        return head_;
    }
    std::shared_ptr<kutil::container::Message> take() {
        std::shared_ptr<kutil::container::Message> m = head();
        head_.reset();
        return m;
    }
    bool empty() { return !head(); }
    void clear() {
        head_.reset();
        queue_.clear();
    }

private:
    kutil::container::MsgQueue queue_;
    std::shared_ptr<kutil::container::Message> head_;
};

}  // namespace knet::p2p
