#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/gateway/alter_interceptor_msg.h"
#include "net/gateway/base_interceptor.h"
#include "net/gateway/queued_request.h"
#include "net/gateway/register_servcie_msg.h"
#include "net/gateway/request.h"
#include "net/gateway/request_delegate.h"
#include "net/gateway/service.h"
#include "util/container/message.h"
#include "util/container/msg_queue.h"
#include "util/id_generator.h"
#include "util/threads/semaphore.h"

namespace knet::gateway {

// Runs named services on one worker thread, "ServiceGateway". A caller hands
// it a service name, a request and a completion handler and gets the request
// id at once; the worker later gives the request to the named service, or
// completes it with error::kServiceNotRegistered when no service has that
// name. Everything else that changes the gateway (services, interceptors,
// cancels, configuration, network-change resets) reaches the worker as a
// message in its inbox. Each pass of the worker runs the inbox first, then
// every service's process(), then dispatches the queued requests. What a
// caller posted before a request (a registration, a new domain or token, an
// interceptor) has been applied when that request reaches its service, even
// when the message came in while the worker was already past its inbox.
//
// Threads: every public operation may be called from any thread, with two
// exceptions: the destructor must not run on the worker (it joins it), and
// stop() called on the worker (from a handler) only tells it to end after
// the current pass, leaving the join to a later stop(), start() or the
// destructor. The worker alone runs Service operations, message callbacks
// and touches services_. Handlers run on the worker for requests refused
// before sending and on a network thread for requests that were sent; the
// requests still queued when the worker ends are completed with
// error::kServiceNotRegistered on the worker, and those queued later by
// stop() or the destructor on the calling thread.
//
// Lock order: the semaphore's mutex before mutex_ (the wait decision reads
// pending_ under it); the inbox's lock is never held with either.
// lifecycleMutex_ is never taken by the worker.
class ServiceGateway {
public:
    // As a service name to remove or to change interceptors on: every
    // registered service.
    static constexpr const char* kAllServices = "all-service";
    // The longest the worker sleeps without a signal.
    static constexpr int64_t kMaxWaitSeconds = 86400;
    // Request ids are this prefix over a 24-bit counter: never 0.
    static constexpr uint8_t kRequestIdPrefix = 0x04;
    // The tag sendRequest gives.
    static constexpr int kDefaultTag = 1;

    ServiceGateway();
    // stop(), then completes every request still queued.
    virtual ~ServiceGateway();

    ServiceGateway(const ServiceGateway&) = delete;
    ServiceGateway& operator=(const ServiceGateway&) = delete;

    // Starts the worker; true when it runs (also when it already did).
    // False when no thread can be made, and when called on the worker after
    // it has been told to stop.
    bool start();
    // Tells the worker to end after its current pass (one more full pass
    // when it was waiting), joins it, then completes every request still
    // queued with error::kServiceNotRegistered. Requests sent afterwards
    // wait for a later start() or the destructor.
    void stop();

    // Registration replaces a service of the same name; a null service is
    // ignored.
    void registerService(const std::string& name, std::shared_ptr<Service> service);
    void registerServices(std::unordered_map<std::string, std::shared_ptr<Service>> services);
    // kAllServices removes every service.
    void unregisterService(const std::string& name);
    void unregisterServices(std::vector<std::string> names);

    // sendRequestDelegate with kDefaultTag.
    uint32_t sendRequest(const std::string& serviceName, std::shared_ptr<Request> request,
                         RequestDelegate delegate);
    uint32_t sendRequest(const std::string& serviceName, std::shared_ptr<Request> request,
                         CompletionHandler handler);
    // Queues the request and returns its id; never waits for the worker.
    uint32_t sendRequestDelegate(const std::string& serviceName, std::shared_ptr<Request> request,
                                 int tag, RequestDelegate delegate);

    // Marks the request cancelled at once, then has the worker pass the
    // cancel to the service. The gateway itself calls no handler for it.
    void cancelRequest(const std::string& serviceName, std::shared_ptr<Request> request);
    // Has the worker pass the cancel to the service. A request with that id
    // that is still queued is marked cancelled at once, so the service sees
    // it cancelled when it gets it.
    void cancelRequestById(const std::string& serviceName, uint32_t requestId);
    // The worker hands `config` to the service's handleConfig.
    void postServiceConfig(const std::string& serviceName,
                           std::shared_ptr<kutil::container::Message> config);
    // serviceName may be kAllServices (the services registered when the
    // worker applies it).
    void addInterceptor(const std::string& serviceName, const std::string& interceptorName,
                        std::shared_ptr<BaseInterceptor> interceptor);
    void removeInterceptor(const std::string& serviceName, const std::string& interceptorName);
    // Resets every service and the host-name cache on the worker; no request
    // is dispatched until that has run.
    void onNetworkChange();

protected:
    // The source of request ids (tests run it up to the wrap).
    kutil::IdGenerator& idGenerator() { return idGenerator_; }
    // Messages whose callbacks apply them to this gateway, and the way into
    // its inbox (tests build messages the public operations do not).
    std::shared_ptr<RegisterServcieMsg> makeRegisterMsg();
    std::shared_ptr<AlterInterceptorMsg> makeAlterInterceptorMsg(int kind);
    void post(std::shared_ptr<kutil::container::Message> message);

private:
    struct PendingEntry {
        std::string serviceName;
        QueuedRequest queued;
        // Messages posted before the request was queued (postedCount_ then).
        uint64_t messagesBefore = 0;
    };

    bool onWorkerThread() const;
    void run();
    void waitForWork();
    int64_t smallestTimeout();
    void drainInbox();
    void processServices();
    void dispatchPending();
    void completeQueued();

    void applyRegister(RegisterServcieMsg& message);
    void applyInterceptors(AlterInterceptorMsg& message);
    void applyCancel(const std::string& serviceName, const std::shared_ptr<Request>& request,
                     uint32_t requestId);
    void applyNetworkReset();

    // Shared with the inbox (its not-empty signal) and every service.
    const std::shared_ptr<kutil::threads::Semaphore> semaphore_;
    // Unbounded and locked by itself; only the worker (and the destructor) pops.
    kutil::container::MsgQueue inbox_;
    // Messages whose posting has begun: counted before the push, so a
    // request queued after a post returned counts that message.
    std::atomic<uint64_t> postedCount_{0};
    // Worker only: messages taken from the inbox.
    uint64_t drainedCount_ = 0;

    // Loop condition of the worker: written by start and stop, re-read by
    // the worker after every wake-up.
    std::atomic<bool> running_{false};
    // Network changes whose reset has not run yet; dispatch waits for 0.
    std::atomic<int> networkChangesPending_{0};

    // Guards pending_ and the drawing of ids, so ids follow queue order.
    // Held for one push or pop, never while a service or handler runs.
    std::mutex mutex_;
    std::deque<PendingEntry> pending_;
    kutil::IdGenerator idGenerator_{kRequestIdPrefix};

    // Guards thread_ between start, stop and the destructor.
    std::mutex lifecycleMutex_;
    std::thread thread_;

    // Worker only.
    std::unordered_map<std::string, std::shared_ptr<Service>> services_;
};

}  // namespace knet::gateway
