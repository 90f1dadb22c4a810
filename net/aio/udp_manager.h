#pragma once

#include <sys/socket.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/aio/count_result.h"
#include "net/aio/manager.h"
#include "util/error_holder.h"

struct event_base;

namespace knet::aio {

class UDPClient;
class UDPContext;

// All socket work of the UDP transport: one UDPContext per client, a
// persistent read event and two timers on the context's runner.
//
// Threads: operations come from any thread with the client's mutex held
// (UDPClient takes it); the libevent callbacks run on the runner thread, find
// the context by the client's address and take the client's mutex. The send
// queue is guarded by the context's sendMutex, taken after the client's.
class UDPManager : public Manager {
public:
    // Kernel buffer sizes asked for on sockets the manager opens.
    static constexpr int kSocketBufferBytes = 524288;
    // Delay of the timer that sends queued datagrams.
    static constexpr int64_t kResendDelayMs = 10;
    // The most datagrams one read callback takes off the socket; the read
    // event fires again while more are waiting.
    static constexpr int kMaxDatagramsPerWake = 256;
    // Room the send queue starts with, and the most it holds.
    static constexpr int32_t kQueueInitialBytes = 65507;
    static constexpr int32_t kQueueMaxBytes = 8388608;

    static UDPManager& instance();
    ~UDPManager() override;

    // Opens the socket unless one was adopted, binds it, starts reading and
    // the read timer, then reports the client connected.
    kutil::ErrorHolder bind(UDPClient* client, const std::string& localAddress, int localPort);
    kutil::ErrorHolder attachSocket(UDPClient* client, int fd);
    CountResult detachSocket(UDPClient* client);
    bool hasSocket(UDPClient* client);
    kutil::ErrorHolder getSockOpt(UDPClient* client, int level, int option, void* value,
                                  socklen_t* length);
    kutil::ErrorHolder setSockOpt(UDPClient* client, int level, int option, const void* value,
                                  socklen_t length);
    // Sends one datagram to the client's current peer, or queues it behind
    // the datagrams already waiting.
    CountResult sendTo(UDPClient* client, const char* data, int length);
    // Restarts the silence timer with the client's read time-out (or stops
    // it when that is below 1).
    kutil::ErrorHolder restartReadTimer(UDPClient* client);
    kutil::ErrorHolder startKeepAlive(UDPClient* client, int64_t sendIntervalMs,
                                      std::function<void()> sendFunc, int64_t receiveTimeoutMs);

private:
    UDPManager();

    std::shared_ptr<UDPContext> udpContext(const UDPClient* client);
    kutil::ErrorHolder restartReadTimer(UDPClient* client, UDPContext& context);
    kutil::ErrorHolder queueDatagram(UDPClient* client, UDPContext& context, const char* data,
                                     int length, const SocketAddress& to);
    kutil::ErrorHolder armResendTimer(UDPClient* client, UDPContext& context);
    // Takes the read event and the timers off and frees them (never
    // waiting), and empties the send queue.
    void dropSocketEvents(UDPContext& context);

    // libevent callbacks; the argument is the client's address.
    static void readCB(int fd, short events, void* client);
    static void onReadTimeout(int fd, short events, void* client);
    static void onResend(int fd, short events, void* client);
    static void onKeepAliveSend(int fd, short events, void* client);
    static void onKeepAliveReceive(int fd, short events, void* client);
};

}  // namespace knet::aio
