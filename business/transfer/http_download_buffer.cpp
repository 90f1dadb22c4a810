#include "business/transfer/http_download_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <limits>
#include <mutex>

#include "business/transfer/temp_file_functions.h"
#include "business/transfer/transfer_error.h"
#include "net/aio/http_response_parser.h"
#include "util/file/file_functions.h"
#include "util/string/hex.h"

namespace kbusiness::transfer {

namespace {

constexpr int64_t kDefaultMaxEncryptedBodyBytes = int64_t{256} << 20;
std::atomic<int64_t> gMaxEncryptedBodyBytes{kDefaultMaxEncryptedBodyBytes};

// The code of a failed write, flush or close.
int writeFailure(int err) {
    return (err == ENOSPC || err == EDQUOT) ? error::kStorageFull : error::kCannotCreateFile;
}

// 0, or the code of the failure.
int writeAll(int fd, const char* data, int64_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(count));
        if (n < 0) {
            if (errno == EINTR) continue;
            return writeFailure(errno);
        }
        data += n;
        count -= n;
    }
    return 0;
}

int closeChecked(int fd) { return ::close(fd) == 0 ? 0 : writeFailure(errno); }

bool isSequenceEntry(const std::string& entry) {
    if (entry.empty() || entry.size() > 32) return false;
    for (char c : entry) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok) return false;
    }
    return true;
}

// One count of the "meta-content-lengths" list: decimal, or hexadecimal
// after "0x" or "0X" (the cloud's own header, not an HTTP length).
bool parseMetaLength(const std::string& text, int64_t* length) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        int64_t value = 0;
        for (size_t i = 2; i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (!std::isxdigit(c) || value > (std::numeric_limits<int64_t>::max() >> 4)) return false;
            value = (value << 4) | kutil::string::hexDigitValue(c);
        }
        *length = value;
        return true;
    }
    return !text.empty() && knet::aio::HTTPResponseParser::parseContentLength(text, *length);
}

}  // namespace

bool parseBodyLength(const std::string& text, int64_t* length) {
    if (text.empty()) {
        *length = 0;
        return true;
    }
    return knet::aio::HTTPResponseParser::parseContentLength(text, *length);
}

// ---- BodyReader ----

int32_t BodyReader::readable() const {
    std::lock_guard<std::recursive_mutex> lock(client_->transport()->mutex());
    return body_->readableSize();
}

bool BodyReader::mayHaveBytes() const {
    std::unique_lock<std::recursive_mutex> lock(client_->transport()->mutex(), std::try_to_lock);
    return !lock.owns_lock() || body_->readableSize() > 0;
}

const char* BodyReader::contiguous(int32_t* count) const {
    std::lock_guard<std::recursive_mutex> lock(client_->transport()->mutex());
    *count = body_->contiguousReadable(0);
    return *count > 0 ? body_->dataAt(0) : nullptr;
}

void BodyReader::consume(int32_t count) {
    std::lock_guard<std::recursive_mutex> lock(client_->transport()->mutex());
    body_->consume(count);
    // A transport that found the ring full waits for this.
    client_->bodyConsumed();
}

bool BodyReader::responseComplete() const { return client_->responseComplete(); }

// ---- Plain bodies ----

HttpReceiveDataHandler::HttpReceiveDataHandler(const ReceiveDataParams& params)
    : reader_(params.body, params.client),
      contentLength_(params.contentLength),
      targetPath_(params.targetPath),
      onError_(params.onError) {
    // Made exclusively: no two downloads ever share a temporary file, and
    // it is empty. Not truncated on opening: ext4 writes out a file that was
    // truncated on open when it is closed, which made the close of a large
    // download wait for the disk.
    const std::string temp = makeTempFilePathWithDirs(targetPath_);
    if (!temp.empty()) fd_ = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
        if (!temp.empty()) kutil::file::removeFile(temp);
        finished = true;
        resultCode = error::kCannotCreateFile;
        if (onError_) onError_(resultCode);
        return;
    }
    resultPath = temp;
}

HttpReceiveDataHandler::~HttpReceiveDataHandler() {
    if (fd_ >= 0) ::close(fd_);
}

bool HttpReceiveDataHandler::hasPendingWork() { return !finished && reader_.mayHaveBytes(); }

