#include "net/statistics/crash_file_upload_net_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "net/aio/http_client.h"
#include "net/aio/runner_options.h"
#include "net/gateway/bounded_json.h"
#include "net/statistics/data_event.h"
#include "net/statistics/upload_exchange.h"
#include "net/utils/log_redaction.h"
#include "util/crypto/digest.h"
#include "util/crypto/md5.h"
#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace knet::statistics {

namespace {

const char kTag[] = "DSCrashFile";
const char kCrlf[] = "\r\n";

std::string hexOf(const unsigned char digest[16]) {
    static const char digits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 0x0F];
    }
    return text;
}

// Creation time where the file system keeps one, else the last write.
int64_t createdSeconds(const std::string& path, const struct stat& info) {
#ifdef STATX_BTIME
    struct statx extended {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &extended) == 0 &&
        (extended.stx_mask & STATX_BTIME))
        return extended.stx_btime.tv_sec;
#else
    (void)path;
#endif
    return info.st_mtim.tv_sec;
}

std::string jsonText(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

CrashFileUploadNetService::CrashFileUploadNetService(DataStatisticsInterface& owner, std::string crashDir)
    : owner_(owner), clock_(owner.clock()), crashDir_(std::move(crashDir)), random_(std::random_device{}()) {}

CrashFileUploadNetService::CrashFileUploadNetService(const std::string& crashDir)
    : CrashFileUploadNetService(DataStatisticsInterface::instance(), crashDir) {}

CrashFileUploadNetService::~CrashFileUploadNetService() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        worker.swap(thread_);
    }
    cond_.notify_all();
    if (worker.joinable()) worker.join();
}

int32_t CrashFileUploadNetService::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable() || finished_.load()) return -1;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return kNoClient;
    }
    return 0;
}

bool CrashFileUploadNetService::waitFinished(int64_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return finished_.load(); });
}

void CrashFileUploadNetService::post(std::function<void()> work) {
    postWork(mutex_, cond_, inbox_, std::move(work));
}

void CrashFileUploadNetService::run() {
    kutil::threads::setThreadName("crash File upload");
    if (crashDir_.empty()) {
        kutil::Log::print(kutil::Log::Warning, kTag, "empty crash upload path\n");
    } else {
        listFolder();
        settings_ = owner_.uploadSettings();
        if (!files_.empty() && !settings_.canSend()) {
            // Consent: without an endpoint, a key pair and a network nothing
            // leaves the computer; the files wait for a later start.
            kutil::Log::print(kutil::Log::Info, kTag, "crash upload off: %zu files kept\n", files_.size());
            files_.clear();
        }
        if (!files_.empty()) body_.assign(static_cast<size_t>(kMaxFileBytes) + kBodyHeadroom, 0);
    }
    while (running_.load() && nextIndex_ < files_.size()) {
        bool timedOut = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (running_.load() && inbox_.empty() && waitMs_ > 0) {
                const int64_t deadline = StatisticsClock::deadlineAfter(clock_->nowMs(), waitMs_);
                clock_->waitUntil(lock, cond_, deadline, [this] { return !running_.load() || !inbox_.empty(); });
                timedOut = inbox_.empty() && running_.load() && clock_->nowMs() >= deadline;
            }
        }
        runPostedWork(mutex_, inbox_, [this] { waitMs_ = 0; });
        if (timedOut && state_ == kWaiting) {
            kutil::Log::print(kutil::Log::Error, kTag, "no answer within %lld ms\n",
                              static_cast<long long>(kWaitingMs));
            state_ = kFailed;
        }
        if (!running_.load()) break;
        act();
    }
    releaseClient();
    kutil::Log::print(kutil::Log::Verbose, kTag, "crash log delete event record and files\n");
    if (!crashDir_.empty()) clearOversizedFolder();
    files_.clear();
    std::vector<char>().swap(body_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    cond_.notify_all();
}

