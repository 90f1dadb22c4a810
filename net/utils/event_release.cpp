/*
 * Releases libevent objects and sockets through the address of the field that holds them. Clearing
 * the field after a free makes a second call on it do nothing, but other copies of the pointer are
 * not cleared.
 */
#include "net/utils/event_release.h"

#include <event2/bufferevent.h>
#include <event2/buffer.h>
#include <event2/dns.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <unistd.h>

namespace knet::utils {

namespace {

// Runs once the library is done with the event; the argument is the one the
// event was created with (its owner).
void logFinalized(event* ev, void* owner) {
    kutil::Log::print(kutil::Log::Verbose, "AIO", "event %p will delete, in client %p\n",
                      static_cast<void*>(ev), owner);
}

}  // namespace

void freeEvent(event** ev) {
    if (!ev || !*ev) return;
    event_free(*ev);
    *ev = nullptr;
}

void freeEventDeferred(event** ev) {
    if (!ev || !*ev) return;
    // logFinalized is the callback libevent runs before it frees the memory, possibly after this
    // function has returned.
    event_free_finalize(0, *ev, logFinalized);
    *ev = nullptr;
}

void deleteEvent(event** ev) {
    if (!ev || !*ev) return;
    // A caller must not hold a lock that the event's callback needs, or the two can wait for each
    // other forever.
    event_del_block(*ev);
}

void deleteEventNoBlock(event** ev) {
    if (!ev || !*ev) return;
    event_del_noblock(*ev);
}

void freeBufferEvent(bufferevent** bev) {
    if (!bev || !*bev) return;
    bufferevent_free(*bev);
    *bev = nullptr;
}

void freeBuffer(evbuffer** buffer) {
    if (!buffer || !*buffer) return;
    evbuffer_free(*buffer);
    *buffer = nullptr;
}

void freeDnsBase(evdns_base** dns) {
    if (!dns || !*dns) return;
    evdns_base_free(*dns, 0);
    *dns = nullptr;
}

void freeEventBase(event_base** base) {
    if (!base || !*base) return;
    // Events still attached are not freed with the base, so release them first: freeing one later
    // would reach into a base that is gone.
    event_base_free(*base);
    *base = nullptr;
}

void freeListener(evconnlistener** listener) {
    if (!listener || !*listener) return;
    evconnlistener_free(*listener);
    *listener = nullptr;
}

void closeSocket(int* fd) {
    // Descriptor 0 is valid, so only negative values count as closed.
    if (!fd || *fd < 0) return;
    ::close(*fd);
    *fd = -1;
}

}  // namespace knet::utils
