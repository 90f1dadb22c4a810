/*
 * Sends one POST whose body is a head, a prefix, a file's bytes and a tail, in that order, and
 * finishes on the server's answer. start opens the file and borrows a context; once the connection
 * is ready, writeRequest sends head and prefix, and from then on each onSent asks sendNextBlock
 * for one more piece, so the file is read block by block. The answer comes in separately through
 * onData and may arrive before the body is out.
 */
#include "business/transfer/http_upload_process.h"

#include <strings.h>

#include <algorithm>
#include <ios>
#include <vector>

#include "business/transfer/http_upload_request.h"
#include "business/transfer/transfer_error.h"
#include "net/aio/http_error.h"

namespace kbusiness::transfer {

using knet::gateway::Error;

namespace {

const char kContentLength[] = "Content-Length";

// Names are compared without case because the map's own lookup is not: a caller's "content-length"
// would otherwise go out beside a second "Content-Length".
bool hasHeader(const HttpTransferProcess::Headers& headers, const char* name) {
    for (const auto& header : headers) {
        if (::strcasecmp(header.first.c_str(), name) == 0) return true;
    }
    return false;
}

}  // namespace

HttpUploadProcess::HttpUploadProcess() = default;

HttpUploadProcess::~HttpUploadProcess() {
    if (file_) file_->close();
}

int64_t HttpUploadProcess::bodyLength() const {
    return static_cast<int64_t>(bodyHead_.size() + bodyPrefix_.size() + bodyTail_.size()) + fileSize_;
}

void HttpUploadProcess::start() {
    auto request = std::dynamic_pointer_cast<HttpUploadRequest>(this->request());
    if (!request) {
        finish(Error(error::kCannotStart), Error(error::kCannotStart), std::string());
        return;
    }
    // The sign is tested before the cast: a negative chunkSize turned unsigned would be huge and
    // end up as kMaxBlockBytes instead of the default.
    blockBytes_ = request->chunkSize <= 0 ? kDefaultBlockBytes
                                          : std::min(static_cast<uint32_t>(request->chunkSize), kMaxBlockBytes);
    bodyHead_ = request->bodyHead;
    bodyPrefix_ = request->bodyPrefix;
    bodyTail_ = request->bodyTail;
    if (!request->filePath.empty()) {
        auto file = std::make_shared<kutil::AsyncFile>();
        const int64_t size = file->open(request->filePath, std::ios_base::in | std::ios_base::binary) == 0
                                 ? file->size()
                                 : -1;
        if (size < 0) {
            finish(Error(kFileUnreadable), Error(kFileUnreadable), std::string());
            return;
        }
        // Kept only after a good open and size, so sendNextBlock never reads from an unopened
        // file. An empty file leaves remaining_ at 0 and goes straight to the tail.
        file_ = std::move(file);
        fileSize_ = remaining_ = size;
    }
    // The client would declare the head's length alone; the server has to
    // wait for the whole body.
    Headers headers = request->headers;
    // A length given by the caller stands unchanged. Otherwise a head of 120 bytes, a prefix of
    // 30, a file of 1000 and a tail of 50 give 1200.
    if (!hasHeader(headers, kContentLength)) headers[kContentLength] = std::to_string(bodyLength());
    ContextPtr context = acquireContext(request->host, request->port);
    if (!context) {
        finish(Error(error::kNoContext), Error(error::kNoContext), std::string());
        return;
    }
    openRequest(context, headers, request->path.empty() ? "/" : request->path, request->host, request->port);
}

void HttpUploadProcess::stop() {
    HttpTransferProcess::stop();
    // A stop before the answer ends as a failure; a stage that has already finished is not
    // finished twice.
    if (!isFinished()) finish(Error(error::kCannotStart), Error(error::kCannotStart), std::string());
}

void HttpUploadProcess::installReceiveHandlers(const ContextPtr& context,
                                               knet::aio::HTTPClientCallbacks& handlers) {
    std::weak_ptr<TransferProcess> weak = shared_from_this();
    const Poster post = poster();
    std::weak_ptr<knet::gateway::HTTPClientContext> weakContext = context;
    handlers.onData = [weak, post, weakContext](const char* data, int length) {
        // The bytes are copied here, on the network thread, since the stage reads them later in
        // the posted call. An empty piece is posted too, as the status alone can decide.
        std::string text = data && length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
        post([weak, weakContext, text = std::move(text)] {
            auto self = std::static_pointer_cast<HttpUploadProcess>(weak.lock());
            auto context = weakContext.lock();
            if (self && context) self->onUploadResponse(context, text);
        });
    };
}

void HttpUploadProcess::installSendHandlers(knet::aio::HTTPClientCallbacks& handlers) {
    std::weak_ptr<TransferProcess> weak = shared_from_this();
    const Poster post = poster();
    handlers.onSent = [weak, post] {
        post([weak] {
            auto self = std::static_pointer_cast<HttpUploadProcess>(weak.lock());
            if (self) self->sendNextBlock();
        });
    };
}

bool HttpUploadProcess::writeRequest(const ContextPtr& context, const Headers& headers, const std::string& path) {
    // Runs first because it clears the client's old headers and sets this request's own; after
    // sendRequest that would come too late.
    HttpTransferProcess::writeRequest(context, headers, path);
    const std::shared_ptr<knet::aio::HTTPClient> client = context->client;
    if (!client) {
        finish(Error(error::kNetwork), Error(knet::aio::http::kNoTransport), std::string());
        return false;
    }
    client->setTimeout(kConnectTimeoutMs);
    client->setReadTimeout(kReadTimeoutMs);
    kutil::ErrorHolder sent = client->sendRequest("POST", path, bodyHead_.data(),
                                                  static_cast<int64_t>(bodyHead_.size()));
    if (sent) {
        finish(Error(error::kNetwork), Error(kutil::errorCode(sent)), std::string());
        return false;
    }
    if (!bodyPrefix_.empty()) return sendBody(bodyPrefix_.data(), static_cast<int64_t>(bodyPrefix_.size()));
    return true;
}

bool HttpUploadProcess::sendBody(const char* data, int64_t length) {
    const ContextPtr current = context();
    const std::shared_ptr<knet::aio::HTTPClient> client = current ? current->client : nullptr;
    if (!client) {
        finish(Error(kNoClient), Error(kNoClient), std::string());
        return false;
    }
    if (client->sendRaw(data, static_cast<int>(length))) {
        // A server that answers early (413) may close before it has read
        // everything; its answer is on its way to onUploadResponse and says
        // more than the failed write.
        if (client->responseComplete()) {
            // Keeps sendNextBlock from writing more while the stage stays open for the posted
            // answer; finishing here would hide its status.
            answered_ = true;
            return false;
        }
        finish(Error(error::kCannotStart), Error(error::kCannotStart), std::string());
        return false;
    }
    return true;
}

void HttpUploadProcess::sendNextBlock() {
    if (isFinished() || answered_) return;
    if (file_ && remaining_ > 0) {
        // With blocks of 40000, a file of 100000 goes out as 40000, 40000 and 20000, and progress
        // reports 40000, 80000 and 100000.
        const int64_t n = std::min<int64_t>(remaining_, blockBytes_);
        std::vector<char> block(static_cast<size_t>(n));
        // A block the file will not give whole is never sent: the server
        // would store made-up bytes.
        if (file_->readFile(block.data(), n) != n) {
            finish(Error(kFileUnreadable), Error(kFileUnreadable), std::string());
            return;
        }
        if (!sendBody(block.data(), n)) return;
        remaining_ -= n;
        progress(TransferDataParams{fileSize_ - remaining_, fileSize_, 0});
        return;
    }
    // A further onSent, such as one for the tail itself, finds the mark and sends nothing.
    if (tailSent_) return;
    tailSent_ = true;
    if (!bodyTail_.empty()) sendBody(bodyTail_.data(), static_cast<int64_t>(bodyTail_.size()));
}

void HttpUploadProcess::onUploadResponse(const ContextPtr& context, const std::string& text) {
    // The first piece of the answer decides; later ones are news to nobody.
    if (isFinished() || this->context() != context) return;
    const std::shared_ptr<knet::aio::HTTPClient> client = context->client;
    if (!client) {
        finish(Error(kNoClient), Error(kNoClient), std::string());
        return;
    }
    // This can only clear the mark: the connection is kept when the request asked for it and the
    // answer does not close it. It is settled before finish, after which the transfer takes the
    // context back.
    context->keepAlive = context->keepAlive && !client->closeAfterResponse();
    const int status = static_cast<int>(client->getStatusCode() & 0xFFFFFFFF);
    if (status >= 200 && status <= 299) {
        // A 2xx passes the answer's text where a download passes its path; a 413 finishes with
        // kNetwork and 413 as the real error.
        finish(Error(0), Error(0), text);
    } else {
        finish(Error(error::kNetwork), Error(status), std::string());
    }
}

}  // namespace kbusiness::transfer