bool HttpReceiveDataHandler::isComplete() { return contentLength_ >= 0 && received_ >= contentLength_; }

bool HttpChunkRecDataHandler::isComplete() {
    // The flag first: every body byte is in the buffer before it is set.
    return reader_.responseComplete() && reader_.readable() == 0;
}

void HttpReceiveDataHandler::onData() {
    if (finished) return;
    int32_t count = 0;
    const char* data = reader_.contiguous(&count);
    if (count > 0) {
        // A body never runs past its announced length: the client stops it.
        const int code = writeAll(fd_, data, count);
        if (code != 0) {
            fail(code);
            return;
        }
        reader_.consume(count);
        received_ += count;
        if (progress) progress(received_);
    }
    if (isComplete()) complete();
}

void HttpReceiveDataHandler::complete() {
    const int code = closeChecked(fd_);
    fd_ = -1;
    if (code != 0) {
        fail(code);
        return;
    }
    std::string path = resultPath;
    if (moveToUniqueTarget(path, targetPath_) != 0) {
        fail(error::kCannotCreateFile);
        return;
    }
    finished = true;
    resultCode = 0;
    resultPath = path;
}

void HttpReceiveDataHandler::fail(int code) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!resultPath.empty()) kutil::file::removeFile(resultPath);
    resultPath.clear();
    finished = true;
    resultCode = code;
}

void HttpReceiveDataHandler::abort() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Only an unfinished temporary file goes; a finished download stays.
    if (resultCode != 0 && !resultPath.empty()) kutil::file::removeFile(resultPath);
    if (resultCode != 0) resultPath.clear();
    if (!finished) resultCode = error::kCannotStart;
    finished = true;
}

// ---- Encrypted bodies ----

HttpEncryptRecDataHandler::HttpEncryptRecDataHandler(const EncryptReceiveDataParams& params)
    : reader_(params.body, params.client),
      contentLength_(params.contentLength),
      targetPath_(params.targetPath),
      decrypt_(params.decrypt),
      key_(params.key) {
    if (contentLength_ > 0) body_.reserve(static_cast<size_t>(contentLength_));
}

void HttpEncryptRecDataHandler::abort() {
    if (finished) return;
    finished = true;
    resultCode = error::kCannotStart;
    std::vector<char>().swap(body_);
    key_.reset();
}

bool HttpEncryptRecDataHandler::gather() {
    for (;;) {
        int32_t count = 0;
        const char* data = reader_.contiguous(&count);
        if (count <= 0) return true;
        if (static_cast<int64_t>(body_.size()) + count > HttpDownloadBuffer::maxEncryptedBodyBytes()) {
            finished = true;
            resultCode = error::kCannotStart;
            return false;
        }
        body_.insert(body_.end(), data, data + count);
        reader_.consume(count);
    }
}

bool HttpEncryptRecDataHandler::isComplete() {
    return contentLength_ >= 0 && static_cast<int64_t>(body_.size()) >= contentLength_;
}

bool HttpEncryptChunkRecDataHandler::isComplete() {
    if (!bodyComplete_) bodyComplete_ = reader_.responseComplete() && reader_.readable() == 0;
    return bodyComplete_;
}

bool HttpEncryptRecDataHandler::hasPendingWork() {
    // Bytes in the ring buffer are moved out on the next pass, so that it
    // never fills while the key is awaited; a body that is whole and has
    // its key has been decrypted by the pass that saw both.
    return !finished && reader_.mayHaveBytes();
}

void HttpEncryptRecDataHandler::onData() {
    if (finished) return;
    if (!gather()) return;
    if (isComplete() && key_) decryptAndWrite(key_);
}

void HttpEncryptRecDataHandler::setKey(const AesKey& key) {
    if (finished || !key) return;
    key_ = key;
    if (!gather()) return;
    if (isComplete()) decryptAndWrite(key_);
}

void HttpEncryptRecDataHandler::decryptAndWrite(const AesKey& key) {
    resultPath = kutil::file::uniqueFileName(targetPath_);
    resultCode = decrypt_ ? decrypt_(body_.data(), static_cast<int64_t>(body_.size()), resultPath, *key)
                          : error::kNoDecryptedData;
    finished = true;
    std::vector<char>().swap(body_);
}

// ---- Decryption ----

