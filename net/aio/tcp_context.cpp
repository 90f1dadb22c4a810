#include "net/aio/tcp_context.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>

#include "net/aio/aio_error.h"
#include "net/utils/event_release.h"

namespace knet::aio {

TCPContext::TCPContext() = default;

TCPContext::~TCPContext() {
    utils::freeBufferEvent(&bev);
    utils::freeListener(&listener);
    utils::freeEventDeferred(&connectTimer);
    utils::freeEventDeferred(&dnsTimer);
}

CountResult TCPContext::read(char* buffer, int size) {
    lastOffer = 0;
    if (!bev) return CountResult::fail(error::kReadBuffer);
    if (size <= 0) return CountResult::ok(0);
    const ev_ssize_t n = evbuffer_copyout(bufferevent_get_input(bev), buffer, static_cast<size_t>(size));
    if (n < 0) return CountResult::fail(error::kReadBuffer);
    lastOffer = static_cast<int32_t>(n);
    return CountResult::ok(lastOffer);
}

void TCPContext::removeEvents() {
    InstanceContext::removeEvents();
    if (bev) bufferevent_disable(bev, EV_READ | EV_WRITE);
    utils::deleteEventNoBlock(&connectTimer);
    utils::deleteEventNoBlock(&dnsTimer);
}

}  // namespace knet::aio
