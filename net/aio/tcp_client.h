#pragma once

#include <memory>
#include <string>

#include "net/aio/client.h"
#include "net/aio/runner_options.h"

namespace knet::aio {

// The stream endpoint: connects to a host name or address and port, sends
// bytes, and receives them through the framework callbacks. Host names are
// resolved through the host-name cache (or on a resolver thread) and tried
// address by address. Received bytes stay in the connection until the
// receiver consumes them; what it leaves is offered again from a retry timer.
//
// Threads: init, send, close and the setters may be called from any thread
// (under the endpoint's mutex); callbacks run on the runner thread.
class TCPClient : public Client {
public:
    // A new client registered with the TCP manager on a runner of `options`.
    static std::shared_ptr<TCPClient> create(const RunnerOptions& options);

    // Removes the client from the manager, as close does.
    ~TCPClient() override;

    // Strips a leading "http://", "https://" or "rtsp://" (any case) from
    // `host`, taking that scheme's default port; a port of 0..65535 replaces
    // it. Then resolves and connects. error::kBadParameter for any other port.
    kutil::ErrorHolder init(const std::string& host, int port) override;
    CountResult send(const char* data, int length) override;
    kutil::ErrorHolder close() override;
    void setReadTimeout(int64_t ms) override;
    kutil::ErrorHolder setRemainDataTimeout(int64_t ms) override;
    kutil::ErrorHolder setSendTimeout(int64_t ms) override;
    kutil::ErrorHolder setReadHighWatermark(int bytes) override;

    // The receiver has room again (see ClientCallbacks::receiveRoom): the
    // input left for want of room is offered on the runner thread. Does
    // nothing unless a delivery is waiting for room.
    kutil::ErrorHolder resumeReceive() override;

    // The connection's local address and port.
    kutil::ErrorHolder getLocalAddress(std::string& address, int& port);

protected:
    TCPClient();
};

}  // namespace knet::aio
