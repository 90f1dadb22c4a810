#pragma once

#include <cstdint>
#include <memory>

#include "business/transfer/transfer.h"
#include "net/gateway/http_client_context_manager.h"

namespace kbusiness::transfer {

// A Transfer whose stages talk HTTP: it owns a pool of twice its per-group
// limit of connection contexts, lends it to its HTTP stages, takes contexts
// back when a task ends or is cancelled, and starts no task while the pool
// has nothing to give.
//
// Threads: as Transfer; the pool is touched on the engine thread alone, and
// recycleLater (the stages' hook for the network threads) only posts.
class HttpTransfer : public Transfer {
public:
    HttpTransfer(ProcessFactory processFactory, int32_t maxPerGroup);
    ~HttpTransfer() override;

    void cancel(uint32_t requestId) override;
    void cancelAll() override;
    bool tryStart(const TransferTask& task) override;
    void onProcessFinished(knet::gateway::Error errorCode, knet::gateway::Error realError,
                           const std::string& path, const TransferTask& task) override;
    std::shared_ptr<TransferProcess> createProcess(const TransferTask& task) override;

    // Takes the context back from the task's stage and returns it to the
    // pool when it is still lent for the stage's exchange.
    void releaseContext(uint32_t requestId, bool drop);
    knet::gateway::HTTPClientContextManager& contextPool() { return *contextPool_; }

private:
    // The connection of the context's `exchange` ended: dropped from the
    // pool unless a running stage still holds it for that exchange (that
    // stage finishes on the error and gives it back then).
    void dropEndedContext(const std::shared_ptr<knet::gateway::HTTPClientContext>& context, uint64_t exchange);
    // Returns a context to the pool only while the pool holds it for
    // `exchange`, lent or idle: a context lent again since stays with its
    // new holder. An idle one is only dropped.
    void returnContext(const std::shared_ptr<knet::gateway::HTTPClientContext>& context, uint64_t exchange,
                       bool drop);

    std::shared_ptr<knet::gateway::HTTPClientContextManager> contextPool_;
};

}  // namespace kbusiness::transfer