void CrashFileUploadNetService::act() {
    switch (state_) {
        case kInitClient: {
            const int32_t rc = initClient();
            if (rc < 0) {
                lastError_ = rc;
                releaseClient();
                retryLater();
            } else {
                enterWaiting();
            }
            break;
        }
        case kConnected: {
            const int32_t rc = sendCrashFile();
            if (rc == kNoFile || rc == kFileTooLarge) {
                skipFile();
                waitMs_ = 0;
            } else if (rc != 0) {
                lastError_ = rc;
                releaseClient();
                state_ = kInitClient;
                retryLater();
            } else {
                enterWaiting();
            }
            break;
        }
        case kUploaded:
            kutil::Log::print(kutil::Log::Verbose, kTag, "start del file\n");
            if (unlink(batchPath_.c_str()) != 0) {
                kutil::Log::print(kutil::Log::Error, kTag, "del file %s fail for err no %d\n",
                                  files_[nextIndex_].fileName.c_str(), errno);
            }
            ++nextIndex_;
            retries_ = 0;
            waitMs_ = 0;
            state_ = kInitClient;
            releaseClient();
            break;
        case kFailed:
            kutil::Log::print(kutil::Log::Error, kTag, "upload crash file Err %d\n", lastError_.load());
            // A new client for the next attempt: the old one's connection
            // may be gone or still carry the refused exchange.
            releaseClient();
            state_ = kInitClient;
            retryLater();
            break;
        case kWaiting:
            break;
    }
}

void CrashFileUploadNetService::enterWaiting() {
    state_ = kWaiting;
    waitMs_ = kWaitingMs;
}

int64_t CrashFileUploadNetService::retryLater() {
    const int64_t seconds = 5 + static_cast<int64_t>(random_() % 26);
    waitMs_ = seconds * 1000;
    if (++retries_ >= kMaxFailures) skipFile();
    return seconds;
}

void CrashFileUploadNetService::skipFile() {
    retries_ = 0;
    ++nextIndex_;
    state_ = kInitClient;
    releaseClient();
}

void CrashFileUploadNetService::releaseClient() { releaseHttpClient(client_, clientGeneration_); }

int32_t CrashFileUploadNetService::initClient() {
    releaseClient();
    auto client = knet::aio::HTTPClient::create(knet::aio::HTTPClient::kTransportSSL, knet::aio::signalRunnerOptions);
    if (!client) return kNoClient;
    const uint64_t generation = ++clientGeneration_;
    std::weak_ptr<CrashFileUploadNetService> weak = weak_from_this();
    // Runs `work` on the worker, only for the current client of a live
    // uploader that is waiting for it.
    auto forward = [weak, generation](std::function<void(CrashFileUploadNetService&)> work) {
        auto self = weak.lock();
        if (!self) return;
        CrashFileUploadNetService* service = self.get();
        self->post([service, generation, work] {
            if (!service->client_ || generation != service->clientGeneration_ || service->state_ != kWaiting) return;
            work(*service);
        });
    };
    knet::aio::HTTPClientCallbacks callbacks;
    callbacks.onConnected = [forward] { forward([](CrashFileUploadNetService& s) { s.state_ = kConnected; }); };
    callbacks.onError = [forward](int code) {
        forward([code](CrashFileUploadNetService& s) {
            s.lastError_ = code;
            s.state_ = kFailed;
        });
    };
    callbacks.onData = [forward](const char* data, int length) {
        auto reply = copyReply(data, length, kMaxReplyBytes);
        forward([reply](CrashFileUploadNetService& s) { s.onResponse(reply->body, reply->tooLong); });
    };
    if (auto e = client->setCallbacks(callbacks, false)) return *e;
    if (auto e = client->setReadTimeout(kRecvTimeoutMs)) {
        kutil::Log::print(kutil::Log::Warning, kTag, "setRecvTimeout error %d\n", *e);
    }
    client_ = client;
    if (auto e = client->setServer(settings_.host, settings_.port)) {
        kutil::Log::print(kutil::Log::Error, kTag, "upload crash file clinet init error %d\n", *e);
        return kSendError;
    }
    return 0;
}

