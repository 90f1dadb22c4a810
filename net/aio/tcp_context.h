#pragma once

#include <cstdint>
#include <mutex>

#include "net/aio/instance_context.h"

struct bufferevent;
struct evconnlistener;
struct event;

namespace knet::aio {

// The TCP transport's state of one endpoint: the bufferevent of a
// connection, or the listener of a server, and the timers that guard a
// connect and a host-name resolution.
class TCPContext : public InstanceContext {
public:
    TCPContext();
    // Frees the bufferevent (which closes its socket), the listener and the
    // timers; never blocks on a running callback.
    ~TCPContext() override;

    // Copies up to `size` bytes from the connection's input without removing
    // them.
    CountResult read(char* buffer, int size) override;

    // How many bytes the last read copied: what the receiver was offered.
    int32_t lastOffer = 0;

    bufferevent* bev = nullptr;
    evconnlistener* listener = nullptr;
    event* connectTimer = nullptr;
    event* dnsTimer = nullptr;
    // Orders the resolution time-out against the end of the resolution.
    std::mutex dnsMutex;
    // Whether open installs the read and write callbacks; kept for the next
    // address.
    bool withCallbacks = true;
    // Counts the opens: a connect's task on the runner started by an
    // earlier open finds a newer number and does nothing.
    uint64_t connectAttempt = 0;
    // Bytes were queued since the last drain was reported.
    bool sendQueued = false;
    // The receiver had no room for the input left: nothing is offered again
    // until it asks (resumeReceive).
    bool awaitingRoom = false;

    // Off the runner's thread, clears the listener's callback and leaves
    // the listener to the runner to free (a server that goes or listens
    // again while a connection arrives).
    void handListenerToRunner();

protected:
    void removeEvents() override;

private:
    // Off the runner's thread, moves the bufferevent and the timers into one
    // task on the runner that frees them.
    void handOverToRunner();
};

}  // namespace knet::aio
