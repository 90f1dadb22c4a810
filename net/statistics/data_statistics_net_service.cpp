#include "net/statistics/data_statistics_net_service.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "net/aio/http_client.h"
#include "net/aio/runner_options.h"
#include "net/gateway/bounded_json.h"
#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/statistics_error.h"
#include "net/statistics/upload_exchange.h"
#include "net/utils/log_redaction.h"
#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace knet::statistics {

namespace {

const char kTag[] = "DSNetService";
constexpr int64_t kWaitForEventMs = 2147483647000LL;

}  // namespace

DataStatisticsNetService::DataStatisticsNetService(DataStatisticsInterface& owner)
    : owner_(owner), clock_(owner.clock()), random_(std::random_device{}()) {}

DataStatisticsNetService::DataStatisticsNetService() : DataStatisticsNetService(DataStatisticsInterface::instance()) {}

DataStatisticsNetService::~DataStatisticsNetService() { stop(); }

void DataStatisticsNetService::stop() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        paused_ = false;
        worker.swap(thread_);
    }
    cond_.notify_all();
    if (worker.joinable()) worker.join();
}

int32_t DataStatisticsNetService::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_.load()) return 0;  // stopped for good
    paused_ = false;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return kNoWorkerThread;
        }
    }
    cond_.notify_all();
    return 0;
}

void DataStatisticsNetService::pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = true;
}

void DataStatisticsNetService::triggerUpload() {
    if (state_.load() != kIdle) return;
    auto cache = owner_.cache();
    if (!cache) return;
    const int32_t count = cache->totalCount();
    const int32_t turns = count <= 0 ? 0 : (count + kBatchSize - 1) / kBatchSize;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        turns_ = turns;
    }
    kutil::Log::print(kutil::Log::Info, kTag, "current num of records is %d, turns %d", count, turns);
    cond_.notify_all();
}

void DataStatisticsNetService::post(std::function<void()> work) {
    postWork(mutex_, cond_, inbox_, std::move(work));
}

void DataStatisticsNetService::run() {
    kutil::threads::setThreadName("DataStatisticsNetService");
    while (running_.load()) {
        runPostedWork(mutex_, inbox_);
        act();
        // Only between an accepted batch and the sending of the next may
        // its removal wait; anything else (a wait, a retry, a pause, a new
        // connection) removes it first.
        const State state = state_.load();
        if (paused_.load() || (state != kFetch && state != kSend)) settleUploaded();
        // What was readied before a pause is fetched again after it.
        if (paused_.load()) dropPrepared();
        std::unique_lock<std::mutex> lock(mutex_);
        if (paused_.load()) {
            // The clock may end a long wait early (after a day): a pause
            // lasts until start or stop, so the worker waits again.
            while (running_.load() && paused_.load()) {
                clock_->waitUntil(lock, cond_, std::numeric_limits<int64_t>::max(),
                                  [this] { return !running_.load() || !paused_.load(); });
            }
        } else if (waitMs_ > 0) {
            const int64_t deadline =
                StatisticsClock::deadlineAfter(clock_->nowMs(), std::min(waitMs_, kLongestSleepMs));
            clock_->waitUntil(lock, cond_, deadline, [this] {
                return !running_.load() || !inbox_.empty() || (state_.load() == kIdle && turns_.load() > 0);
            });
        }
    }
    settleUploaded();
    dropPrepared();
    releaseClient();
    batch_.clear();
}

void DataStatisticsNetService::act() {
    switch (state_.load()) {
        case kFetch:
            actFetch();
            break;
        case kConnect:
            actConnect();
            break;
        case kSend:
            actSend();
            break;
        case kUploaded:
            actUploaded();
            break;
        case kIdle:
            if (turns_.load() <= 0) {
                setWait(std::numeric_limits<int64_t>::max());
            } else {
                state_ = kFetch;
                setWait(0);
            }
            break;
        case kFailed:
            finish(lastError_.load());
            break;
        case kWaiting:
            break;
    }
}

