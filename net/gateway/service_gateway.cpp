#include "net/gateway/service_gateway.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <system_error>

#include "net/aio/host_info.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/service_config_msg.h"
#include "util/container/callback_message.h"
#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace knet::gateway {

namespace {

constexpr const char* kTag = "gateway";
constexpr const char* kThreadName = "ServiceGateway";

// The gateway whose worker is the calling thread, if any.
thread_local const ServiceGateway* tlsWorkerOf = nullptr;

}  // namespace

ServiceGateway::ServiceGateway()
    : semaphore_(kutil::threads::Semaphore::create()), inbox_(0, true) {
    inbox_.setNotEmptySemaphore(semaphore_);
}

ServiceGateway::~ServiceGateway() {
    stop();
    // Released here rather than with the members, so that a service that
    // completes its held requests in its destructor still finds the
    // gateway whole.
    services_.clear();
    inbox_.clear();
}

bool ServiceGateway::onWorkerThread() const { return tlsWorkerOf == this; }

bool ServiceGateway::start() {
    // The worker cannot wait for itself to end, and it is ending once told
    // to stop; it never takes lifecycleMutex_.
    if (onWorkerThread()) return running_.load();
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    if (running_.load()) return true;
    // A worker stopped from inside itself is on its way out.
    if (thread_.joinable()) thread_.join();
    running_.store(true);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        running_.store(false);
        return false;
    }
    return true;
}

void ServiceGateway::stop() {
    if (onWorkerThread()) {
        running_.store(false);
        return;  // the pass in progress ends the loop
    }
    {
        std::lock_guard<std::mutex> lock(lifecycleMutex_);
        running_.store(false);
        semaphore_->notifyOne();
        if (thread_.joinable()) thread_.join();
    }
    // Outside lifecycleMutex_: a handler may call start() or stop().
    completeQueued();
}

void ServiceGateway::run() {
    tlsWorkerOf = this;
    kutil::threads::setThreadName(kThreadName);
    while (running_.load()) {
        waitForWork();
        drainInbox();
        processServices();
        dispatchPending();
    }
    completeQueued();
}

int64_t ServiceGateway::smallestTimeout() {
    int64_t smallest = INT64_MAX;
    for (const auto& entry : services_) smallest = std::min(smallest, entry.second->nextTimeout());
    return smallest;
}

void ServiceGateway::waitForWork() {
    // Deciding under the semaphore's mutex closes the gap between the test
    // and the wait: a send or a post signals under the same mutex.
    std::unique_lock<std::mutex> lock(semaphore_->mutex);
    if (!running_.load() || inbox_.size() > 0) return;
    {
        std::lock_guard<std::mutex> pendingLock(mutex_);
        if (!pending_.empty()) return;
    }
    const int64_t seconds = smallestTimeout();
    if (seconds <= 0) return;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::min(seconds, kMaxWaitSeconds));
    semaphore_->cond.wait_until(lock, deadline);
}

void ServiceGateway::drainInbox() {
    // Only the worker pops, so a non-zero size means pop() has an element.
    while (inbox_.size() > 0) {
        std::shared_ptr<kutil::container::Message> message = inbox_.pop();
        ++drainedCount_;
        if (auto callback = std::dynamic_pointer_cast<kutil::container::CallbackMessage>(message)) {
            callback->invoke();
        } else if (auto config = std::dynamic_pointer_cast<ServiceConfigMsg>(message)) {
            auto it = services_.find(config->serviceName);
            if (it != services_.end()) it->second->handleConfig(config->config);
        }
    }
}

void ServiceGateway::processServices() {
    for (const auto& entry : services_) entry.second->process();
}

