#include "net/aio/manager.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include <event2/event.h>

#include "net/aio/aio_error.h"
#include "net/aio/endpoint_timer.h"
#include "net/aio/instance.h"
#include "net/aio/instance_context.h"
#include "net/aio/runner.h"
#include "net/aio/runner_pool.h"
#include "net/utils/event_release.h"
#include "util/log/log.h"

namespace knet::aio {

namespace {
constexpr const char* kTag = "AIO";
}  // namespace

Manager::Manager(RunnerPool& pool) : pool_(pool) {
    contexts_.max_load_factor(1.0f);
    contexts_.rehash(8);
}

Manager::~Manager() {
    std::unordered_map<const Instance*, std::shared_ptr<InstanceContext>> contexts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        contexts.swap(contexts_);
    }
    // Contexts die outside the registry lock.
}

void Manager::addInstance(const std::shared_ptr<Instance>& instance,
                          const std::shared_ptr<InstanceContext>& context, const RunnerOptions& options) {
    if (!context) {
        kutil::Log::print(kutil::Log::Error, kTag, "spContext is nullptr!");
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    contexts_[instance.get()] = context;
    context->instance = instance;
    context->runnerName = options.name;
    context->pool = &pool_;
    const int64_t index = pool_.assignRunner(options);
    // A failed placement leaves the context without a runner: every
    // operation that needs one answers error::kNoRunner.
    context->runnerIndex = index >= 0 ? static_cast<int32_t>(index) : -1;
}

std::shared_ptr<InstanceContext> Manager::findContext(const Instance* instance) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = contexts_.find(instance);
    return it == contexts_.end() ? nullptr : it->second;
}

kutil::ErrorHolder Manager::close(const Instance* instance) {
    std::shared_ptr<InstanceContext> context = findContext(instance);
    if (!context) return nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = contexts_.find(instance);
        // Another thread may have closed it in between.
        if (it == contexts_.end() || it->second != context) return nullptr;
        context->state = InstanceContext::kClosed;
        contexts_.erase(it);
        pool_.releaseRunner(context->runnerName, context->runnerIndex);
    }
    // The last reference may go here: the context frees its events and
    // socket outside the registry lock.
    context.reset();
    return nullptr;
}

kutil::ErrorHolder Manager::startKeepAlive(const Instance* instance, int64_t sendIntervalMs,
                                           std::function<void()> sendFunc, EventCallback sendTick,
                                           int64_t receiveTimeoutMs, EventCallback receiveTick) {
    std::shared_ptr<InstanceContext> context = findContext(instance);
    if (!context || context->state <= InstanceContext::kListening) {
        return kutil::makeError(error::kNoContext);
    }
    Runner* runner = context->runner();
    event_base* base = runner ? runner->base() : nullptr;
    if (!base) return kutil::makeError(error::kNoRunner);
    if (sendIntervalMs > 0) {
        if (auto e = armTimer(*context, &context->keepAliveSendTimer, EV_TIMEOUT | EV_PERSIST, sendTick,
                              instance, sendIntervalMs)) {
            return e;
        }
        context->sendKeepAliveFunc = std::move(sendFunc);
    }
    if (receiveTimeoutMs >= 1) {
        if (auto e = armTimer(*context, &context->keepAliveRecvTimer, EV_TIMEOUT | EV_PERSIST, receiveTick,
                              instance, receiveTimeoutMs)) {
            return e;
        }
    }
    return nullptr;
}

kutil::ErrorHolder Manager::stopKeepAlive(const Instance* instance) {
    std::shared_ptr<InstanceContext> context = findContext(instance);
    if (!context) return kutil::makeError(error::kNoContext);
    utils::freeEventDeferred(&context->keepAliveSendTimer);
    utils::freeEventDeferred(&context->keepAliveRecvTimer);
    context->sendKeepAliveFunc = nullptr;
    return nullptr;
}

kutil::ErrorHolder Manager::makeSockAddr(int family, const std::string& ipText, int port,
                                         SocketAddress& out) {
    out = SocketAddress{};
    const uint16_t netPort = htons(static_cast<uint16_t>(port));
    if (family == AF_INET) {
        out.addr.v4.sin_family = AF_INET;
        out.addr.v4.sin_port = netPort;
        out.addr.v4.sin_addr.s_addr = htonl(INADDR_ANY);
        if (!ipText.empty()) inet_pton(AF_INET, ipText.c_str(), &out.addr.v4.sin_addr);
        out.length = sizeof(sockaddr_in);
        return nullptr;
    }
    if (family == AF_INET6) {
        out.addr.v6.sin6_family = AF_INET6;
        out.addr.v6.sin6_port = netPort;
        out.addr.v6.sin6_addr = in6addr_any;
        if (!ipText.empty()) inet_pton(AF_INET6, ipText.c_str(), &out.addr.v6.sin6_addr);
        out.length = sizeof(sockaddr_in6);
        return nullptr;
    }
    kutil::Log::print(kutil::Log::Error, kTag, "pContext->family invliad, [%d]\n", family);
    return kutil::makeError(error::kBadFamily);
}

int Manager::judgeError(int systemError, int defaultCode) {
    kutil::Log::print(kutil::Log::Warning, kTag, "judge error: %d\n", systemError);
    switch (systemError) {
        case ENETDOWN:
        case ENETUNREACH:
        case ECONNABORTED:
            return error::kNetworkDown;
        case ECONNRESET:
            return error::kPeerClosed;
        default:
            return defaultCode;
    }
}

void Manager::stopContexts() {
    std::vector<std::shared_ptr<InstanceContext>> contexts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        contexts.reserve(contexts_.size());
        for (const auto& entry : contexts_) contexts.push_back(entry.second);
    }
    for (const auto& context : contexts) {
        if (std::shared_ptr<Instance> owner = context->instance.lock()) {
            std::lock_guard<std::recursive_mutex> lock(owner->mutex());
            context->stop(false);
        } else {
            // No endpoint is left to call back into.
            context->stop(false);
        }
    }
}

size_t Manager::registeredCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return contexts_.size();
}

}  // namespace knet::aio
