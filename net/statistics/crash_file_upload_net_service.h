#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/statistics/data_statistics_interface.h"
#include "util/id_generator.h"

namespace knet::aio {
class HTTPClient;
}

namespace knet::statistics {

// Sends the crash reports that earlier runs left in the crash folder to the
// statistics service, one signed multipart POST per file, and deletes each
// file the service accepts. The worker "crash File upload" lists the folder
// once, works through the list and ends; files it did not send stay for the
// next start.
//
// Nothing is sent while the interface's endpoint or key pair is unset, or
// without a network: the worker then ends at once and every file stays.
// Only a file's bytes, the MD5 of them (as the part's file name) and the
// interface's basic information go out; never the file's name or folder.
//
// Each file gets at most kMaxFailures counted failures (a transport error, a
// status other than 200, a reply that is not {"error_code": 0}, or no event
// within kWaitingMs), 5 to 30 s apart, each with a new client; then it stays
// and the next file is taken.
//
// Threads: the HTTP client's callbacks only post to the inbox (holding a weak
// reference and the client's generation); the worker owns every other field.
// mutex_ guards inbox_ and is the one the worker sleeps under; running_ is
// the only field the destructor writes while the worker runs.
class CrashFileUploadNetService : public std::enable_shared_from_this<CrashFileUploadNetService> {
public:
    enum State : int32_t {
        kInitClient = 1,
        kConnected = 2,
        kUploaded = 3,
        kWaiting = 4,
        kFailed = 5,
    };
    // Result codes of the steps.
    enum Result : int32_t {
        kOpenFailed = -1,
        kSendError = -4,
        kNoClient = -5,
        kBadReplyText = -7,
        kNoFile = -5000,
        kFileTooLarge = -5001,
        kDigestFailed = -5003,
        kReadFailed = -5004,
    };

    static constexpr const char* kPath = "/api/data/appStatistics/uploadCrashLog";
    static constexpr const char* kBoundary = "--upload-crash-log-boundary--";
    // Files of this size or more are deleted at listing, unsent.
    static constexpr int64_t kMaxFileBytes = 5242880;
    // Room in the body beside the file: part headers, parameters, boundaries.
    static constexpr size_t kBodyHeadroom = 64 * 1024;
    // Past this many bytes left in the folder after the run, it is emptied.
    static constexpr int64_t kFolderLimitBytes = 52428800;
    static constexpr int32_t kMaxFailures = 3;
    static constexpr int64_t kRecvTimeoutMs = 30000;
    // The longest wait for a connection or a reply before it counts a failure.
    static constexpr int64_t kWaitingMs = 60000;
    static constexpr int kMaxReplyBytes = 64 * 1024;

    struct CrashFileEntry {
        std::string fileName;
        int64_t created = 0;  // seconds since 1970: creation, else last write
    };

    CrashFileUploadNetService(DataStatisticsInterface& owner, std::string crashDir);
    // Over the process-wide interface.
    explicit CrashFileUploadNetService(const std::string& crashDir);
    ~CrashFileUploadNetService();
    CrashFileUploadNetService(const CrashFileUploadNetService&) = delete;
    CrashFileUploadNetService& operator=(const CrashFileUploadNetService&) = delete;

    // Starts the worker's one pass: 0; -1 when it was started before; -5
    // when no thread could be made.
    int32_t start();

    // For tests and the owner: whether the worker has ended its pass, the
    // requests sent, and the last status, transport error or reply result.
    bool finished() const { return finished_.load(); }
    // Waits up to `timeoutMs` of real time for the worker's pass to end.
    bool waitFinished(int64_t timeoutMs);
    int32_t requestsSent() const { return requestsSent_.load(); }
    int32_t lastError() const { return lastError_.load(); }

private:
    void run();
    void post(std::function<void()> work);
    void act();
    int32_t initClient();
    int32_t sendCrashFile();
    std::string buildCrashParams(int64_t createdMs) const;
    void onResponse(const std::string& body, bool tooLong);
    int32_t parseResponse(const std::string& text);
    int64_t retryLater();
    void skipFile();
    void releaseClient();
    void enterWaiting();
    void listFolder();
    void clearOversizedFolder();
    bool append(const char* data, size_t length);
    bool append(const std::string& text) { return append(text.data(), text.size()); }

    DataStatisticsInterface& owner_;
    const std::shared_ptr<StatisticsClock> clock_;
    const std::string crashDir_;
    kutil::IdGenerator idGenerator_{6};
    std::atomic<bool> running_{true};
    std::atomic<bool> finished_{false};
    std::atomic<int32_t> lastError_{-1};
    std::atomic<int32_t> requestsSent_{0};

    mutable std::mutex mutex_;
    std::condition_variable cond_;
    // Guarded by mutex_.
    std::deque<std::function<void()>> inbox_;
    std::thread thread_;  // guarded by mutex_ for start and the destructor

    // The worker's own.
    UploadSettings settings_;
    State state_ = kInitClient;
    int64_t waitMs_ = 0;
    std::vector<CrashFileEntry> files_;
    size_t nextIndex_ = 0;
    int32_t retries_ = 0;
    std::vector<char> body_;
    size_t bodyLength_ = 0;
    std::string batchPath_;
    std::shared_ptr<knet::aio::HTTPClient> client_;
    uint64_t clientGeneration_ = 0;
    std::minstd_rand random_;
};

}  // namespace knet::statistics
