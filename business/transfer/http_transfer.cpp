#include "business/transfer/http_transfer.h"

#include "business/transfer/http_transfer_process.h"

namespace kbusiness::transfer {

using knet::gateway::HTTPClientContext;

HttpTransfer::HttpTransfer(ProcessFactory processFactory, int32_t maxPerGroup)
    : Transfer(std::move(processFactory), maxPerGroup),
      contextPool_(std::make_shared<knet::gateway::HTTPClientContextManager>(
          2 * static_cast<uint64_t>(maxPerGroup < 0 ? 0 : maxPerGroup))) {}

HttpTransfer::~HttpTransfer() = default;

bool HttpTransfer::tryStart(const TransferTask& task) {
    if (!contextPool_->hasFree()) return false;
    return Transfer::tryStart(task);
}

std::shared_ptr<TransferProcess> HttpTransfer::createProcess(const TransferTask& task) {
    std::shared_ptr<TransferProcess> process = Transfer::createProcess(task);
    auto http = std::dynamic_pointer_cast<HttpTransferProcess>(process);
    if (!http) return process;
    HttpContextHooks hooks;
    HttpTransfer* self = this;
    hooks.acquire = [self](const std::string& baseUrl, int port) {
        return self->contextPool_->acquire(baseUrl, port);
    };
    hooks.recycle = [self](const std::shared_ptr<HTTPClientContext>& context, bool drop) {
        if (context) self->returnContext(context, context->exchange(), drop);
    };
    std::weak_ptr<Transfer> weak = shared_from_this();
    const Poster post = poster();
    // Both held weakly: the last reference to the Transfer or to a context
    // must not go on a network thread.
    hooks.recycleLater = [weak, post](const std::weak_ptr<HTTPClientContext>& weakContext, uint64_t exchange) {
        post([weak, weakContext, exchange](std::shared_ptr<kutil::container::Message>) {
            auto owner = std::static_pointer_cast<HttpTransfer>(weak.lock());
            auto context = weakContext.lock();
            if (owner && context) owner->dropEndedContext(context, exchange);
        });
    };
    http->setContextHooks(std::move(hooks));
    return process;
}

void HttpTransfer::returnContext(const std::shared_ptr<HTTPClientContext>& context, uint64_t exchange,
                                 bool drop) {
    if (!context || context->exchange() != exchange) return;
    // Only a holder gives a context back to be kept; an idle one is only
    // ever dropped (its kept connection ended).
    if (!context->busy && !drop) return;
    // Once dropped, a context waits cleared outside the held ones until it
    // is lent again (a new exchange): a late word for it changes nothing.
    bool held = false;
    contextPool_->forEachContext([&](HTTPClientContext& candidate) {
        held = &candidate == context.get();
        return held;
    });
    if (held) contextPool_->recycle(context, drop);
}

void HttpTransfer::dropEndedContext(const std::shared_ptr<HTTPClientContext>& context, uint64_t exchange) {
    bool stageHolds = false;
    running().forEachProcess([&](const std::shared_ptr<TransferProcess>& process) {
        auto http = std::dynamic_pointer_cast<HttpTransferProcess>(process);
        if (http && !http->isFinished() && http->context() == context && http->contextExchange() == exchange) {
            stageHolds = true;
        }
    });
    // That stage hears the error and finishes; the context goes back then.
    if (!stageHolds) returnContext(context, exchange, true);
}

void HttpTransfer::releaseContext(uint32_t requestId, bool drop) {
    auto http = std::dynamic_pointer_cast<HttpTransferProcess>(running().findProcess(requestId));
    if (!http) return;
    uint64_t exchange = 0;
    std::shared_ptr<HTTPClientContext> context = http->takeContext(&exchange);
    returnContext(context, exchange, drop);
}

void HttpTransfer::onProcessFinished(knet::gateway::Error errorCode, knet::gateway::Error realError,
                                     const std::string& path, const TransferTask& task) {
    Transfer::onProcessFinished(errorCode, realError, path, task);
    releaseContext(task.id, errorCode.code != 0);
}

void HttpTransfer::cancel(uint32_t requestId) {
    releaseContext(requestId, true);
    Transfer::cancel(requestId);
}

void HttpTransfer::cancelAll() {
    running().forEach([this](const RunningStage& entry) { releaseContext(entry.requestId, true); });
    Transfer::cancelAll();
}

}  // namespace kbusiness::transfer
