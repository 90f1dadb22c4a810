#pragma once

#include <memory>
#include <string>

#include "business/transfer/http_download_request.h"
#include "business/transfer/http_transfer_process.h"
#include "business/transfer/transfer_error.h"
#include "net/utils/url.h"

namespace halvo::test {

// An HTTP stage that GETs its request's URL on a pooled connection and
// discards the body: success for a 2xx answer, -600609 with the status
// otherwise. Stopping it finishes it with -600609.
class DiscardingGetStage : public kbusiness::transfer::HttpTransferProcess {
public:
    void start() override {
        auto request = std::dynamic_pointer_cast<kbusiness::transfer::HttpDownloadRequest>(this->request());
        std::string baseUrl;
        std::string path;
        int port = -1;
        if (!request || !knet::utils::parseUrl(request->url, &baseUrl, &port, &path)) {
            finishOnce(kbusiness::transfer::error::kCannotStart, 0);
            return;
        }
        if (port < 0) knet::utils::defaultPortOfUrl(request->url, &port);
        ContextPtr context = acquireContext(baseUrl, port);
        if (!context) {
            finishOnce(kbusiness::transfer::error::kNoContext, 0);
            return;
        }
        openRequest(context, request->headers, path.empty() ? "/" : path, baseUrl, port);
    }
    void stop() override {
        HttpTransferProcess::stop();
        finishOnce(kbusiness::transfer::error::kNetwork, 0);
    }
    void installReceiveHandlers(const ContextPtr& context, knet::aio::HTTPClientCallbacks& handlers) override {
        std::weak_ptr<TransferProcess> weak = shared_from_this();
        std::weak_ptr<knet::aio::HTTPClient> weakClient = context->client;
        const Poster post = poster();
        handlers.onData = [weak, post, weakClient](const char*, int) {
            auto client = weakClient.lock();
            if (!client) return;
            const int64_t status = client->getStatusCode();
            post([weak, status] {
                auto self = std::static_pointer_cast<DiscardingGetStage>(weak.lock());
                if (!self) return;
                if (status >= 200 && status < 300) {
                    self->finishOnce(0, 0);
                } else {
                    self->finishOnce(kbusiness::transfer::error::kNetwork, static_cast<int>(status));
                }
            });
        };
    }
    bool writeRequest(const ContextPtr& context, const Headers& headers, const std::string& path) override {
        HttpTransferProcess::writeRequest(context, headers, path);
        kutil::ErrorHolder sent = context->client->sendRequest("GET", path, nullptr, 0);
        if (sent) finishOnce(kbusiness::transfer::error::kNetwork, kutil::errorCode(sent));
        return !sent;
    }

private:
    void finishOnce(int code, int realCode) {
        if (isFinished()) return;
        finish(knet::gateway::Error(code), knet::gateway::Error(realCode), std::string());
    }
};

}  // namespace halvo::test