void DataStatisticsNetService::actFetch() {
    settings_ = owner_.uploadSettings();
    auto cache = owner_.cache();
    setWait(0);
    if (!settings_.canSend() || turns_.load() <= 0 || !cache) {
        // The turns go too: idle with turns left would fetch again at once,
        // round and round, while nothing can be sent.
        turns_ = 0;
        state_ = kIdle;
        dropPrepared();
        releaseClient();
        return;
    }
    batchBody_.reset();
    if (!nextBatch_.empty() && nextCache_ == cache) {
        // Readied while the accepted batch was in flight, past its rows.
        batch_.swap(nextBatch_);
        batchBody_ = std::move(nextBody_);
        dropPrepared();
    } else {
        dropPrepared();
        // Rows of the batch still being removed come first in the table:
        // they are fetched past and left out.
        fetchPast(*cache, uploaded_, batch_);
    }
    if (batch_.empty()) {
        turns_ = 0;
        state_ = kIdle;
        releaseClient();
        return;
    }
    // A connection kept from the previous batch of this upload is used again.
    state_ = clientReusable() ? kSend : kConnect;
    --turns_;
    sendFailures_ = 0;
    connectAttempts_ = 0;
}

void DataStatisticsNetService::actConnect() {
    const int32_t rc = setUpClient();
    if (rc == 0) {
        connectAttempts_ = 0;
        state_ = kWaiting;
        setWait(kWaitForEventMs);
        return;
    }
    releaseClient();
    if (connectAttempts_ <= kMaxConnectRetries) {
        kutil::Log::print(kutil::Log::Verbose, kTag, "retry init client after %d milliseconds\n",
                          static_cast<int>(kConnectRetryMs));
        ++connectAttempts_;
        setWait(kConnectRetryMs);
        return;
    }
    // Seven set-ups failed: this batch waits for the next turn.
    connectAttempts_ = 0;
    sendFailures_ = settings_.maxRetryCount;
    lastError_ = rc;
    state_ = kFailed;
    setWait(0);
}

int32_t DataStatisticsNetService::setUpClient() {
    releaseClient();
    clientBroken_ = false;
    auto client = knet::aio::HTTPClient::create(knet::aio::HTTPClient::kTransportSSL, knet::aio::signalRunnerOptions);
    if (!client) return kNoHttpClient;
    const uint64_t generation = ++clientGeneration_;
    std::weak_ptr<DataStatisticsNetService> weak = weak_from_this();
    auto forward = [weak, generation](std::function<void(DataStatisticsNetService&)> work) {
        auto self = weak.lock();
        if (!self) return;
        DataStatisticsNetService* service = self.get();
        self->post([service, generation, work] { service->onClientEvent(generation, [&] { work(*service); }); });
    };
    knet::aio::HTTPClientCallbacks callbacks;
    callbacks.onConnected = [forward] {
        forward([](DataStatisticsNetService& s) {
            s.state_ = kSend;
            s.setWait(0);
        });
    };
    callbacks.onError = [forward](int code) {
        forward([code](DataStatisticsNetService& s) {
            s.clientBroken_ = true;
            // The connection may end right behind a reply that accepted the
            // batch, both events drained together: the batch stays accepted
            // (sending it again would store its records twice), and only the
            // next batch needs a new connection.
            if (s.state_.load() == kUploaded) return;
            s.lastError_ = code;
            s.refusedByService_ = false;
            s.state_ = kFailed;
            s.setWait(0);
        });
    };
    callbacks.onData = [forward](const char* data, int length) {
        // A body past the bound is not copied; it is refused on the worker.
        auto reply = copyReply(data, length, kMaxReplyBytes);
        forward([reply](DataStatisticsNetService& s) {
            const int64_t status = replyStatus(s.client_.get());
            s.setWait(0);
            s.refusedByService_ = false;
            // Without keep-alive the client ends the connection after the
            // reply: a retry then needs a new one.
            if (!s.client_ || s.client_->closeAfterResponse()) s.clientBroken_ = true;
            if (reply->tooLong) {
                kutil::Log::print(kutil::Log::Error, kTag, "reply of more than %d bytes refused\n", kMaxReplyBytes);
                s.lastError_ = kBadReply;
                s.state_ = kFailed;
            } else if (status != 200 && status != 401) {
                s.lastError_ = static_cast<int32_t>(status);
                s.state_ = kFailed;
            } else {
                s.state_ = s.readReply(reply->body) == 0 ? kUploaded : kFailed;
            }
        });
    };
    if (auto e = client->setCallbacks(callbacks, false)) return *e;
    if (auto e = client->setReadTimeout(kRecvTimeoutMs)) {
        kutil::Log::print(kutil::Log::Warning, kTag, "setRecvTimeout error %d\n", *e);
    }
    client_ = client;
    if (auto e = client->setServer(settings_.host, settings_.port)) {
        kutil::Log::print(kutil::Log::Warning, kTag, "init client error %d\n", *e);
        return kSetServerFailed;
    }
    return 0;
}