void ServiceGateway::dispatchPending() {
    while (networkChangesPending_.load() == 0) {
        bool behind = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pending_.empty()) return;
            behind = drainedCount_ < pending_.front().messagesBefore;
        }
        // A message posted before this request came in after the inbox was
        // run: it applies first. Every message the sender posted is in the
        // inbox by now, so one full run takes in all of them. The request
        // stays queued meanwhile, so that a cancel by id run in the same
        // drain still finds it and marks it.
        if (behind) {
            drainInbox();
            // The run may have held dispatch back for a network reset.
            if (networkChangesPending_.load() != 0) return;
        }
        PendingEntry entry;
        {
            // Only the worker takes from pending_, so this is the entry
            // looked at above.
            std::lock_guard<std::mutex> lock(mutex_);
            if (pending_.empty()) return;
            entry = std::move(pending_.front());
            pending_.pop_front();
        }
        auto it = services_.find(entry.serviceName);
        if (it != services_.end()) {
            std::shared_ptr<Service> service = it->second;
            service->handleRequest(entry.queued);
        } else {
            entry.queued.delegate.completeWithError(entry.queued.id,
                                                    Error(error::kServiceNotRegistered));
        }
    }
}

void ServiceGateway::completeQueued() {
    std::deque<PendingEntry> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(pending_);
    }
    if (taken.empty()) return;
    kutil::Log::print(kutil::Log::Warning, kTag, "stopped with %zu queued requests\n",
                      taken.size());
    for (auto& entry : taken) {
        entry.queued.delegate.completeWithError(entry.queued.id,
                                                Error(error::kServiceNotRegistered));
    }
}

std::shared_ptr<RegisterServcieMsg> ServiceGateway::makeRegisterMsg() {
    auto message = std::make_shared<RegisterServcieMsg>();
    message->callback = [this](std::shared_ptr<kutil::container::Message> self) {
        applyRegister(static_cast<RegisterServcieMsg&>(*self));
    };
    return message;
}

std::shared_ptr<AlterInterceptorMsg> ServiceGateway::makeAlterInterceptorMsg(int kind) {
    auto message = std::make_shared<AlterInterceptorMsg>();
    message->kind = kind;
    message->callback = [this](std::shared_ptr<kutil::container::Message> self) {
        applyInterceptors(static_cast<AlterInterceptorMsg&>(*self));
    };
    return message;
}

void ServiceGateway::post(std::shared_ptr<kutil::container::Message> message) {
    if (!message) return;
    postedCount_.fetch_add(1);
    inbox_.push(std::move(message));
}

void ServiceGateway::registerService(const std::string& name, std::shared_ptr<Service> service) {
    auto message = makeRegisterMsg();
    message->servicesToAdd.emplace(name, std::move(service));
    post(std::move(message));
}

void ServiceGateway::registerServices(
    std::unordered_map<std::string, std::shared_ptr<Service>> services) {
    auto message = makeRegisterMsg();
    message->servicesToAdd = std::move(services);
    post(std::move(message));
}

void ServiceGateway::unregisterService(const std::string& name) {
    auto message = makeRegisterMsg();
    message->servicesToRemove.push_back(name);
    post(std::move(message));
}

void ServiceGateway::unregisterServices(std::vector<std::string> names) {
    auto message = makeRegisterMsg();
    message->servicesToRemove = std::move(names);
    post(std::move(message));
}

void ServiceGateway::applyRegister(RegisterServcieMsg& message) {
    for (auto& entry : message.servicesToAdd) {
        if (!entry.second) continue;
        entry.second->setSemaphore(semaphore_);
        services_[entry.first] = entry.second;
    }
    for (const std::string& name : message.servicesToRemove) {
        if (name == kAllServices) {
            services_.clear();
            break;
        }
        services_.erase(name);
    }
}

uint32_t ServiceGateway::sendRequest(const std::string& serviceName,
                                     std::shared_ptr<Request> request, RequestDelegate delegate) {
    return sendRequestDelegate(serviceName, std::move(request), kDefaultTag, std::move(delegate));
}

uint32_t ServiceGateway::sendRequest(const std::string& serviceName,
                                     std::shared_ptr<Request> request, CompletionHandler handler) {
    return sendRequestDelegate(serviceName, std::move(request), kDefaultTag,
                               RequestDelegate(std::move(handler)));
}

uint32_t ServiceGateway::sendRequestDelegate(const std::string& serviceName,
                                             std::shared_ptr<Request> request, int tag,
                                             RequestDelegate delegate) {
    QueuedRequest queued{0, tag, std::move(request), std::move(delegate)};
    uint32_t id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        id = idGenerator_.next();
        queued.id = id;
        pending_.push_back(PendingEntry{serviceName, std::move(queued), postedCount_.load()});
    }
    semaphore_->notifyOne();
    return id;
}

