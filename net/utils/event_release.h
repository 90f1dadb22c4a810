#pragma once

#include <string>
#include <utility>

#include "util/log/log.h"

struct event;
struct bufferevent;
struct evbuffer;
struct evdns_base;
struct event_base;
struct evconnlistener;

namespace knet::utils {

// Null-safe release of the event library's objects. Each takes the address of
// the field that holds the object and does nothing when the field is null.
// Those that free the object leave the field null; the two that only remove
// a pending event keep it.

// Frees the event.
void freeEvent(event** ev);
// Frees the event through the library's finalising free: the memory goes
// once no callback of the event runs any more, so it never blocks and is safe
// from inside the event's own callback.
void freeEventDeferred(event** ev);
// Removes the pending event, waiting for a callback of it that runs on
// another thread. The event stays allocated.
void deleteEvent(event** ev);
// Removes the pending event without waiting. The event stays allocated.
void deleteEventNoBlock(event** ev);
void freeBufferEvent(bufferevent** bev);
void freeBuffer(evbuffer** buffer);
// Frees the resolver base without failing its pending requests.
void freeDnsBase(evdns_base** dns);
void freeEventBase(event_base** base);
void freeListener(evconnlistener** listener);

// Closes the socket when the descriptor is 0 or more, then sets it to -1.
void closeSocket(int* fd);

// Verbose lines of the network layer under the tag "AIO".
template <class A, class B>
void logAio(const char* format, A a, B b) {
    kutil::Log::print(kutil::Log::Verbose, "AIO", format, a, b);
}

// The same under another tag.
template <class A, class B>
void logAio(const std::string& tag, const char* format, A a, B b) {
    kutil::Log::print(kutil::Log::Verbose, tag, format, a, b);
}

}  // namespace knet::utils
