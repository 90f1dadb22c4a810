#include "net/p2p/locked_buffer.h"

#include "net/aio/http_client.h"

namespace knet::p2p {

std::shared_ptr<LockedBuffer> LockedBuffer::create(int32_t capacity) {
    auto record = std::make_shared<LockedBuffer>();
    record->buffer = kutil::container::SystemBuffer::create();
    if (!record->buffer->allocate(capacity)) return nullptr;
    record->mutex = std::make_shared<std::recursive_mutex>();
    return record;
}

void LockedBuffer::setWriter(const std::shared_ptr<aio::HTTPClient>& client) {
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    writer_ = client;
}

LockedBuffer::Pass::Pass(const LockedBuffer& record)
    : record_(record), lock_(*record.mutex), readableBefore_(record.buffer->readableSize()) {}

LockedBuffer::Pass::~Pass() {
    // Only a pass that took bytes out can have made the room a held
    // transport waits for; a write (held bytes moved in) or a look cannot.
    std::weak_ptr<aio::HTTPClient> writer;
    if (record_.buffer->readableSize() < readableBefore_) writer = record_.writer_;
    lock_.unlock();
    if (writer.expired()) return;
    const std::shared_ptr<aio::HTTPClient> client = writer.lock();
    if (!client) return;
    // A client given another body buffer since (or none) has nothing of
    // this one's to wait for.
    const std::shared_ptr<aio::Client>& transport = client->transport();
    if (!transport || transport->bodyBuffer() != record_.buffer) return;
    client->bodyConsumed();
}

}  // namespace knet::p2p
