#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/gateway/base_interceptor.h"
#include "net/gateway/queued_request.h"
#include "util/container/message.h"
#include "util/threads/semaphore.h"

namespace knet::gateway {

// One named service on a ServiceGateway. A service never blocks: it sends
// through the network layer, whose threads deliver the outcomes, and comes
// back to the worker for its own bookkeeping by signalling the gateway's
// semaphore (or by making that semaphore the not-empty signal of a queue of
// its own) and doing the work in process().
//
// Threads: every virtual operation is called on the gateway's worker thread.
// nextTimeout is called with the gateway semaphore's mutex held: it must
// neither signal that semaphore nor wait. A request taken by handleRequest is
// completed exactly once, on whichever thread its outcome arrives; a service
// that is released while it still holds requests completes each of them with
// an error, so that no caller waits for an answer that cannot come.
// semaphore() and the interceptor operations may be called from any thread.
class Service {
public:
    // The only interceptor kind a service keeps.
    static constexpr int kInterceptorKindResponse = 0;

    Service() = default;
    virtual ~Service();

    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // The wake-up signal of the gateway that registers the service; given
    // before the service receives anything else.
    virtual void setSemaphore(std::shared_ptr<kutil::threads::Semaphore> gatewaySemaphore);
    // Steady-clock seconds until the service next needs process(): 0 or less
    // for at once, INT64_MAX when nothing is due.
    virtual int64_t nextTimeout() = 0;
    // Called once per worker pass, after the inbox has been emptied.
    virtual void process();
    // Takes the request over: sends it, or keeps it and completes it later.
    virtual void handleRequest(QueuedRequest& request) = 0;
    virtual void cancel(uint32_t requestId);
    virtual void cancel(std::shared_ptr<Request> request);
    // A configuration message for this service (new domain, token, ...);
    // classes the service does not know are ignored.
    virtual void handleConfig(std::shared_ptr<kutil::container::Message> config);
    // The host's network has changed.
    virtual void reset();

    // The gateway semaphore given by setSemaphore, empty before.
    std::shared_ptr<kutil::threads::Semaphore> semaphore() const;

    // Appends the pair for kind 0; other kinds are ignored.
    void addInterceptor(const std::string& name, std::shared_ptr<BaseInterceptor> interceptor,
                        int kind);
    // Removes every entry of that exact name for kind 0; other kinds are ignored.
    void removeInterceptor(const std::string& name, int kind);
    // Calls every BaseResponseInterceptor in insertion order, under the
    // interceptor lock; other interceptors are skipped.
    void runResponseInterceptors(std::shared_ptr<Request> request,
                                 std::shared_ptr<Response> response,
                                 std::shared_ptr<std::string> body);
    // The names in the list, in order.
    std::vector<std::string> interceptorNames() const;

protected:
    // Signals the gateway semaphore, when there is one, so that the worker
    // makes a pass. Not from nextTimeout.
    void wakeGateway() const;

private:
    // Guards semaphore_: it is set on the worker and read by network threads.
    mutable std::mutex semaphoreMutex_;
    std::shared_ptr<kutil::threads::Semaphore> semaphore_;

    // Guards interceptors_.
    mutable std::mutex interceptorMutex_;
    std::vector<std::pair<std::string, std::shared_ptr<BaseInterceptor>>> interceptors_;
};

}  // namespace knet::gateway
