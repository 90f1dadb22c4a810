#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/aio/client.h"
#include "net/aio/runner_options.h"
#include "net/aio/udt_options.h"

namespace knet::aio {

// A reliable byte stream over UDP with UDT, connecting in rendezvous mode to
// the peer's address from a UDP socket that is usually handed in first (one
// the peer-to-peer code punched through a NAT). The HTTP client runs over it
// as its transport type 3. UDT runs its own threads; the client watches the
// connection from its runner thread by polling it every 10 ms and whenever
// the UDP socket is readable.
//
// Threads: operations may be called from any thread and take the endpoint's
// mutex; callbacks run on the runner thread with it held.
class UDTClient : public Client {
public:
    // A new client registered with the UDT manager on a runner of `options`.
    static std::shared_ptr<UDTClient> create(const RunnerOptions& options);
    // Removes the client from the manager, as close does.
    ~UDTClient() override;

    // Stores the peer (an IPv4 address text) and starts the connection on
    // the attached UDP socket, or on one of its own bound to any port.
    kutil::ErrorHolder init(const std::string& host, int port) override;
    // What UDT took of the bytes (non-blocking: it may be fewer).
    CountResult send(const char* data, int length) override;
    kutil::ErrorHolder close() override;
    // Not supported: error::kNotSupported.
    kutil::ErrorHolder setRemainDataTimeout(int64_t ms) override;
    kutil::ErrorHolder setReadHighWatermark(int bytes) override;

    // Adopts a UDP socket for the next connection (closing one held before).
    kutil::ErrorHolder attachSocket(int fd);
    // Hands the UDP socket out again before a connection starts; after that
    // UDT owns it and this gives error::kNoSocket.
    CountResult detachSocket();
    // init on `fd` (when 0 or more) or on a socket bound to `localPort`.
    kutil::ErrorHolder connectWith(const std::string& host, int port, int fd, int localPort);
    // Free payload bytes in UDT's send buffer, in whole packets.
    CountResult sendBufferFree();
    // Stores `value` in the option numbered `kind` (UDTOptions::Kind);
    // error::kBadParameter for another number. Takes effect at the next
    // connection.
    kutil::ErrorHolder setOption(int32_t value, int32_t kind);
    UDTOptions options() const;

protected:
    UDTClient();

private:
    // Guarded by mutex_.
    UDTOptions options_;
};

}  // namespace knet::aio
