#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "business/transfer/http_transfer_process.h"
#include "util/file/async_file.h"

namespace kbusiness::transfer {

// The stage that sends one POST whose body is streamed from a local file:
// bodyHead goes out with the request head, then bodyPrefix, then the file
// block by block (each block read only once the previous write has left
// the client), then bodyTail. The first piece of the answer ends the stage:
// 2xx finishes with (0, 0, answer text), anything else with -600609 and the
// status.
//
// Threads: as HttpTransferProcess. The client's onData and onSent only
// post; reading the file, sending and finishing run on the engine thread.
class HttpUploadProcess : public HttpTransferProcess {
public:
    // The upload file cannot be opened, or a block of it cannot be read.
    static constexpr int32_t kFileUnreadable = -600616;
    // No connection or client while uploading (the code the key failure
    // shares in the transfer list).
    static constexpr int32_t kNoClient = -600614;
    static constexpr int64_t kConnectTimeoutMs = 5000;
    static constexpr int64_t kReadTimeoutMs = 100000;
    // The block size of a request that names none.
    static constexpr uint32_t kDefaultBlockBytes = 4096;
    // sendRaw takes an int length.
    static constexpr uint32_t kMaxBlockBytes = 1u << 30;

    HttpUploadProcess();
    ~HttpUploadProcess() override;

    void start() override;
    // A cancel is not a success: it finishes with (-600601, -600601).
    void stop() override;
    void installReceiveHandlers(const ContextPtr& context, knet::aio::HTTPClientCallbacks& handlers) override;
    void installSendHandlers(knet::aio::HTTPClientCallbacks& handlers) override;
    bool writeRequest(const ContextPtr& context, const Headers& headers, const std::string& path) override;

    // Raw body bytes on the current context's client; false when they could
    // not be handed over (the stage has finished then).
    bool sendBody(const char* data, int64_t length);
    // After every completed write: the next block, or the tail once.
    void sendNextBlock();
    void onUploadResponse(const ContextPtr& context, const std::string& text);

    // The whole body's length: head, prefix, file and tail.
    int64_t bodyLength() const;

private:
    std::shared_ptr<kutil::AsyncFile> file_;
    int64_t fileSize_ = 0;
    // File bytes still to send.
    int64_t remaining_ = 0;
    uint32_t blockBytes_ = kDefaultBlockBytes;
    bool tailSent_ = false;
    // The server answered before the body was through: nothing more goes out.
    bool answered_ = false;
    std::string bodyHead_;
    std::string bodyPrefix_;
    std::string bodyTail_;
};

}  // namespace kbusiness::transfer