void ServiceGateway::cancelRequest(const std::string& serviceName,
                                   std::shared_ptr<Request> request) {
    if (request) request->markCancelled();
    auto message = kutil::container::CallbackMessage::create();
    message->callback = [this, serviceName, request](std::shared_ptr<kutil::container::Message>) {
        applyCancel(serviceName, request, 0);
    };
    post(std::move(message));
}

void ServiceGateway::cancelRequestById(const std::string& serviceName, uint32_t requestId) {
    {
        // The service cannot know a request that is still queued, and the
        // worker runs its inbox before it dispatches: without the mark, the
        // cancel of a request not yet dispatched would be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : pending_) {
            if (entry.queued.id == requestId && entry.serviceName == serviceName) {
                if (entry.queued.request) entry.queued.request->markCancelled();
                break;
            }
        }
    }
    auto message = kutil::container::CallbackMessage::create();
    message->callback = [this, serviceName, requestId](std::shared_ptr<kutil::container::Message>) {
        applyCancel(serviceName, nullptr, requestId);
    };
    post(std::move(message));
}

void ServiceGateway::applyCancel(const std::string& serviceName,
                                 const std::shared_ptr<Request>& request, uint32_t requestId) {
    auto it = services_.find(serviceName);
    if (it == services_.end()) return;
    if (request) {
        it->second->cancel(request);
    } else {
        it->second->cancel(requestId);
    }
}

void ServiceGateway::postServiceConfig(const std::string& serviceName,
                                       std::shared_ptr<kutil::container::Message> config) {
    auto message = std::make_shared<ServiceConfigMsg>();
    message->config = std::move(config);
    message->serviceName = serviceName;
    post(std::move(message));
}

void ServiceGateway::addInterceptor(const std::string& serviceName,
                                    const std::string& interceptorName,
                                    std::shared_ptr<BaseInterceptor> interceptor) {
    auto message = makeAlterInterceptorMsg(Service::kInterceptorKindResponse);
    message->interceptorsToAdd.emplace(serviceName,
                                       std::make_pair(interceptorName, std::move(interceptor)));
    post(std::move(message));
}

void ServiceGateway::removeInterceptor(const std::string& serviceName,
                                       const std::string& interceptorName) {
    auto message = makeAlterInterceptorMsg(Service::kInterceptorKindResponse);
    message->interceptorsToRemove.emplace(serviceName, interceptorName);
    post(std::move(message));
}

void ServiceGateway::applyInterceptors(AlterInterceptorMsg& message) {
    for (const auto& entry : message.interceptorsToAdd) {
        const auto& [name, interceptor] = entry.second;
        if (entry.first == kAllServices) {
            for (const auto& service : services_) {
                service.second->addInterceptor(name, interceptor, message.kind);
            }
        } else if (auto it = services_.find(entry.first); it != services_.end()) {
            it->second->addInterceptor(name, interceptor, message.kind);
        }
    }
    for (const auto& entry : message.interceptorsToRemove) {
        if (entry.first == kAllServices) {
            for (const auto& service : services_) {
                service.second->removeInterceptor(entry.second, message.kind);
            }
        } else if (auto it = services_.find(entry.first); it != services_.end()) {
            it->second->removeInterceptor(entry.second, message.kind);
        }
    }
}

void ServiceGateway::onNetworkChange() {
    kutil::Log::print(kutil::Log::Warning, kTag, "network change\n");
    auto message = kutil::container::CallbackMessage::create();
    message->callback = [this](std::shared_ptr<kutil::container::Message>) { applyNetworkReset(); };
    // Counted before the push, so that dispatch stops before the worker can
    // see the message; a count rather than a flag, so that two changes in a
    // row hold dispatch until both resets have run.
    networkChangesPending_.fetch_add(1);
    post(std::move(message));
}

void ServiceGateway::applyNetworkReset() {
    for (const auto& entry : services_) entry.second->reset();
    knet::aio::HostInfo::instance().clear();
    networkChangesPending_.fetch_sub(1);
}

}  // namespace knet::gateway
