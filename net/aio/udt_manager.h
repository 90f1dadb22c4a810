#pragma once

#include <cstdint>
#include <memory>

#include "net/aio/count_result.h"
#include "net/aio/manager.h"
#include "net/aio/udt_library.h"
#include "net/aio/udt_options.h"
#include "util/error_holder.h"

namespace knet::aio {

class UDTClient;
class UDTContext;

// All UDT work: one UDTContext per client, polled from the client's runner.
//
// Threads: operations come from any thread with the client's mutex held
// (UDTClient takes it); the poll and timer callbacks run on the runner
// thread, find the context by the client's address and take the client's
// mutex.
class UDTManager : private UDTLibrary, public Manager {
public:
    // How often a connection is polled when its UDP socket is quiet.
    static constexpr int64_t kPollIntervalMs = 10;
    // The most bytes one poll hands to the receiver, in rounds of the UDP
    // receive buffer size; the next poll goes on.
    static constexpr int kMaxRoundsPerPoll = 4;

    static UDTManager& instance();
    ~UDTManager() override;

    // Starts the rendezvous connection to the client's host and port on
    // `fd` (when 0 or more), else on the context's UDP socket or a new one
    // bound to `localPort`.
    kutil::ErrorHolder connect(UDTClient* client, int fd, const UDTOptions& options, int localPort);
    kutil::ErrorHolder attachSocket(UDTClient* client, int fd);
    CountResult detachSocket(UDTClient* client);
    CountResult send(UDTClient* client, const char* data, int length);
    CountResult sendBufferFree(UDTClient* client, int mss);

private:
    UDTManager();

    std::shared_ptr<UDTContext> udtContext(const UDTClient* client);
    kutil::ErrorHolder restartReadTimer(UDTClient* client, UDTContext& context);
    // Takes bytes from UDT and offers them to the receiver; false when the
    // client was closed or failed meanwhile. While draining a connection
    // that ended, it goes on until UDT has nothing left or the receiver
    // takes nothing.
    bool deliver(UDTClient* client, const std::shared_ptr<UDTContext>& context, int chunk,
                 bool draining);
    void connectionEnded(UDTClient* client, const std::shared_ptr<UDTContext>& context);

    // libevent callbacks; the argument is the client's address.
    static void pollCB(int fd, short events, void* client);
    static void onConnectTimeout(int fd, short events, void* client);
    static void onReadTimeout(int fd, short events, void* client);
};

}  // namespace knet::aio
