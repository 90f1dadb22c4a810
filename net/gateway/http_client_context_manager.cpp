#include "net/gateway/http_client_context_manager.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "util/log/log.h"

namespace knet::gateway {

namespace {
constexpr const char* kTag = "GT";
constexpr char kSchemeMark[] = "://";
constexpr char kDefaultScheme[] = "http://";
}  // namespace

HTTPClientContextManager::HTTPClientContextManager(uint64_t maxCount, aio::MonotonicClock clock)
    : maxCount_(maxCount), clock_(std::move(clock)) {}

HTTPClientContextManager::~HTTPClientContextManager() = default;

std::string HTTPClientContextManager::makeKey(const std::string& baseUrl, int32_t port) {
    std::string key;
    key.reserve(baseUrl.size() + sizeof(kDefaultScheme) + 12);
    if (baseUrl.find(kSchemeMark) == std::string::npos) key = kDefaultScheme;
    for (char c : baseUrl) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    key.push_back(':');
    key += std::to_string(port);
    return key;
}

int64_t HTTPClientContextManager::nowMs() const { return clock_ ? clock_() : aio::monotonicMs(); }

std::shared_ptr<HTTPClientContext> HTTPClientContextManager::newContext() {
    return std::make_shared<HTTPClientContext>(clock_, factory_);
}

std::shared_ptr<HTTPClientContext> HTTPClientContextManager::findIdle(ContextList& list) {
    for (const auto& context : list) {
        if (context->busy) continue;
        if (nowMs() - context->lastUsedMs <= kIdleReuseMs) return context;
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "{HS}ClientContext[%p] has been expired, find new one\n",
                          static_cast<void*>(context.get()));
        // Its transport's read time-out ends the connection shortly; the
        // error brings the context back through recycle.
        context->busy = true;
    }
    return nullptr;
}

std::shared_ptr<HTTPClientContext> HTTPClientContextManager::acquire(const std::string& baseUrl,
                                                                     int32_t port) {
    const std::string key = makeKey(baseUrl, port);
    auto found = contexts_.find(key);
    if (found != contexts_.end()) {
        if (auto idle = findIdle(found->second)) {
            idle->busy = true;
            idle->beginExchange();
            // A fresh exchange on the kept connection.
            if (idle->client) idle->client->close();
            return idle;
        }
    }

    std::shared_ptr<HTTPClientContext> context;
    if (count_ < maxCount_) {
        if (!freeContexts_.empty()) {
            context = std::move(freeContexts_.front());
            freeContexts_.pop_front();
        } else {
            context = newContext();
        }
        ++count_;
    } else {
        // Full: an idle context of another server makes room.
        for (auto& entry : contexts_) {
            if (entry.first == key) continue;
            if (auto idle = findIdle(entry.second)) {
                entry.second.remove(idle);
                idle->clear();
                context = std::move(idle);
                break;
            }
        }
    }
    if (!context) return nullptr;

    context->busy = true;
    context->beginExchange();
    context->baseUrl = baseUrl;
    context->port = port;
    contexts_[key].push_back(context);
    return context;
}

bool HTTPClientContextManager::hasFree() {
    if (count_ < maxCount_) return true;
    for (auto& entry : contexts_) {
        if (findIdle(entry.second)) return true;
    }
    return false;
}

void HTTPClientContextManager::recycle(const std::shared_ptr<HTTPClientContext>& context,
                                       bool closeConnection) {
    if (!context) return;
    const bool keep = !closeConnection && context->keepAlive;
    if (keep && !context->connectedAsBound()) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "{HS}ClientContext[%p] is connected elsewhere than its key, close it\n",
                          static_cast<void*>(context.get()));
    } else if (keep) {
        context->busy = false;
        context->reset();
        if (context->client) context->client->setReadTimeout(kKeptConnectionTimeoutMs);
        return;
    }
    auto found = contexts_.find(makeKey(context->baseUrl, context->port));
    if (found == contexts_.end()) {
        kutil::Log::print(kutil::Log::Error, kTag, "{HS}clientContext has been recycled\n");
        return;
    }
    ContextList& list = found->second;
    const auto at = std::find(list.begin(), list.end(), context);
    if (at == list.end()) {
        // Another context of the same server is held; this one went already.
        kutil::Log::print(kutil::Log::Error, kTag, "{HS}clientContext has been recycled\n");
        return;
    }
    list.erase(at);
    if (list.empty()) contexts_.erase(found);
    --count_;
    context->clear();
    freeContexts_.push_back(context);
}

void HTTPClientContextManager::recycleAll() {
    kutil::Log::print(kutil::Log::Warning, kTag,
                      "before recycle all client. current size %d, map num %u\n",
                      static_cast<int>(count_), static_cast<unsigned>(contexts_.size()));
    for (auto entry = contexts_.begin(); entry != contexts_.end();) {
        ContextList& list = entry->second;
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->busy) {
                ++it;
                continue;
            }
            (*it)->clear();
            freeContexts_.push_back(*it);
            it = list.erase(it);
            --count_;
        }
        entry = list.empty() ? contexts_.erase(entry) : std::next(entry);
    }
    kutil::Log::print(kutil::Log::Warning, kTag,
                      "after recycle all client. current size %d, map num %u\n",
                      static_cast<int>(count_), static_cast<unsigned>(contexts_.size()));
}

void HTTPClientContextManager::forEachContext(
    const std::function<bool(HTTPClientContext&)>& visit) const {
    for (const auto& entry : contexts_) {
        for (const auto& context : entry.second) {
            if (visit(*context)) return;
        }
    }
}

void HTTPClientContextManager::setClock(aio::MonotonicClock clock) {
    clock_ = std::move(clock);
    auto apply = [this](const std::shared_ptr<HTTPClientContext>& c) { c->setClock(clock_); };
    for (const auto& entry : contexts_) std::for_each(entry.second.begin(), entry.second.end(), apply);
    std::for_each(freeContexts_.begin(), freeContexts_.end(), apply);
}

void HTTPClientContextManager::setClientFactory(HTTPClientContext::ClientFactory factory) {
    factory_ = std::move(factory);
    auto apply = [this](const std::shared_ptr<HTTPClientContext>& c) { c->setClientFactory(factory_); };
    for (const auto& entry : contexts_) std::for_each(entry.second.begin(), entry.second.end(), apply);
    std::for_each(freeContexts_.begin(), freeContexts_.end(), apply);
}

}  // namespace knet::gateway