bool CrashFileUploadNetService::append(const char* data, size_t length) {
    if (length > body_.size() - bodyLength_) return false;
    memcpy(body_.data() + bodyLength_, data, length);
    bodyLength_ += length;
    return true;
}

int32_t CrashFileUploadNetService::sendCrashFile() {
    bodyLength_ = 0;
    kutil::Log::print(kutil::Log::Verbose, kTag, "crash log file init\n");
    if (nextIndex_ >= files_.size() || !client_) return kNoFile;
    const CrashFileEntry& entry = files_[nextIndex_];
    batchPath_ = crashDir_ + (crashDir_.back() == '/' ? "" : "/") + entry.fileName;

    const int fd = open(batchPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        kutil::Log::print(kutil::Log::Error, kTag, "Failed to Open File: %s, error number = %d\n",
                          entry.fileName.c_str(), error);
        return error == ENOENT ? kNoFile : kOpenFailed;
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0) return kOpenFailed;
    const int64_t size = info.st_size;
    if (size > kMaxFileBytes) {
        kutil::Log::print(kutil::Log::Error, kTag, "Crash file size too large, file size = %ld\n",
                          static_cast<long>(size));
        return kFileTooLarge;
    }

    const uint32_t id = idGenerator_.next();
    const std::string params = buildCrashParams(entry.created * 1000);
    kutil::Log::print(kutil::Log::Verbose, kTag, "Send upload request(id: %u): %s\n", id, params.c_str());
    const std::string boundaryLine = std::string("--") + kBoundary + kCrlf;
    const std::string head = boundaryLine + "Content-Length: " + std::to_string(size) + kCrlf +
                             "Content-Type: application/octet-stream" + kCrlf +
                             "Content-Disposition: form-data; name=\"crashLog\"; filename=\"";
    const std::string tail = std::string(kCrlf) + boundaryLine + "Content-Type: application/json" + kCrlf +
                             "Content-Disposition: form-data; name=\"crashParams\";" + kCrlf + kCrlf + params +
                             kCrlf + "--" + kBoundary + "--" + kCrlf;
    const size_t digestAndBreak = 32 + 1 + 4;  // digest, quote, CRLF CRLF
    if (head.size() + digestAndBreak + static_cast<size_t>(size) + tail.size() > body_.size()) {
        kutil::Log::print(kutil::Log::Error, kTag, "Crash file size too large, file size = %ld\n",
                          static_cast<long>(size));
        return kFileTooLarge;
    }

    // The file is read straight into its place, after the part head whose
    // length is known before its digest.
    char* const fileAt = body_.data() + head.size() + digestAndBreak;
    size_t got = 0;
    while (got < static_cast<size_t>(size)) {
        const ssize_t n = read(fd, fileAt + got, static_cast<size_t>(size) - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return kReadFailed;
        got += static_cast<size_t>(n);
    }
    kutil::crypto::Md5Context md5{};
    kutil::crypto::md5Init(md5);
    kutil::crypto::md5Update(md5, fileAt, static_cast<unsigned>(size));
    unsigned char digest[16];
    kutil::crypto::md5Final(digest, md5);

    append(head);
    append(hexOf(digest));
    append("\"\r\n\r\n", 5);
    bodyLength_ += static_cast<size_t>(size);
    append(tail);

    const std::string authorization = owner_.signRequest(id, params, kPath);
    client_->clearHeaders();
    client_->setHeader("X-Authorization", authorization);
    client_->setHeader("User-Agent", "Win");
    client_->setHeader("Content-Type", std::string("multipart/form-data; boundary=") + kBoundary);
    client_->setHeader("Connection", "keep-alive");
    client_->setHeader("Accept", "*/*");
    // No Accept-Encoding: the reply is parsed as it comes, and a compressed
    // one would fail every parse.
    client_->setHeader("Content-Length", std::to_string(bodyLength_));
    client_->setReadTimeout(kRecvTimeoutMs);
    if (auto e = client_->sendRequest("POST", kPath, body_.data(), static_cast<int64_t>(bodyLength_))) {
        kutil::Log::print(kutil::Log::Error, kTag, "upload crash file sendreqeust error %d\n", *e);
        return kSendError;
    }
    ++requestsSent_;
    return 0;
}

std::string CrashFileUploadNetService::buildCrashParams(int64_t createdMs) const {
    const CrashFileEntry& entry = files_[nextIndex_];
    const bool dump = entry.fileName.find(".dmp") != std::string::npos;
    std::string userHash;
    kutil::crypto::md5Hex(std::string(), &userHash);
    kutil::Log::print(kutil::Log::Verbose, kTag, "username[%s] md5 encrypted to %s\n", "", userHash.c_str());
    // Written key by key: the service reads them in this order.
    return "{\"ct\":" + std::to_string(static_cast<uint64_t>(std::max<int64_t>(createdMs, 0))) +
           ",\"ep\":" + (dump ? "{\"exty\":\"WinCrash\"}" : "{\"exty\":\"default\"}") +
           ",\"sr\":" + jsonText(settings_.basicInfo.source) + ",\"srp\":" + compactJson(owner_.basicInfoJson()) +
           ",\"usi\":" + jsonText(userHash) + ",\"uvi\":" + jsonText(settings_.terminalId) + "}";
}

void CrashFileUploadNetService::onResponse(const std::string& body, bool tooLong) {
    const int64_t status = replyStatus(client_.get());
    if (tooLong) {
        kutil::Log::print(kutil::Log::Error, kTag, "reply of more than %d bytes refused\n", kMaxReplyBytes);
        lastError_ = kBadReplyText;
        state_ = kFailed;
        return;
    }
    if (status != 200) {
        kutil::Log::print(kutil::Log::Error, kTag, "upload crash file ret status code %d\n", static_cast<int>(status));
        lastError_ = static_cast<int32_t>(status);
        state_ = kFailed;
        return;
    }
    kutil::Log::print(kutil::Log::Verbose, kTag, "upload crash file ret %s\n",
                      knet::utils::redactBody(body).c_str());
    const int32_t result = parseResponse(body);
    if (result < 0) {
        // As every failure: the next attempt, on a new client, waits its
        // pause (started from here, the pause would be overwritten by the
        // connect that runs at once).
        lastError_ = result;
        state_ = kFailed;
        return;
    }
    retries_ = 0;
    releaseClient();
    state_ = kUploaded;
}

int32_t CrashFileUploadNetService::parseResponse(const std::string& text) {
    const nlohmann::json reply = knet::gateway::parseBoundedJson(text);
    const nlohmann::json* code = findErrorCode(reply);
    if (!code) return kBadReplyText;
    const int32_t value = clampToInt32(errorCodeValue(*code));
    lastError_ = value;
    return value != 0 ? -1 : 0;
}

void CrashFileUploadNetService::listFolder() {
    DIR* dir = opendir(crashDir_.c_str());
    if (!dir) return;
    const std::string prefix = crashDir_.back() == '/' ? crashDir_ : crashDir_ + "/";
    while (dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = prefix + name;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) continue;
        if (info.st_size >= kMaxFileBytes) {
            unlink(path.c_str());
            continue;
        }
        files_.push_back({name, createdSeconds(path, info)});
    }
    closedir(dir);
    std::sort(files_.begin(), files_.end(),
              [](const CrashFileEntry& a, const CrashFileEntry& b) { return a.fileName < b.fileName; });
}

void CrashFileUploadNetService::clearOversizedFolder() {
    DIR* dir = opendir(crashDir_.c_str());
    if (!dir) return;
    const std::string prefix = crashDir_.back() == '/' ? crashDir_ : crashDir_ + "/";
    std::vector<std::string> paths;
    int64_t total = 0;
    while (dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (lstat((prefix + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        total += info.st_size;
        paths.push_back(prefix + name);
    }
    closedir(dir);
    if (total <= kFolderLimitBytes) return;
    kutil::Log::print(kutil::Log::Warning, kTag, "crash folder holds %lld bytes: cleared\n",
                      static_cast<long long>(total));
    for (const std::string& path : paths) unlink(path.c_str());
}

}  // namespace knet::statistics
