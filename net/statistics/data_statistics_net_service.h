#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "net/statistics/data_event_record.h"
#include "net/statistics/data_statistics_interface.h"
#include "util/id_generator.h"

namespace knet::aio {
class HTTPClient;
}

namespace knet::statistics {

// Uploads the cached records in signed HTTPS POSTs of up to 50, one batch
// at a time, on its worker thread "DataStatisticsNetService", over one
// kept-alive connection for all the batches of one upload. A trigger
// sets the number of batches (turns) from the cache's count; a batch that
// the service accepts is removed from the cache. A failed send is retried
// after 5 to 30 s, at most maxRetryCount sends per turn; a transport
// failure gets a new client for the retry. A batch the service refuses
// (non-zero "error_code") in kMaxRefusedTurns successive turns is dropped
// and logged, so one bad record cannot block every upload; transport
// failures never drop a batch.
//
// While a batch is in flight the worker fetches, serializes and signs the
// next one of the same upload, which goes as soon as the reply accepts the
// current one; any other reply drops it, and the batches go as they would
// have without it.
//
// Threads: the worker runs the state machine, the cache calls, the signing
// and every client call. The client's callbacks only post to the inbox
// (holding a weak reference and the client's generation, so events of a
// released client or of a service that is gone do nothing). Other threads
// call start, pause and triggerUpload, which touch atomics and wake the
// worker. The destructor stops and joins the worker.
class DataStatisticsNetService : public std::enable_shared_from_this<DataStatisticsNetService> {
public:
    enum State : int32_t {
        kFetch = 0,
        kConnect = 1,
        kSend = 2,
        kUploaded = 3,
        kIdle = 4,
        kFailed = 5,
        kWaiting = 7,
    };

    static constexpr const char* kPath = "/api/data/appStatistics/uploadBasicData";
    static constexpr int32_t kBatchSize = 50;
    static constexpr int64_t kRecvTimeoutMs = 30000;
    static constexpr int64_t kConnectRetryMs = 500;
    static constexpr int32_t kMaxConnectRetries = 5;  // seven attempts in all
    static constexpr int64_t kLongestSleepMs = 86400000;
    static constexpr int32_t kMaxRefusedTurns = 3;
    // Replies longer than this are not read (kBadReply).
    static constexpr int kMaxReplyBytes = 64 * 1024;

    explicit DataStatisticsNetService(DataStatisticsInterface& owner);
    // Over the process-wide interface (never from inside its construction).
    DataStatisticsNetService();
    ~DataStatisticsNetService();
    DataStatisticsNetService(const DataStatisticsNetService&) = delete;
    DataStatisticsNetService& operator=(const DataStatisticsNetService&) = delete;

    // 0, or kNoWorkerThread.
    int32_t start();
    void pause();
    // When idle: turns from the cache's count, and the worker woken.
    void triggerUpload();
    // Ends and joins the worker for good (a batch in flight stays in the
    // cache). The interface calls it before it goes, so that a service
    // someone still holds never runs for an interface that is gone.
    void stop();

    State state() const { return state_.load(); }
    int32_t turns() const { return turns_.load(); }
    int32_t lastError() const { return lastError_.load(); }
    // Batches the service accepted, since construction.
    int64_t uploadedBatches() const { return uploadedBatches_.load(); }
    int64_t uploadedRecords() const { return uploadedRecords_.load(); }

private:
    void run();
    void act();
    void actFetch();
    void actConnect();
    void actSend();
    void actUploaded();
    // The end of a send, good or bad: 0 the batch is done with, 2 a retry
    // is due.
    int32_t finish(int32_t error);
    void giveUpBatch(int32_t error);
    // Removes the accepted batch whose rows are still in the store, and
    // counts it as uploaded.
    void settleUploaded();
    int32_t setUpClient();
    void releaseClient();
    // The kept client may carry the next request: it is whole and still
    // connected to the upload's own host and port.
    bool clientReusable() const;
    int32_t readReply(const std::string& body);
    // A batch's signed request, made ready before it is sent.
    struct SignedBody {
        uint32_t id = 0;
        std::string body;
        std::string authorization;
    };
    SignedBody signBatch(const std::vector<DataEventRecord>& records);
    // Up to kBatchSize records into `out`, past the stored rows of `skip`,
    // which the table still holds at its front; false when there are none.
    bool fetchPast(DataStatisticsCacheSql& cache, const std::vector<DataEventRecord>& skip,
                   std::vector<DataEventRecord>& out) const;
    // Readies the batch after the one in flight, when this upload has one
    // and the one in flight can be skipped in the table.
    void prepareNext();
    void dropPrepared();
    void post(std::function<void()> work);
    // Runs on the worker: what a client event does for client `generation`.
    void onClientEvent(uint64_t generation, const std::function<void()>& work);
    void setWait(int64_t ms) { waitMs_ = ms; }

    DataStatisticsInterface& owner_;  // outlives the service
    const std::shared_ptr<StatisticsClock> clock_;

    std::atomic<bool> running_{true};
    std::atomic<bool> paused_{false};
    std::atomic<State> state_{kIdle};
    std::atomic<int32_t> turns_{0};
    std::atomic<int32_t> lastError_{0};
    std::atomic<int64_t> uploadedBatches_{0};
    std::atomic<int64_t> uploadedRecords_{0};

    // Guards inbox_, thread_ and the wake-up; cond_ is the one wait.
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<std::function<void()>> inbox_;
    std::thread thread_;

    // Worker only.
    kutil::IdGenerator idGenerator_{6};
    int64_t waitMs_ = 0;
    std::shared_ptr<knet::aio::HTTPClient> client_;
    uint64_t clientGeneration_ = 0;
    bool clientBroken_ = false;      // a transport error: the next try needs a new client
    bool refusedByService_ = false;  // the last reply carried a non-zero "error_code"
    UploadSettings settings_;
    std::vector<DataEventRecord> batch_;
    // batch_'s request when it was made ready while its predecessor was in
    // flight; used by its first send only.
    std::optional<SignedBody> batchBody_;
    // The batch after the one in flight, with its request; empty records
    // when there is none.
    std::vector<DataEventRecord> nextBatch_;
    std::optional<SignedBody> nextBody_;
    std::shared_ptr<DataStatisticsCacheSql> nextCache_;  // the cache nextBatch_ came from
    // An accepted batch of stored rows whose removal waits until the next
    // batch is on its way, so that the store's commit overlaps the round
    // trip; the next fetch skips these rows.
    std::vector<DataEventRecord> uploaded_;
    std::shared_ptr<DataStatisticsCacheSql> uploadedCache_;
    int32_t sendFailures_ = 0;
    int32_t connectAttempts_ = 0;
    std::string refusedBatchKey_;
    int32_t refusedTurns_ = 0;
    std::minstd_rand random_;
};

}  // namespace knet::statistics