void DataStatisticsNetService::onClientEvent(uint64_t generation, const std::function<void()>& work) {
    // An event of a client that has since been released changes nothing.
    if (!client_ || generation != clientGeneration_) return;
    work();
}

void DataStatisticsNetService::releaseClient() { releaseHttpClient(client_, clientGeneration_); }

bool DataStatisticsNetService::clientReusable() const {
    // After a redirect to another origin the connection goes there: the next
    // signed request must not follow it.
    return client_ && !clientBroken_ && connectedTo(*client_, settings_.host, settings_.port);
}

DataStatisticsNetService::SignedBody DataStatisticsNetService::signBatch(const std::vector<DataEventRecord>& records) {
    SignedBody out;
    out.id = idGenerator_.next();
    nlohmann::json list = nlohmann::json::array();
    for (const DataEventRecord& record : records) list.push_back(record.toJson());
    out.body = eventUploadBody(owner_, settings_, std::move(list));
    out.authorization = owner_.signRequest(out.id, out.body, kPath);
    return out;
}

bool DataStatisticsNetService::fetchPast(DataStatisticsCacheSql& cache, const std::vector<DataEventRecord>& skip,
                                         std::vector<DataEventRecord>& out) const {
    const int32_t skipped = static_cast<int32_t>(skip.size());
    if (cache.fetchRecords(kBatchSize + skipped, out) > 0 && skipped > 0) {
        std::unordered_set<std::string> skipping;
        for (const DataEventRecord& record : skip) skipping.insert(record.rowKey);
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [&](const DataEventRecord& r) {
                                     return !r.rowKey.empty() && skipping.count(r.rowKey) > 0;
                                 }),
                  out.end());
        if (out.size() > static_cast<size_t>(kBatchSize)) out.resize(kBatchSize);
    }
    return !out.empty();
}

void DataStatisticsNetService::prepareNext() {
    dropPrepared();
    // Memory records carry no row key to be fetched past.
    if (turns_.load() <= 0 || batch_.empty() ||
        !std::all_of(batch_.begin(), batch_.end(), [](const DataEventRecord& r) { return !r.rowKey.empty(); })) {
        return;
    }
    auto cache = owner_.cache();
    if (!cache || !fetchPast(*cache, batch_, nextBatch_)) {
        dropPrepared();
        return;
    }
    nextCache_ = std::move(cache);
    nextBody_ = signBatch(nextBatch_);
}

void DataStatisticsNetService::dropPrepared() {
    nextBatch_.clear();
    nextBody_.reset();
    nextCache_.reset();
}

void DataStatisticsNetService::actSend() {
    // A retry signs again, with a new id.
    const SignedBody request = batchBody_ ? std::move(*batchBody_) : signBatch(batch_);
    batchBody_.reset();
    // The masking walks the whole body: only for a log that shows it.
    if (kutil::Log::level() <= kutil::Log::Verbose) {
        kutil::Log::print(kutil::Log::Verbose, kTag, "Send upload request(id: %u): %s\n", request.id,
                          knet::utils::redactBody(request.body).c_str());
    }
    // Kept for the next batch of the same upload: one TLS handshake serves
    // every batch.
    const kutil::ErrorHolder error =
        postSignedJson(client_.get(), request.authorization, kPath, request.body, true);
    if (error) {
        kutil::Log::print(kutil::Log::Error, kTag, "datastatistic netservice send request error %d", *error);
        lastError_ = kSendFailed;
        clientBroken_ = true;
        state_ = kFailed;
        setWait(0);
        return;
    }
    state_ = kWaiting;
    setWait(kWaitForEventMs);
    // The request is on its way: the previous batch's rows go meanwhile,
    // and the next batch is made ready.
    settleUploaded();
    prepareNext();
}

