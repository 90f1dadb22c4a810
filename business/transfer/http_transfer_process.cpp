#include "business/transfer/http_transfer_process.h"

#include "business/transfer/http_transfer_init.h"
#include "business/transfer/transfer_error.h"
#include "net/aio/aio_error.h"
#include "net/utils/url.h"
#include "util/error_holder.h"

namespace kbusiness::transfer {

using knet::gateway::Error;

namespace {
// The header whose value "keep-alive" asks the pool to keep the connection.
const char kConnection[] = "Connection";
const char kKeepAlive[] = "keep-alive";
}  // namespace

HttpTransferProcess::~HttpTransferProcess() = default;

void HttpTransferProcess::stop() {
    if (step_) step_->stop();
}

void HttpTransferProcess::processMessages() {
    TransferProcess::processMessages();
    if (step_) step_->tick();
}

bool HttpTransferProcess::isIdle() {
    if (step_ && !step_->isIdle()) return false;
    return TransferProcess::isIdle();
}

int64_t HttpTransferProcess::nextTimeoutMs() {
    return step_ ? step_->nextTimeoutMs() : kNoTimeoutMs;
}

HttpTransferProcess::ContextPtr HttpTransferProcess::acquireContext(const std::string& baseUrl, int port) {
    setCurrentContext(hooks_.acquire ? hooks_.acquire(baseUrl, port) : nullptr);
    return currentContext_;
}

void HttpTransferProcess::setCurrentContext(ContextPtr context) {
    currentContext_ = std::move(context);
    currentExchange_ = currentContext_ ? currentContext_->exchange() : 0;
}

HttpTransferProcess::ContextPtr HttpTransferProcess::takeContext(uint64_t* exchange) {
    if (exchange) *exchange = currentExchange_;
    ContextPtr context = std::move(currentContext_);
    currentContext_.reset();
    return context;
}

void HttpTransferProcess::giveBackContext(bool drop) {
    ContextPtr context = takeContext(nullptr);
    if (context && hooks_.recycle) hooks_.recycle(context, drop);
}

void HttpTransferProcess::dropContext() { giveBackContext(true); }

void HttpTransferProcess::recycleContext() { giveBackContext(false); }

void HttpTransferProcess::installReceiveHandlers(const ContextPtr&, knet::aio::HTTPClientCallbacks&) {}

void HttpTransferProcess::installSendHandlers(knet::aio::HTTPClientCallbacks&) {}

void HttpTransferProcess::openRequest(const ContextPtr& context, const Headers& headers,
                                      const std::string& path, const std::string& baseUrl, int port) {
    if (!context) return;
    std::shared_ptr<knet::aio::HTTPClient> client = context->client;
    const bool newConnection = !client;
    if (client) {
        client->close();
    } else {
        client = context->createClient();
    }
    if (!client) {
        finish(Error(error::kNetwork), Error(knet::aio::error::kNoContext), std::string());
        return;
    }

    const uint64_t exchange = context->exchange();
    std::weak_ptr<TransferProcess> weak = shared_from_this();
    const Poster post = poster();
    auto recycleLater = hooks_.recycleLater;
    knet::aio::HTTPClientCallbacks handlers;
    // The handlers live in the context's client: they hold the context
    // weakly, or the two would keep each other alive.
    std::weak_ptr<knet::gateway::HTTPClientContext> weakContext = context;
    // The connection has ended. The stage that still holds the context for
    // this exchange finishes, and its transfer drops the context then; the
    // transfer drops it at once when no stage holds it, such as an idle kept
    // connection the server closed after its stage had retired, which the
    // pool would otherwise lend again.
    handlers.onError = [weak, post, recycleLater, weakContext, exchange](int code) {
        if (code == 0 || code == knet::aio::error::kResolving) return;
        if (recycleLater) recycleLater(weakContext, exchange);
        post([weak, weakContext, exchange, code] {
            auto self = std::static_pointer_cast<HttpTransferProcess>(weak.lock());
            auto context = weakContext.lock();
            // One finish per stage, and only for its own exchange: a late error
            // of a connection it gave up is news to nobody.
            if (self && context && !self->isFinished() && self->context() == context &&
                self->contextExchange() == exchange) {
                // A close straight after a whole response ends nothing: its
                // last bytes may still wait in the body buffer, and the step
                // reading them finishes the stage. The connection is gone, so
                // the context is not kept for another request.
                const std::shared_ptr<knet::aio::HTTPClient> client = context->client;
                if (client && client->responseComplete() && self->step()) {
                    context->keepAlive = false;
                    return;
                }
                self->finish(Error(error::kNetwork), Error(code), std::string());
            }
        });
    };
    handlers.onConnected = [weak, post, weakContext, headers, path] {
        post([weak, weakContext, headers, path] {
            auto self = std::static_pointer_cast<HttpTransferProcess>(weak.lock());
            auto context = weakContext.lock();
            if (self && context && !self->isFinished() && self->context() == context) {
                self->writeRequest(context, headers, path);
            }
        });
    };
    installReceiveHandlers(context, handlers);
    installSendHandlers(handlers);
    client->setCallbacks(handlers, false);

    if (!newConnection) {
        writeRequest(context, headers, path);
        return;
    }
    startSetUp(client, baseUrl, port);
}

void HttpTransferProcess::startSetUp(const std::shared_ptr<knet::aio::HTTPClient>& client,
                                     const std::string& baseUrl, int port) {
    auto lastCode = std::make_shared<int32_t>(0);
    // The client is held weakly: it belongs to the context, and the pool may
    // discard it meanwhile.
    std::weak_ptr<knet::aio::HTTPClient> weakClient = client;
    auto setUp = [weakClient, baseUrl, port, lastCode]() -> bool {
        auto client = weakClient.lock();
        if (!client) {
            *lastCode = knet::aio::error::kNoContext;
            return false;
        }
        kutil::ErrorHolder e = client->setServer(baseUrl, port);
        *lastCode = kutil::errorCode(e);
        return !e;
    };
    if (setUp()) return;
    std::weak_ptr<TransferProcess> weak = shared_from_this();
    auto onExhausted = [weak, lastCode] {
        auto self = weak.lock();
        if (self && !self->isFinished()) self->finish(Error(error::kNetwork), Error(*lastCode), std::string());
    };
    step_ = std::make_shared<HttpTransferInit>(setUp, onExhausted, clock_);
}

bool HttpTransferProcess::writeRequest(const ContextPtr& context, const Headers& headers, const std::string&) {
    const std::shared_ptr<knet::aio::HTTPClient> client = context->client;
    if (client) client->clearHeaders();
    context->keepAlive = false;
    for (const auto& header : headers) {
        if (header.first == kConnection) context->keepAlive = header.second == kKeepAlive;
        if (client) client->setHeader(header.first, header.second);
    }
    return true;
}

bool HttpTransferProcess::redirectTo(const std::string& url) { return redirectTo(url, Headers()); }

bool HttpTransferProcess::redirectTo(const std::string& url, const Headers& headers) {
    std::string baseUrl;
    int port = -1;
    std::string path;
    if (knet::utils::parseUrl(url, &baseUrl, &port, &path) && port < 0) {
        knet::utils::defaultPortOfUrl(url, &port);
    }
    // The previous context goes back first; a redirect asks for another.
    recycleContext();
    ContextPtr context = acquireContext(baseUrl, port);
    if (!context) return false;
    openRequest(context, headers, path.empty() ? "/" : path, baseUrl, port);
    return true;
}

}  // namespace kbusiness::transfer
