#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "business/transfer/http_context_hooks.h"
#include "business/transfer/http_transfer_step.h"
#include "business/transfer/transfer_process.h"
#include "net/aio/http_client.h"
#include "net/aio/monotonic_clock.h"
#include "net/gateway/http_client_context.h"

namespace kbusiness::transfer {

// The stage of one HTTP task: borrows a pooled context, opens one request on
// its client and lets its current step do the rest, pass by pass.
//
// Threads: everything here runs on the engine thread. The client's handlers
// run on network runner threads and only post onto the stage through its
// poster (holding neither the stage nor the context), so the request goes
// out and every finish happens on the engine thread.
class HttpTransferProcess : public TransferProcess {
public:
    using Headers = std::unordered_map<std::string, std::string>;
    using ContextPtr = std::shared_ptr<knet::gateway::HTTPClientContext>;

    ~HttpTransferProcess() override;

    void stop() override;
    void processMessages() override;
    bool isIdle() override;
    int64_t nextTimeoutMs() override;

    // Opens a request on the context: a kept connection sends at once, a new
    // one sets up the server (retried by an HttpTransferInit step).
    virtual void openRequest(const ContextPtr& context, const Headers& headers, const std::string& path,
                             const std::string& baseUrl, int port);
    // Subclasses add onData and onSent.
    virtual void installReceiveHandlers(const ContextPtr& context, knet::aio::HTTPClientCallbacks& handlers);
    virtual void installSendHandlers(knet::aio::HTTPClientCallbacks& handlers);
    // Sets the request headers and the context's keep-alive mark; subclasses
    // call it first, then send.
    virtual bool writeRequest(const ContextPtr& context, const Headers& headers, const std::string& path);

    void setContextHooks(HttpContextHooks hooks) { hooks_ = std::move(hooks); }
    auto recycleLaterHook() const { return hooks_.recycleLater; }
    // Stores the result, also an empty one, as the current context.
    ContextPtr acquireContext(const std::string& baseUrl, int port);
    ContextPtr context() const { return currentContext_; }
    // Makes `context` (also an empty one) the current context, for its
    // current exchange; the next dropContext or recycleContext gives it back.
    void setCurrentContext(ContextPtr context);
    uint64_t contextExchange() const { return currentExchange_; }
    // The transfer takes the context back: the stage forgets it, so it is
    // returned once. The exchange tells whether it is still this stage's.
    ContextPtr takeContext(uint64_t* exchange);
    void dropContext();
    void recycleContext();
    // Opens the URL on a new context without the old headers; false when no
    // context can be had.
    bool redirectTo(const std::string& url);
    // The same with the headers the new request carries.
    bool redirectTo(const std::string& url, const Headers& headers);

    void setStep(std::shared_ptr<HttpTransferStep> step) { step_ = std::move(step); }
    const std::shared_ptr<HttpTransferStep>& step() const { return step_; }
    // The clock of the set-up retries (tests).
    void setClock(knet::aio::MonotonicClock clock) { clock_ = std::move(clock); }

private:
    void giveBackContext(bool drop);
    void startSetUp(const std::shared_ptr<knet::aio::HTTPClient>& client, const std::string& baseUrl, int port);

    std::shared_ptr<HttpTransferStep> step_;
    HttpContextHooks hooks_;
    ContextPtr currentContext_;
    uint64_t currentExchange_ = 0;
    knet::aio::MonotonicClock clock_;
};

}  // namespace kbusiness::transfer
