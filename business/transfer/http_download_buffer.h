#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "business/transfer/http_transfer_step.h"
#include "business/transfer/transfer_data_params.h"
#include "net/aio/http_client.h"
#include "net/utils/aes_crypt.h"
#include "util/container/system_buffer.h"

namespace kbusiness::transfer {

using AesKey = std::shared_ptr<knet::utils::AESCrypt::Param>;
using BodyBuffer = std::shared_ptr<kutil::container::SystemBuffer>;
using ClientPtr = std::shared_ptr<knet::aio::HTTPClient>;

// Turns one response body, which the HTTP client writes into a ring buffer
// on its runner thread, into a file. Engine thread only; the ring buffer's
// indices are read and moved under the transport's mutex, the bytes
// themselves are read outside it (the writer never touches readable bytes).
class ReceiveDataHandler {
public:
    virtual ~ReceiveDataHandler() = default;
    // Stops for good; an unfinished file is removed and an unfinished
    // result becomes -600601. Reports nothing.
    virtual void abort() = 0;
    virtual void onData() = 0;
    virtual bool isComplete() = 0;
    virtual bool hasPendingWork() = 0;

    bool finished = false;
    int resultCode = -1;
    std::string resultPath;
};

// The ring buffer of a response together with the lock its writer takes.
class BodyReader {
public:
    BodyReader(BodyBuffer body, ClientPtr client) : body_(std::move(body)), client_(std::move(client)) {}
    int32_t readable() const;
    // For the engine's sleep decision, which runs under the engine's
    // semaphore mutex while the writer signals that semaphore under the
    // transport's: it only tries the transport's mutex, and a busy one
    // counts as bytes to read (the engine then runs one more pass).
    bool mayHaveBytes() const;
    // The readable bytes up to the wrap point; count 0 when none.
    const char* contiguous(int32_t* count) const;
    void consume(int32_t count);
    // The client has the whole response (head and every body byte).
    bool responseComplete() const;

private:
    BodyBuffer body_;
    ClientPtr client_;
};

struct ReceiveDataParams {
    BodyBuffer body;
    ClientPtr client;
    // 0 for a chunked body.
    int64_t contentLength = 0;
    std::string targetPath;
    std::function<void(int code)> onError;
};

// A plain body of known length, streamed into a temporary file beside the
// target that takes the target's first free name when the last byte is in.
// Every write and the close are checked; on any failure, and when aborted
// before the end, the temporary file is removed.
class HttpReceiveDataHandler : public ReceiveDataHandler {
public:
    explicit HttpReceiveDataHandler(const ReceiveDataParams& params);
    ~HttpReceiveDataHandler() override;

    void abort() override;
    void onData() override;
    bool isComplete() override;
    bool hasPendingWork() override;

    std::function<void(int64_t received)> progress;

protected:
    BodyReader reader_;
    int64_t contentLength_;
    int64_t received_ = 0;

private:
    void fail(int code);
    void complete();

    std::string targetPath_;
    int fd_ = -1;
    std::function<void(int)> onError_;
};

// A plain chunked body: complete once the client has read the last chunk
// and every byte is written.
class HttpChunkRecDataHandler : public HttpReceiveDataHandler {
public:
    using HttpReceiveDataHandler::HttpReceiveDataHandler;
    bool isComplete() override;
};

// Decrypts a whole body, or a body of several parts, into files.
using DecryptRoutine =
    std::function<int(const char* body, int64_t size, const std::string& path, const knet::utils::AESCrypt::Param& key)>;

struct EncryptReceiveDataParams {
    int64_t contentLength = 0;
    std::string targetPath;
    BodyBuffer body;
    ClientPtr client;
    DecryptRoutine decrypt;
    AesKey key;
};

// An encrypted body: gathered in memory (at most kMaxEncryptedBodyBytes)
// until it is complete and the key is known, in either order, then
// decrypted and written in one go.
class HttpEncryptRecDataHandler : public ReceiveDataHandler {
public:
    explicit HttpEncryptRecDataHandler(const EncryptReceiveDataParams& params);