int decryptToFile(const char* body, int64_t size, const std::string& path, const knet::utils::AESCrypt::Param& key,
                  int64_t length, int64_t offset) {
    if (!body || length <= 0 || offset < 0 || offset > size || length > size - offset ||
        length > std::numeric_limits<int>::max() - 32) {
        return error::kNoDecryptedData;
    }
    std::vector<char> plain(static_cast<size_t>(length) + knet::utils::AESCrypt::kBlockSize + 1);
    const int produced = knet::utils::AESCrypt::decrypt(key, body + offset, static_cast<int>(length), plain.data());
    if (produced <= 0) return error::kNoDecryptedData;
    ensureParentDirectories(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return writeFailure(errno) == error::kStorageFull ? error::kStorageFull : error::kCannotCreateFile;
    int code = writeAll(fd, plain.data(), produced);
    const int closed = closeChecked(fd);
    if (code == 0) code = closed;
    if (code != 0) kutil::file::removeFile(path);
    return code;
}

int decryptWholeBody(const char* body, int64_t size, const std::string& path, const knet::utils::AESCrypt::Param& key) {
    return decryptToFile(body, size, path, key, size, 0);
}

int splitString(const std::string& text, const std::string& delimiter, std::vector<std::string>& out) {
    if (text.empty()) return error::kCannotStart;
    if (delimiter.empty()) {
        out.push_back(text);
        return 0;
    }
    size_t at = 0;
    while (at < text.size()) {
        const size_t next = text.find(delimiter, at);
        if (next == std::string::npos) {
            out.push_back(text.substr(at));
            break;
        }
        out.push_back(text.substr(at, next - at));
        at = next + delimiter.size();
    }
    return 0;
}

int decryptMultipartToFile(const char* body, int64_t size, const std::string& path,
                           const knet::utils::AESCrypt::Param& key, int64_t boundaryLength,
                           const std::string& sequences, const std::string& contentLengths) {
    std::vector<std::string> entries;
    std::vector<std::string> lengthTexts;
    splitString(sequences, ",", entries);
    splitString(contentLengths, ",", lengthTexts);
    if (entries.empty()) return error::kNoDecryptedData;
    for (const std::string& entry : entries) {
        if (!isSequenceEntry(entry)) return error::kCannotCreateFile;
    }
    // One length per part, each part inside the body.
    if (lengthTexts.size() < entries.size()) return error::kNoDecryptedData;
    std::vector<int64_t> lengths(entries.size());
    int64_t offset = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!parseMetaLength(lengthTexts[i], &lengths[i])) return error::kNoBodyLength;
        if (lengths[i] <= 0 || offset > size || lengths[i] > size - offset) return error::kNoDecryptedData;
        offset += lengths[i];
        if (i + 1 < entries.size()) {
            if (boundaryLength > size - offset) return error::kNoDecryptedData;
            offset += boundaryLength;
        }
    }
    // The parts go beside the target, named by its stem up to the first "_".
    const kutil::file::PathParts parts = kutil::file::splitPath(path);
    const std::string stem = parts.name.substr(0, parts.name.find('_'));
    const std::string prefix = (parts.directory.empty() && path.find('/') == std::string::npos ? "" : parts.directory + "/") +
                               stem + "_";
    int result = 0;
    offset = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const int code = decryptToFile(body, size, prefix + entries[i], key, lengths[i], offset);
        if (code != 0) result = code;
        offset += lengths[i] + boundaryLength;
    }
    return result;
}

// ---- The body step ----

int64_t HttpDownloadBuffer::maxEncryptedBodyBytes() { return gMaxEncryptedBodyBytes.load(); }

void HttpDownloadBuffer::setMaxEncryptedBodyBytes(int64_t bytes) { gMaxEncryptedBodyBytes.store(bytes); }

namespace {

// The first response header whose name contains `part`.
std::string headerContaining(const ClientPtr& client, const std::string& part) {
    const auto headers = client->getResponse();
    for (const auto& header : headers) {
        if (header.first.find(part) != std::string::npos) return header.second;
    }
    return std::string();
}

}  // namespace

