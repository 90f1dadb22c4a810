#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "business/transfer/http_transfer_process.h"
#include "media/transport/cs_reader_http.h"
#include "net/gateway/http_client_context.h"

namespace kbusiness::transfer {

// The cloud-storage reader of a cloud-video download: it reads ranges like
// CSReaderHTTP, but on the connections of its transfer's pool, borrowed
// through the download's stage. A read for the same server and port stays
// on the current context; another server gives the old one back (kept open
// when its keep-alive mark is set) and borrows a new one; Close drops it.
//
// Threads: Open, Read and Close run on the cloud source's thread, the
// response check on a network runner. The pool and the contexts belong to
// the engine thread, so every step that touches them (borrow, give back,
// the client of a context, its keep-alive mark) is posted onto the stage
// and, where a result is needed, waited for with kEngineWaitMs.
class TransferCSHttpReader : public kmedia::transport::CSReaderHTTP {
public:
    using ContextPtr = std::shared_ptr<knet::gateway::HTTPClientContext>;
    using ClientPtr = std::shared_ptr<knet::aio::HTTPClient>;

    // The longest wait for the engine thread, as long as a read may wait.
    static constexpr int64_t kEngineWaitMs = 10000;

    // What a borrow gives: the context, its client and whether that client
    // is new (so the reader sets it up).
    struct Borrowed {
        ContextPtr context;
        ClientPtr client;
        bool isNew = false;
    };
    struct Callbacks {
        // Gives a context back later on the engine thread, dropping it.
        std::function<void(const ContextPtr&)> recycleLater;
        // Keeps `current` when it is for url and port, else gives it back and
        // borrows another; in both cases makes sure it has a client.
        std::function<Borrowed(const ContextPtr& current, const std::string& url, int32_t port)> acquire;
        std::function<void(const ContextPtr&)> recycle;
        std::function<void(const ContextPtr&)> drop;
        // Sets the context's keep-alive mark.
        std::function<void(const ContextPtr&, bool)> markKeepAlive;
    };

    TransferCSHttpReader(std::shared_ptr<kmedia::transport::CSEventDelegate> delegate, Callbacks callbacks);
    ~TransferCSHttpReader() override;

    void Close() override;
    ClientPtr GetClient(const std::string& key, int32_t port, bool& created) override;
    void OnResponseHeaders(ClientPtr client) override;
    // A transport error after the reader has gone gives its context back.
    std::function<void(int32_t)> ErrorFallback() override;
    // The connections are the pool's: the reader closes none of its own.
    void InstallDropConnection(std::function<void()>& target) override;

    // The context in use (tests).
    ContextPtr context() const;

private:
    void setContext(ContextPtr context);

    Callbacks callbacks_;
    // Written on the source thread, read by the response check on a runner.
    mutable std::mutex contextMutex_;
    ContextPtr context_;
};

// The callbacks through `stage`, held weakly: once it is gone or finished
// nothing is borrowed, and giving back does nothing.
TransferCSHttpReader::Callbacks makeTransferReaderCallbacks(const std::weak_ptr<HttpTransferProcess>& stage);

}  // namespace kbusiness::transfer