    // Nothing is on disk before the body is decrypted whole: it drops the
    // body and the key, so that a key that comes later writes nothing.
    void abort() override;
    void onData() override;
    bool isComplete() override;
    bool hasPendingWork() override;
    void setKey(const AesKey& key);

protected:
    // Moves what the ring buffer holds into the body; false when the body
    // grew past the limit (the handler has then failed).
    bool gather();
    void decryptAndWrite(const AesKey& key);

    BodyReader reader_;
    int64_t contentLength_;
    std::string targetPath_;
    std::vector<char> body_;
    DecryptRoutine decrypt_;
    AesKey key_;
};

// An encrypted chunked body: complete once the client has read the last
// chunk and the ring buffer is empty.
class HttpEncryptChunkRecDataHandler : public HttpEncryptRecDataHandler {
public:
    using HttpEncryptRecDataHandler::HttpEncryptRecDataHandler;
    bool isComplete() override;

private:
    // Kept once seen: a whole body gives its connection back to the pool,
    // and the client's state is then that of the next exchange on it.
    bool bodyComplete_ = false;
};

// The body step of a 2xx answer: picks a handler from the response's
// headers once and drives it on every engine pass.
class HttpDownloadBuffer : public HttpTransferStep {
public:
    // Bodies of encrypted downloads are held whole; longer ones are refused
    // with -600601 before anything is allocated.
    static int64_t maxEncryptedBodyBytes();
    static void setMaxEncryptedBodyBytes(int64_t bytes);

    HttpDownloadBuffer(bool encrypted, BodyBuffer body, AesKey key, ClientPtr client,
                       const std::string& targetPath, std::function<void(int code)> onError,
                       std::function<void(const TransferDataParams&)> onProgress,
                       std::function<void()> onBodyComplete,
                       std::function<void(const std::string& path)> onDone);
    ~HttpDownloadBuffer() override;

    static constexpr int64_t kBackstopMs = 20;

    bool isIdle() override;
    int64_t nextTimeoutMs() override;
    void process() override;
    // Aborts the handler; the step reports nothing after it.
    void stop() override;
    void setKey(const AesKey& key);
    const std::shared_ptr<ReceiveDataHandler>& handler() const { return handler_; }

private:
    void reportIfFinished();
    void refuse(int code);

    std::shared_ptr<ReceiveDataHandler> handler_;
    std::function<void(int)> onError_;
    std::function<void()> onBodyComplete_;
    std::function<void(const std::string&)> onDone_;
    bool bodyCompleteSent_ = false;
};

// "Content-Length" as decimal digits into a non-negative value below 2^63;
// empty or absent gives 0. False for anything else ("0x10", "-1", " 5").
bool parseBodyLength(const std::string& text, int64_t* length);

// Splits `text` at each `delimiter`: an empty text gives -600601 and
// nothing; a trailing delimiter gives no empty last piece, two adjacent
// ones give an empty piece. 0 otherwise.
int splitString(const std::string& text, const std::string& delimiter, std::vector<std::string>& out);

// Decrypts `length` bytes at `offset` of the body into a new file at
// `path`: 0; -600610 when the block lies outside the body or decrypts to
// nothing (no file is made then); -600604 when the disk is full; -600619
// for any other failure to create or write the file (a partial file is
// removed).
int decryptToFile(const char* body, int64_t size, const std::string& path, const knet::utils::AESCrypt::Param& key,
                  int64_t length, int64_t offset);
// The whole body into `path`.
int decryptWholeBody(const char* body, int64_t size, const std::string& path, const knet::utils::AESCrypt::Param& key);
// A body of encrypted parts separated by `boundaryLength` bytes, one file
// per part named <folder of path>/<name of path up to its first "_">_<entry>.
// Every sequence entry must be 1..32 letters or digits (else -600619), every
// length decimal (else -600621), and every part inside the body (else
// -600610): all is checked before anything is written. The last failing
// part's code, else 0.
int decryptMultipartToFile(const char* body, int64_t size, const std::string& path,
                           const knet::utils::AESCrypt::Param& key, int64_t boundaryLength,
                           const std::string& sequences, const std::string& contentLengths);

}  // namespace kbusiness::transfer
