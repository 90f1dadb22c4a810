#include "business/transfer/http_download_process.h"

#include <atomic>

#include "business/transfer/http_download_request.h"
#include "business/transfer/temp_file_functions.h"
#include "business/transfer/transfer_error.h"
#include "net/aio/http_error.h"
#include "net/utils/url.h"

namespace kbusiness::transfer {

using knet::aio::HTTPRedirect;
using knet::gateway::Error;

namespace {

const char kHttps[] = "https://";

std::string urlOf(const HTTPRedirect::Target& target) {
    std::string host = target.origin.host;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return std::string(target.origin.secure ? "https://" : "http://") + host + ":" +
           std::to_string(target.origin.port) + target.path;
}

}  // namespace

HttpDownloadProcess::HttpDownloadProcess(DecryptorFactory decryptorFactory)
    : decryptorFactory_(std::move(decryptorFactory)) {}

HttpDownloadProcess::~HttpDownloadProcess() = default;

bool HttpDownloadProcess::noteTarget(const std::string& url) {
    std::string baseUrl;
    int port = -1;
    std::string path;
    if (!knet::utils::parseUrl(url, &baseUrl, &port, &path)) return false;
    origin_.secure = url.compare(0, sizeof kHttps - 1, kHttps) == 0;
    if (port < 0) port = HTTPRedirect::defaultPort(origin_.secure);
    const size_t scheme = baseUrl.find("://");
    origin_.host = scheme == std::string::npos ? baseUrl : baseUrl.substr(scheme + 3);
    if (origin_.host.size() > 2 && origin_.host.front() == '[' && origin_.host.back() == ']') {
        origin_.host = origin_.host.substr(1, origin_.host.size() - 2);
    }
    origin_.port = port;
    // The base a relative redirect resolves against: the path alone, since
    // a "/" in the query is no folder and a new query replaces the old.
    path_ = path.substr(0, path.find_first_of("?#"));
    if (path_.empty()) path_ = "/";
    return true;
}

void HttpDownloadProcess::start() {
    auto request = std::dynamic_pointer_cast<HttpDownloadRequest>(this->request());
    if (!request) {
        finish(Error(error::kCannotStart), Error(error::kCannotStart), std::string());
        return;
    }
    targetPath_ = request->savePath;
    stripFileScheme(targetPath_);
    headers_ = request->headers;
    std::string baseUrl;
    std::string path;
    int port = -1;
    if (knet::utils::parseUrl(request->url, &baseUrl, &port, &path) && port < 0) {
        knet::utils::defaultPortOfUrl(request->url, &port);
    }
    noteTarget(request->url);
    ContextPtr context = acquireContext(baseUrl, port);
    if (!context) {
        finish(Error(error::kNoContext), Error(error::kNoContext), std::string());
        return;
    }
    openRequest(context, headers_, path.empty() ? "/" : path, baseUrl, port);
}

void HttpDownloadProcess::stop() {
    if (isFinished()) return;
    // Nothing else would end it: the transfer has taken the context back
    // before the stop, so no answer or error of that connection reaches the
    // stage any more, and a set-up retry, a redirect or a body must not go
    // on for a cancelled task. The finish stops the step, which removes
    // what a body has left; a joined requester hears the same codes.
    finish(Error(error::kCannotStart), Error(error::kCannotStart), std::string());
}

void HttpDownloadProcess::processMessages() {
    TransferProcess::processMessages();
    // Held for the pass: a redirect's retry may replace the step running it.
    std::shared_ptr<HttpTransferStep> current = step();
    if (current) current->tick();
}

void HttpDownloadProcess::finish(Error errorCode, Error realError, const std::string& path) {
    if (isFinished()) return;
    // The client refuses a Content-Length that is not decimal digits.
    if (errorCode.code == error::kNetwork && realError.code == knet::aio::http::kBadContentLength) {
        errorCode = Error(error::kNoBodyLength);
    }
    // Whatever ends a download early leaves no temporary file behind.
    if (errorCode.code != 0 && step()) step()->stop();
    TransferProcess::finish(errorCode, realError, path);
}

void HttpDownloadProcess::installReceiveHandlers(const ContextPtr& context,
                                                 knet::aio::HTTPClientCallbacks& handlers) {
    auto buffer = std::make_shared<kutil::container::SystemBuffer>();
    if (!buffer->allocate(kBodyBufferBytes)) buffer.reset();
    if (buffer) buffer->onWrite = semaphore();
    const ClientPtr client = context->client;
    if (client) {
        client->setNoRedirect(true);
        // The body step wakes the transport when it frees room (BodyReader).
        if (buffer) client->setBodyBuffer(buffer, true);
    }
    const uint64_t serial = ++serial_;
    std::weak_ptr<TransferProcess> weak = shared_from_this();
    const Poster post = poster();
    std::weak_ptr<knet::gateway::HTTPClientContext> weakContext = context;
    std::weak_ptr<knet::aio::HTTPClient> weakClient = client;
    auto seen = std::make_shared<std::atomic<bool>>(false);
    auto completeSeen = std::make_shared<std::atomic<bool>>(false);
    handlers.onData = [weak, post, weakContext, weakClient, buffer, serial, seen, completeSeen](const char*, int) {
        if (!seen->exchange(true)) {
            post([weak, weakContext, buffer, serial] {
                auto self = std::static_pointer_cast<HttpDownloadProcess>(weak.lock());
                auto context = weakContext.lock();
                if (self && context) self->onResponse(context, buffer, serial);
            });
            return;
        }
        // The end of a chunked body commits no byte: wake the engine once.
        auto client = weakClient.lock();
        if (client && client->responseComplete() && !completeSeen->exchange(true)) post([] {});
    };
}

bool HttpDownloadProcess::writeRequest(const ContextPtr& context, const Headers& headers, const std::string& path) {
    HttpTransferProcess::writeRequest(context, headers, path);
    const ClientPtr client = context->client;
    if (!client) {
        finish(Error(error::kNetwork), Error(knet::aio::http::kNoTransport), std::string());
        return false;
    }
    client->setTimeout(kConnectTimeoutMs);
    client->setReadTimeout(kReadTimeoutMs);
    kutil::ErrorHolder sent = client->sendRequest("GET", path, nullptr, 0);
    if (sent) {
        finish(Error(error::kNetwork), Error(kutil::errorCode(sent)), std::string());
        return false;
    }
    return true;
}

std::string HttpDownloadProcess::secretKeyId(const ClientPtr& client) {
    std::string id = client->getHeader("secret-key-id");
    if (id.empty()) id = client->getHeader("X-Secret-Key-Id");
    return id;
}

void HttpDownloadProcess::onResponse(const ContextPtr& context, const BodyBuffer& buffer, uint64_t serial) {
    if (isFinished() || serial != serial_ || this->context() != context) return;
    const ClientPtr client = context->client;
    if (!client || !buffer) {
        finish(Error(error::kNetwork), Error(knet::aio::http::kNoTransport), std::string());
        return;
    }
    const int status = static_cast<int>(client->getStatusCode() & 0xFFFFFFFF);
    // The first answer of a chain that names a key makes the body encrypted:
    // a key asked for on a redirect serves the final body.
    bool encrypted = decryptor_ != nullptr;
    if (!encrypted) {
        const std::string keyId = secretKeyId(client);
        if (!keyId.empty()) {
            decryptor_ = decryptorFactory_ ? decryptorFactory_() : nullptr;
            if (!decryptor_) {
                finish(Error(error::kNoDecryptKey), Error(error::kNoDecryptKey), std::string());
                return;
            }
            encrypted = true;
            std::weak_ptr<TransferProcess> weak = shared_from_this();
            const Poster post = poster();
            decryptor_->requestKey(keyId, [weak, post](int error, int detail, const AesKey& key) {
                post([weak, error, detail, key] {
                    auto self = std::static_pointer_cast<HttpDownloadProcess>(weak.lock());
                    if (self) self->applyKey(error, detail, key);
                });
            });
        }
    }
    context->keepAlive = client->getHeader("Connection") == "keep-alive";
    if (status == 404) {
        finish(Error(error::kNotFound), Error(404), std::string());
    } else if (status >= 300 && status <= 399) {
        followRedirect(context, client, status);
    } else if (status >= 200 && status <= 299) {
        startBody(encrypted, buffer, client);
    } else {
        finish(Error(error::kNetwork), Error(status), std::string());
    }
}

void HttpDownloadProcess::followRedirect(const ContextPtr& context, const ClientPtr& client, int status) {
    const std::string location = client->getHeader("Location");
    HTTPRedirect::Target target;
    if (location.empty() || !HTTPRedirect::resolve(origin_, path_, location, target)) {
        finish(Error(error::kNetwork), Error(status), std::string());
        return;
    }
    if (++redirects_ > kMaxRedirects || (origin_.secure && !target.origin.secure)) {
        finish(Error(error::kNetwork), Error(knet::aio::http::kRedirectFailed), std::string());
        return;
    }
    // Credentials stay with the origin they were given for, also when a
    // later redirect comes back to it. Another origin gets a request without
    // any of the first request's headers.
    if (!target.sameOrigin) headers_.clear();
    // A kept connection serves the next request only once this answer's
    // body has been read whole.
    if (!context->keepAlive || !client->responseComplete()) dropContext();
    const std::string url = urlOf(target);
    noteTarget(url);
    if (retryRedirect(url)) return;
    setStep(std::make_shared<HttpDownloadRedirect>([this, url] { return retryRedirect(url); }));
}

bool HttpDownloadProcess::retryRedirect(const std::string& url) {
    if (isFinished()) return true;
    return redirectTo(url, headers_);
}

void HttpDownloadProcess::applyKey(int error, int detail, const AesKey& key) {
    if (isFinished()) return;
    if (error != 0 || !key) {
        finish(Error(error != 0 ? error : error::kNoDecryptKey), Error(detail), std::string());
        return;
    }
    auto body = std::dynamic_pointer_cast<HttpDownloadBuffer>(step());
    if (body) {
        body->setKey(key);
    } else {
        decryptKey_ = key;
    }
}

void HttpDownloadProcess::startBody(bool encrypted, const BodyBuffer& buffer, const ClientPtr& client) {
    HttpDownloadProcess* self = this;
    auto body = std::make_shared<HttpDownloadBuffer>(
        encrypted, buffer, decryptKey_, client, targetPath_,
        [self](int code) { self->finish(Error(code), Error(code), std::string()); },
        [self](const TransferDataParams& record) { self->progress(record); },
        [self] { self->recycleContext(); },
        [self](const std::string& path) { self->finish(Error(0), Error(0), path); });
    if (isFinished()) return;
    setStep(body);
}

}  // namespace kbusiness::transfer
