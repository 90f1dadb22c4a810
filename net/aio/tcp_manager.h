#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/aio/manager.h"
#include "util/error_holder.h"

struct bufferevent;
struct event_base;
struct evbuffer;
struct evconnlistener;
struct sockaddr;
typedef struct ssl_st SSL;

namespace knet::aio {

class Instance;
class Runner;
class TCPClient;
class TCPContext;
class TCPServer;
struct CountResult;
struct SocketAddress;

// All socket work of the TCP transport: one TCPContext per endpoint, driven
// by bufferevents on the context's runner.
//
// Threads: operations come from any thread with the endpoint's mutex held
// (the endpoint classes take it); the libevent callbacks run on the runner
// thread, find the context by the endpoint's address and take the
// endpoint's mutex; resolver threads (one per look-up that misses the cache)
// take it once their look-up has ended.
class TCPManager : public Manager {
public:
    // Host-name resolution time-out.
    static constexpr int64_t kDnsTimeoutMs = 10000;
    // First retry delay of undelivered input, and the step it grows by.
    static constexpr int64_t kReadRetryStepMs = 10;
    // BEV_OPT_CLOSE_ON_FREE | BEV_OPT_THREADSAFE | BEV_OPT_DEFER_CALLBACKS |
    // BEV_OPT_UNLOCK_CALLBACKS
    static constexpr int kBuffereventOptions = 15;
    // How long the manager's end waits for resolver threads that are
    // connecting.
    static constexpr int64_t kResolverWaitMs = 2000;

    static TCPManager& instance();
    ~TCPManager() override;

    // Makes the bufferevent and starts resolution and connect; with fd >= 0
    // adopts that connected socket instead (state kConnecting).
    kutil::ErrorHolder open(TCPClient* client, int fd, bool withCallbacks);
    CountResult send(const Instance* instance, const char* data, int length);
    // Moves the whole evbuffer; the count is its length before the move.
    CountResult sendBuffer(const Instance* instance, evbuffer* buffer);
    kutil::ErrorHolder clearTimeouts(const Instance* instance);
    kutil::ErrorHolder applyReadTimeout(TCPClient* client);
    kutil::ErrorHolder setRemainDataTimeout(const Instance* instance, int64_t maxRemainMs,
                                            int64_t retryDelayMs);
    kutil::ErrorHolder setReadHighWatermark(const Instance* instance, int bytes);
    kutil::ErrorHolder getLocalAddress(const Instance* instance, std::string& address, int& port);
    // Offers the input left for want of room again, from the read retry
    // timer run at once on the runner; nothing when no delivery waits for
    // room.
    kutil::ErrorHolder resumeReceive(const Instance* instance);
    // TLS over the connection (connecting side) or over an accepted socket.
    kutil::ErrorHolder startSSL(TCPClient* client, SSL* ssl);
    kutil::ErrorHolder acceptSSL(TCPClient* client, int fd, SSL* ssl);
    // The framework keep-alive with the TCP ticks.
    kutil::ErrorHolder startKeepAlive(TCPClient* client, int64_t sendIntervalMs,
                                      std::function<void()> sendFunc, int64_t receiveTimeoutMs);
    kutil::ErrorHolder stopKeepAlive(TCPClient* client);
    // Binds and listens for a server.
    kutil::ErrorHolder listen(TCPServer* server);

    // Number of resolver threads still running (for tests).
    int runningResolvers();

private:
    struct ResolverTracker;

    TCPManager();

    kutil::ErrorHolder getAddressInfo(TCPClient* client, const std::shared_ptr<TCPContext>& context,
                                      Runner* runner);
    kutil::ErrorHolder connectAddress(TCPClient* client, const std::shared_ptr<TCPContext>& context);
    // connectAddress from a thread other than the runner's: the socket and
    // its connect here, the events and the connect time-out in one task on
    // the runner.
    kutil::ErrorHolder connectFromAfar(TCPClient* client, const std::shared_ptr<TCPContext>& context,
                                       Runner& runner, const SocketAddress& address);
    // That task: `attempt` names the open it belongs to; `refused`, a
    // connect refused at once.
    static void startConnect(const std::weak_ptr<TCPContext>& weakContext, void* instance, uint64_t attempt,
                             bool refused);
    kutil::ErrorHolder connectNextAddress(TCPClient* client, const std::shared_ptr<TCPContext>& context);
    kutil::ErrorHolder armConnectTimer(TCPClient* client, TCPContext& context);
    kutil::ErrorHolder armReadRetry(const Instance* instance, TCPContext& context);
    void installCallbacks(TCPClient* client, TCPContext& context);
    void deliver(TCPClient* client, const std::shared_ptr<TCPContext>& context);
    // Reads on from a plain socket (a TLS filter's underlying one among
    // them) into the bufferevent's input (the library's own reads take 4 KiB
    // at a time) until the socket holds no more, the read high-water mark or
    // a pass's limit, so that one delivery carries it all, and never more
    // than `room`; the count read. A read that meets an end of the stream or
    // a socket error is handled as the library handles its own: reading is
    // disabled and the event callback is queued behind this delivery.
    static size_t readSocket(bufferevent* bev, size_t room);
    void reportFailure(TCPClient* client, TCPContext& context);
    void connected(TCPClient* client, const std::shared_ptr<TCPContext>& context);

    static void resolveAndConnect(std::shared_ptr<ResolverTracker> tracker,
                                  std::weak_ptr<TCPContext> weakContext, std::string host);

    // libevent callbacks; the argument is the endpoint's address.
    static void readCB(bufferevent* bev, void* instance);
    static void writeCB(bufferevent* bev, void* instance);
    static void eventCB(bufferevent* bev, short events, void* instance);
    static void onConnectTimeout(int fd, short events, void* instance);
    static void onDnsTimeout(int fd, short events, void* instance);
    static void onReadRetry(int fd, short events, void* instance);
    static void onKeepAliveSend(int fd, short events, void* instance);
    static void onKeepAliveReceive(int fd, short events, void* instance);
    static void listenerCB(evconnlistener* listener, int fd, sockaddr* peer, int length, void* server);

    std::shared_ptr<ResolverTracker> resolvers_;
};

}  // namespace knet::aio