int32_t DataStatisticsNetService::readReply(const std::string& body) {
    refusedByService_ = false;
    // The body is outside text: it goes as an argument, never as a format.
    if (kutil::Log::level() <= kutil::Log::Verbose) {
        kutil::Log::print(kutil::Log::Verbose, kTag, "Upload response is: %s\n", knet::utils::redactBody(body).c_str());
    }
    const nlohmann::json reply = knet::gateway::parseBoundedJson(body);
    const nlohmann::json* code = findErrorCode(reply);
    if (!code) {
        kutil::Log::print(kutil::Log::Error, kTag, "%s not contain error_code\n", knet::utils::redactBody(body).c_str());
        lastError_ = kBadReply;
        return kBadReply;
    }
    const int64_t value = errorCodeValue(*code);
    lastError_ = clampToInt32(value);
    if (value == 0) return 0;
    refusedByService_ = true;
    logRefusal(kTag, reply, value);
    return kUploadRefused;
}

void DataStatisticsNetService::actUploaded() {
    if (finish(lastError_.load()) != 0) return;
    refusedTurns_ = 0;
    refusedBatchKey_.clear();
    settleUploaded();
    uploaded_.swap(batch_);
    uploadedCache_ = owner_.cache();
    batch_.clear();
    // Memory records carry no row key to be skipped by, and the last batch
    // has no next one to wait for: those go at once.
    const bool stored =
        std::all_of(uploaded_.begin(), uploaded_.end(), [](const DataEventRecord& r) { return !r.rowKey.empty(); });
    if (!stored || turns_.load() <= 0) settleUploaded();
}

void DataStatisticsNetService::settleUploaded() {
    if (uploaded_.empty()) {
        uploadedCache_.reset();
        return;
    }
    if (uploadedCache_) uploadedCache_->removeRecords(uploaded_, true);
    ++uploadedBatches_;
    uploadedRecords_ += static_cast<int64_t>(uploaded_.size());
    uploaded_.clear();
    uploadedCache_.reset();
}

int32_t DataStatisticsNetService::finish(int32_t error) {
    ++sendFailures_;
    setWait(0);
    if (error == 0) {
        state_ = kFetch;
        sendFailures_ = 0;
        if (clientBroken_ || turns_.load() <= 0) releaseClient();
        return 0;
    }
    kutil::Log::print(kutil::Log::Error, kTag, "Upload failed: %d\n", error);
    // The batch after a failed one is fetched again once this one is done.
    dropPrepared();
    if (sendFailures_ < settings_.maxRetryCount) {
        const int delaySeconds = 5 + static_cast<int>(random_() % 26);
        kutil::Log::print(kutil::Log::Verbose, kTag, "retry upload after %d seconds\n", delaySeconds);
        if (!clientReusable()) {
            releaseClient();
            state_ = kConnect;
        } else {
            state_ = kSend;
        }
        setWait(static_cast<int64_t>(delaySeconds) * 1000);
        return 2;
    }
    giveUpBatch(error);
    state_ = kFetch;
    sendFailures_ = 0;
    releaseClient();
    return 0;
}

void DataStatisticsNetService::giveUpBatch(int32_t error) {
    if (!refusedByService_ || batch_.empty()) {
        refusedTurns_ = 0;
        refusedBatchKey_.clear();
        return;
    }
    const DataEventRecord& first = batch_.front();
    const std::string key = (first.rowKey.empty() ? first.key() : first.rowKey) + "/" + std::to_string(batch_.size());
    refusedTurns_ = key == refusedBatchKey_ ? refusedTurns_ + 1 : 1;
    refusedBatchKey_ = key;
    if (refusedTurns_ < kMaxRefusedTurns) return;
    kutil::Log::print(kutil::Log::Error, kTag, "batch of %zu records refused (%d) in %d turns; dropped\n",
                      batch_.size(), error, refusedTurns_);
    if (auto cache = owner_.cache()) cache->removeRecords(batch_, true);
    refusedTurns_ = 0;
    refusedBatchKey_.clear();
    batch_.clear();
}

}  // namespace knet::statistics
