#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "business/transfer/http_download_buffer.h"
#include "business/transfer/http_transfer_process.h"
#include "business/transfer/transfer_aes_decryptor.h"
#include "net/aio/http_redirect.h"

namespace kbusiness::transfer {

// The stage that GETs one URL into the request's savePath. It follows
// redirects itself (at most kMaxRedirects, never from https to http, the
// requester's credential headers left behind on another origin), maps the
// answer's status to a finish, asks for the AES key when the answer names a
// secret key id, and hands a 2xx body to an HttpDownloadBuffer.
//
// Threads: as HttpTransferProcess. The client's onData and the key reply
// only post onto the stage.
class HttpDownloadProcess : public HttpTransferProcess {
public:
    static constexpr int32_t kMaxRedirects = 10;
    // The transport fills the ring on its own thread; once it is full it
    // holds what else arrives until the engine has read half of it (the
    // reader wakes it). Every refill then costs a wake-up of each thread, so
    // the ring carries what a fast connection brings in a while: at 32 KiB a
    // 1 GiB download from nginx took 2.6 times as long as at 4 MiB.
    static constexpr int32_t kBodyBufferBytes = 4 << 20;
    static constexpr int64_t kConnectTimeoutMs = 5000;
    static constexpr int64_t kReadTimeoutMs = 10000;

    // Without a factory an answer that names a key finishes with -600614.
    explicit HttpDownloadProcess(DecryptorFactory decryptorFactory = {});
    ~HttpDownloadProcess() override;

    void start() override;
    // A cancel is not a success: whatever step it finds, the stage ends here
    // with (-600601, -600601), no path and no file.
    void stop() override;
    void processMessages() override;
    void finish(knet::gateway::Error errorCode, knet::gateway::Error realError, const std::string& path) override;
    void installReceiveHandlers(const ContextPtr& context, knet::aio::HTTPClientCallbacks& handlers) override;
    bool writeRequest(const ContextPtr& context, const Headers& headers, const std::string& path) override;

    virtual void startBody(bool encrypted, const BodyBuffer& buffer, const ClientPtr& client);
    virtual void onResponse(const ContextPtr& context, const BodyBuffer& buffer, uint64_t serial);
    // "secret-key-id", else "X-Secret-Key-Id"; empty when neither is set.
    virtual std::string secretKeyId(const ClientPtr& client);
    void applyKey(int error, int detail, const AesKey& key);

private:
    // Remembers where the request goes, for resolving a relative Location.
    bool noteTarget(const std::string& url);
    void followRedirect(const ContextPtr& context, const ClientPtr& client, int status);
    bool retryRedirect(const std::string& url);

    std::shared_ptr<TransferAESDecryptor> decryptor_;
    AesKey decryptKey_;
    DecryptorFactory decryptorFactory_;
    std::string targetPath_;
    Headers headers_;
    knet::aio::HTTPRedirect::Origin origin_;
    std::string path_;
    int32_t redirects_ = 0;
    // Numbers the requests of the stage; an answer of an earlier one is ignored.
    uint64_t serial_ = 0;
};

// Waits for a free connection context for a redirect, trying on every
// engine pass.
class HttpDownloadRedirect : public HttpTransferStep {
public:
    explicit HttpDownloadRedirect(std::function<bool()> retry) : retry_(std::move(retry)) {}
    void process() override {
        if (retry_()) markDone();
    }
    void stop() override {}

private:
    std::function<bool()> retry_;
};

}  // namespace kbusiness::transfer
