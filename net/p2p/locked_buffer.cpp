#include "net/p2p/locked_buffer.h"

namespace knet::p2p {

std::shared_ptr<LockedBuffer> LockedBuffer::create(int32_t capacity) {
    auto record = std::make_shared<LockedBuffer>();
    record->buffer = kutil::container::SystemBuffer::create();
    if (!record->buffer->allocate(capacity)) return nullptr;
    record->mutex = std::make_shared<std::recursive_mutex>();
    return record;
}

}  // namespace knet::p2p
