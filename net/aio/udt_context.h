#pragma once

#include <cstdint>
#include <memory>

#include "net/aio/grow_buffer.h"
#include "net/aio/instance_context.h"

struct event;

namespace knet::aio {

// The UDT transport's state of one endpoint: the UDT socket, the UDP socket
// it runs on (held in `fd` only until the connection starts; UDT owns it
// then), the poll event on that UDP socket and the connect and read timers.
//
// Bytes UDT delivered wait in `input` until the receiver consumes them, so
// what a receiver leaves is offered again, as on a TCP connection.
//
// Threads: touched under the endpoint's mutex, by user calls and by the
// callbacks on the runner thread. UDT's own threads never see it; the UDT
// socket is used only through UDT's thread-safe calls.
class UDTContext : public InstanceContext {
public:
    UDTContext();
    // Frees the events, then closes the UDT socket (which ends UDT's use of
    // the UDP socket); the base closes a UDP socket not yet handed to UDT.
    ~UDTContext() override;

    // Copies up to `size` waiting bytes without removing them.
    CountResult read(char* buffer, int size) override;

    // Takes up to `room` bytes from UDT into `input`; the count taken (0
    // also once the connection has ended and nothing is left), or
    // error::kReadBuffer when UDT failed otherwise.
    CountResult pull(int room);

    // Whether nothing has come from the peer for longer than `ms`, by what
    // the polls last saw of UDT's received-packet counters.
    bool peerSilentLongerThan(int64_t ms, int64_t nowMs) const;
    // Called by every poll: notes the time when UDT's counters of packets
    // from the peer moved.
    void notePeerActivity(int64_t nowMs);

    int udtSocket = -1;
    event* pollEvent = nullptr;
    event* connectTimer = nullptr;
    event* readTimer = nullptr;
    GrowBuffer input;

protected:
    void removeEvents() override;

private:
    int64_t peerPackets_ = -1;
    int64_t lastPeerActivityMs_ = 0;
};

}  // namespace knet::aio
