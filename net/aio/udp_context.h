#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "net/aio/grow_buffer.h"
#include "net/aio/instance_context.h"

struct event;

namespace knet::aio {

// The UDP transport's state of one endpoint: the socket (in the base), the
// persistent read event, the read (silence) timer, and the queue of
// datagrams that could not be sent at once with the timer that sends them.
//
// Threads: the events and the socket are set up and torn down under the
// endpoint's mutex, by user calls and by callbacks on the runner thread.
// sendMutex guards sendBuffer; it is taken after the endpoint's mutex.
class UDPContext : public InstanceContext {
public:
    // What read answers for a datagram it took off the socket and dropped
    // (an unknown sender, a datagram longer than asked for). Never leaves
    // the transport.
    static constexpr int32_t kDropped = 1;

    UDPContext();
    // Frees the three events (never blocking), then the base closes fd.
    ~UDPContext() override;

    // Takes the next datagram off the socket into `buffer`: its length, or
    // error::udp::kTransient when none is waiting, or kDropped.
    CountResult read(char* buffer, int size) override;

    event* readEvent = nullptr;
    event* readTimer = nullptr;
    event* resendTimer = nullptr;

    // Guards sendBuffer.
    std::mutex sendMutex;
    // Datagrams waiting to be sent, each a QueuedDatagram header followed by
    // its bytes, oldest first; created on the first one that had to wait.
    std::unique_ptr<GrowBuffer> sendBuffer;

protected:
    void removeEvents() override;
};

}  // namespace knet::aio
