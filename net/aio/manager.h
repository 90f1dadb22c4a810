#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "net/aio/runner_options.h"
#include "net/aio/socket_address.h"
#include "util/error_holder.h"

namespace knet::aio {

class Instance;
class InstanceContext;
class RunnerPool;

// The registry of one transport: endpoint address -> context, each context
// placed on a runner when it is registered. Each transport has one manager
// subclass, a process-wide singleton.
//
// Threads: any thread. mutex_ guards only contexts_ and is never held while
// a user callback runs. Lock order: endpoint mutex, manager mutex, pool
// mutex, runner mutex.
class Manager {
public:
    // libevent's callback form, given the endpoint's address as argument.
    using EventCallback = void (*)(int fd, short events, void* instance);

    virtual ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Registers the endpoint and places its context on a runner of the
    // options' group. Without a context nothing is registered.
    void addInstance(const std::shared_ptr<Instance>& instance,
                     const std::shared_ptr<InstanceContext>& context, const RunnerOptions& options);
    // The registered context, or empty.
    std::shared_ptr<InstanceContext> findContext(const Instance* instance);
    // State kClosed, out of the registry, one endpoint fewer on its runner.
    // Always succeeds; twice or for an unknown endpoint it does nothing.
    kutil::ErrorHolder close(const Instance* instance);

    // Persistent timers on the context's runner: a send tick every
    // sendIntervalMs (when > 0) and a receive time-out after
    // receiveTimeoutMs (when >= 1). Needs a context past listening.
    kutil::ErrorHolder startKeepAlive(const Instance* instance, int64_t sendIntervalMs,
                                      std::function<void()> sendFunc, EventCallback sendTick,
                                      int64_t receiveTimeoutMs, EventCallback receiveTick);
    kutil::ErrorHolder stopKeepAlive(const Instance* instance);

    // Takes the events of every registered context off their loops without
    // waiting for callbacks that are running (InstanceContext::stop(false)):
    // the last step of the program's shutdown. Contexts stay registered.
    // Each context is stopped under its endpoint's mutex, taken after the
    // registry lock has been let go.
    void stopContexts();

    // Socket address of family AF_INET or AF_INET6 for `ipText` (the
    // any-address when empty) and `port`.
    static kutil::ErrorHolder makeSockAddr(int family, const std::string& ipText, int port,
                                           SocketAddress& out);
    // Translates a socket error (errno): network down, unreachable or
    // aborted give error::kNetworkDown, reset error::kPeerClosed, anything
    // else `defaultCode`.
    static int judgeError(int systemError, int defaultCode);

    RunnerPool& pool() const { return pool_; }
    size_t registeredCount();

protected:
    // The base of every transport manager; the runner pool is built first,
    // so it outlives every manager. A transport's singleton ends the pool's
    // runner threads (RunnerPool::stopThreads) first thing in its
    // destructor: at exit no callback can then reach a manager that is
    // going, and the registry's contexts free their events while the bases
    // are still there.
    explicit Manager(RunnerPool& pool);

private:
    RunnerPool& pool_;
    // Guards contexts_.
    std::mutex mutex_;
    std::unordered_map<const Instance*, std::shared_ptr<InstanceContext>> contexts_;
};

}  // namespace knet::aio
