#include "business/transfer/transfer_cs_http_reader.h"

#include <atomic>
#include <chrono>
#include <future>

namespace kbusiness::transfer {

namespace {

// Runs `job` on the stage's engine thread and waits for its result, at most
// kEngineWaitMs; `fallback` when the stage is gone, finished or too slow.
template <typename T>
T onEngine(const std::weak_ptr<HttpTransferProcess>& stage, std::function<T(HttpTransferProcess&)> job,
           T fallback) {
    auto self = stage.lock();
    // A finished stage's inbox is read by nobody: waiting on it would only
    // hold the caller for kEngineWaitMs.
    if (!self || self->isFinished()) return fallback;
    const std::shared_ptr<const std::atomic<bool>> finished = self->finishedMark();
    auto result = std::make_shared<std::promise<T>>();
    std::future<T> future = result->get_future();
    const std::weak_ptr<HttpTransferProcess> weak = stage;
    const bool posted = self->post([weak, job, result, fallback] {
        auto s = weak.lock();
        result->set_value(s && !s->isFinished() ? job(*s) : fallback);
    });
    // The engine may hold the last reference after this; never this thread.
    self.reset();
    if (!posted) return fallback;
    // A stage can also finish, or go, after the job was posted and before
    // its engine ran it: then the job never runs, and the wait ends with
    // the stage rather than at the deadline. A job runs before the finish
    // that follows it on the same thread, so once the mark is seen a result
    // it gave is already there.
    constexpr auto kSlice = std::chrono::milliseconds(10);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(TransferCSHttpReader::kEngineWaitMs);
    for (;;) {
        const bool ended = finished->load() || weak.expired();
        if (future.wait_for(ended ? std::chrono::milliseconds(0) : kSlice) == std::future_status::ready) break;
        if (ended || std::chrono::steady_clock::now() >= deadline) return fallback;
    }
    try {
        return future.get();
    } catch (const std::future_error&) {
        // The stage went with the job still queued.
        return fallback;
    }
}

void giveBack(HttpTransferProcess& stage, const TransferCSHttpReader::ContextPtr& context, bool drop) {
    // Only the context the stage lent for the reader goes back through it.
    if (!context || stage.context() != context) return;
    if (drop) {
        stage.dropContext();
    } else {
        stage.recycleContext();
    }
}

}  // namespace

TransferCSHttpReader::TransferCSHttpReader(std::shared_ptr<kmedia::transport::CSEventDelegate> delegate,
                                           Callbacks callbacks)
    : CSReaderHTTP(std::move(delegate)), callbacks_(std::move(callbacks)) {}

// The context is the stage's to give back; the reader only lets go of it.
TransferCSHttpReader::~TransferCSHttpReader() = default;

TransferCSHttpReader::ContextPtr TransferCSHttpReader::context() const {
    std::lock_guard<std::mutex> lock(contextMutex_);
    return context_;
}

void TransferCSHttpReader::setContext(ContextPtr context) {
    std::lock_guard<std::mutex> lock(contextMutex_);
    context_ = std::move(context);
}

void TransferCSHttpReader::Close() {
    // Before the connection goes back: it may still be receiving.
    detachBody();
    const ContextPtr current = context();
    if (current && callbacks_.drop) callbacks_.drop(current);
    setContext(nullptr);
    client_.reset();
    CSReaderHTTP::Close();
}

TransferCSHttpReader::ClientPtr TransferCSHttpReader::GetClient(const std::string& key, int32_t port,
                                                                bool& created) {
    created = false;
    Borrowed borrowed = callbacks_.acquire ? callbacks_.acquire(context(), key, port) : Borrowed{};
    setContext(borrowed.context);
    // The base reads through client_ and locks its transport around the body.
    client_ = borrowed.client;
    created = borrowed.isNew && borrowed.client != nullptr;
    return client_;
}

void TransferCSHttpReader::OnResponseHeaders(ClientPtr client) {
    if (!client || !callbacks_.markKeepAlive) return;
    const ContextPtr current = context();
    if (current) callbacks_.markKeepAlive(current, client->getHeader("Connection") == "keep-alive");
}

std::function<void(int32_t)> TransferCSHttpReader::ErrorFallback() {
    auto recycleLater = callbacks_.recycleLater;
    const ContextPtr current = context();
    if (!recycleLater || !current) return nullptr;
    // Weakly: the function lives in the context's own client.
    std::weak_ptr<knet::gateway::HTTPClientContext> weak = current;
    return [recycleLater, weak](int32_t) {
        if (auto context = weak.lock()) recycleLater(context);
    };
}

void TransferCSHttpReader::InstallDropConnection(std::function<void()>& target) { target = nullptr; }

TransferCSHttpReader::Callbacks makeTransferReaderCallbacks(const std::weak_ptr<HttpTransferProcess>& stage) {
    using ContextPtr = TransferCSHttpReader::ContextPtr;
    using Borrowed = TransferCSHttpReader::Borrowed;
    TransferCSHttpReader::Callbacks callbacks;
    if (auto self = stage.lock()) {
        auto later = self->recycleLaterHook();
        if (later) {
            callbacks.recycleLater = [later](const ContextPtr& context) {
                if (context) later(context, context->exchange());
            };
        }
    }
    callbacks.acquire = [stage](const ContextPtr& current, const std::string& url, int32_t port) {
        return onEngine<Borrowed>(
            stage,
            [current, url, port](HttpTransferProcess& s) {
                Borrowed out;
                out.context = current;
                if (!current || current->baseUrl != url || current->port != port) {
                    giveBack(s, current, false);
                    out.context = s.acquireContext(url, port);
                }
                if (!out.context) return Borrowed{};
                out.client = out.context->client;
                if (!out.client) {
                    out.client = out.context->createClient();
                    out.isNew = true;
                }
                return out;
            },
            Borrowed{});
    };
    callbacks.recycle = [stage](const ContextPtr& context) {
        onEngine<bool>(stage, [context](HttpTransferProcess& s) { giveBack(s, context, false); return true; }, false);
    };
    callbacks.drop = [stage](const ContextPtr& context) {
        onEngine<bool>(stage, [context](HttpTransferProcess& s) { giveBack(s, context, true); return true; }, false);
    };
    callbacks.markKeepAlive = [stage](const ContextPtr& context, bool keep) {
        // No wait: posts run in order, so a later give-back sees the mark.
        if (auto s = stage.lock()) s->post([context, keep] { context->keepAlive = keep; });
    };
    return callbacks;
}

}  // namespace kbusiness::transfer