HttpDownloadBuffer::HttpDownloadBuffer(bool encrypted, BodyBuffer body, AesKey key, ClientPtr client,
                                       const std::string& targetPath, std::function<void(int code)> onError,
                                       std::function<void(const TransferDataParams&)> onProgress,
                                       std::function<void()> onBodyComplete,
                                       std::function<void(const std::string& path)> onDone)
    : onError_(std::move(onError)), onBodyComplete_(std::move(onBodyComplete)), onDone_(std::move(onDone)) {
    int64_t length = 0;
    if (!parseBodyLength(client->getHeader("Content-Length"), &length)) {
        refuse(error::kNoBodyLength);
        return;
    }
    const bool chunked = client->isChunked();
    if (length <= 0 && !chunked) {
        refuse(error::kNoBodyLength);
        return;
    }
    if (chunked) length = 0;
    if (!encrypted) {
        ReceiveDataParams params;
        params.body = std::move(body);
        params.client = client;
        params.contentLength = length;
        params.targetPath = targetPath;
        HttpDownloadBuffer* self = this;
        params.onError = [self](int code) { self->refuse(code); };
        std::shared_ptr<HttpReceiveDataHandler> plain;
        if (length >= 1) {
            plain = std::make_shared<HttpReceiveDataHandler>(params);
        } else {
            plain = std::make_shared<HttpChunkRecDataHandler>(params);
        }
        // No reference to the step is kept past construction: the handler
        // reports through its result fields from here on.
        if (done()) return;
        plain->progress = [onProgress, length](int64_t received) {
            if (onProgress) onProgress(TransferDataParams{received, length, -1});
        };
        handler_ = std::move(plain);
        return;
    }
    if (length > maxEncryptedBodyBytes()) {
        refuse(error::kCannotStart);
        return;
    }
    EncryptReceiveDataParams params;
    params.contentLength = length;
    params.targetPath = targetPath;
    params.body = std::move(body);
    params.client = client;
    params.key = std::move(key);
    const std::string boundary = headerContaining(client, "meta-boundary");
    const std::string sequences = headerContaining(client, "meta-sequences");
    const std::string lengths = headerContaining(client, "meta-content-lengths");
    if (!sequences.empty()) {
        const int64_t boundaryLength = static_cast<int64_t>(boundary.size());
        params.decrypt = [boundaryLength, sequences, lengths](const char* data, int64_t size, const std::string& path,
                                                              const knet::utils::AESCrypt::Param& aes) {
            return decryptMultipartToFile(data, size, path, aes, boundaryLength, sequences, lengths);
        };
    } else {
        params.decrypt = decryptWholeBody;
    }
    if (chunked) {
        handler_ = std::make_shared<HttpEncryptChunkRecDataHandler>(params);
    } else {
        handler_ = std::make_shared<HttpEncryptRecDataHandler>(params);
    }
}

HttpDownloadBuffer::~HttpDownloadBuffer() = default;

void HttpDownloadBuffer::refuse(int code) {
    if (done()) return;
    markDone();
    if (onError_) onError_(code);
}

bool HttpDownloadBuffer::isIdle() { return !handler_ || done() || !handler_->hasPendingWork(); }

int64_t HttpDownloadBuffer::nextTimeoutMs() {
    // A backstop only: the ring buffer's write signal wakes the engine for
    // every commit, but a wake-up that goes missing must not leave a full
    // buffer unread until the transport gives up on it.
    return !handler_ || done() ? kNoTimeoutMs : kBackstopMs;
}

void HttpDownloadBuffer::process() {
    if (!handler_) return;
    handler_->onData();
    const bool failed = handler_->finished && handler_->resultCode != 0;
    if (!bodyCompleteSent_ && !failed && handler_->isComplete()) {
        bodyCompleteSent_ = true;
        if (onBodyComplete_) onBodyComplete_();
    }
    reportIfFinished();
}

void HttpDownloadBuffer::setKey(const AesKey& key) {
    auto encrypted = std::dynamic_pointer_cast<HttpEncryptRecDataHandler>(handler_);
    if (!encrypted || done()) return;
    encrypted->setKey(key);
    reportIfFinished();
}

void HttpDownloadBuffer::reportIfFinished() {
    if (done() || !handler_ || !handler_->finished) return;
    markDone();
    if (handler_->resultCode != 0) {
        if (onError_) onError_(handler_->resultCode);
    } else if (onDone_) {
        onDone_(handler_->resultPath);
    }
}

void HttpDownloadBuffer::stop() {
    markDone();
    if (handler_) handler_->abort();
}

}  // namespace kbusiness::transfer
