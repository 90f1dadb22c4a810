#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kutil::container {

// A message between worker threads, always held by std::shared_ptr.
struct Message : std::enable_shared_from_this<Message> {
    int32_t id = 0;
    uint32_t seqNum = 0;

    virtual ~Message() = default;
    // "(id: <id>, seqNum: <seqNum>)"
    virtual std::string toString() const;
};

}  // namespace kutil::container
