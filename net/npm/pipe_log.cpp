#include "net/npm/pipe_log.h"

#include <atomic>
#include <cstdio>
#include <system_error>

#include "net/statistics/data_statistics_interface.h"
#include "util/log/log.h"
#include "util/threads/thread_name.h"
#include "util/time/date_time.h"

namespace knet::npm {

std::string pipeLogTime() {
    const kutil::DateTime t = kutil::getLocalDateTime();
    char text[32];
    std::snprintf(text, sizeof text, "%d%02d%02d%02d%02d%02d%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return text;
}

namespace {
std::atomic<PipeLogRecorder*> routed{nullptr};
}  // namespace

void recordPipeLog(const std::string& category, const std::string& text) {
    PipeLogRecorder* recorder = routed.load(std::memory_order_acquire);
    (recorder ? *recorder : PipeLogRecorder::instance()).record(category, text);
}

void PipeLogRecorder::route(PipeLogRecorder* recorder) { routed.store(recorder, std::memory_order_release); }

PipeLogRecorder& PipeLogRecorder::instance() {
    // The statistics interface is made first, so it outlives the recorder.
    auto& stats = knet::statistics::DataStatisticsInterface::instance();
    static PipeLogRecorder recorder(&stats, nullptr);
    return recorder;
}

PipeLogRecorder::PipeLogRecorder(knet::statistics::DataStatisticsInterface* sink, kutil::IdGenerator* ids)
    : sink_(sink), ids_(ids ? ids : &ownIds_) {}

PipeLogRecorder::~PipeLogRecorder() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void PipeLogRecorder::record(const std::string& category, const std::string& text) {
    Event event;
    event.name = "NPM." + category;
    event.attributes["time"] = pipeLogTime();
    if (!text.empty()) event.attributes["event"] = text;
    event.seq = ids_.load(std::memory_order_acquire)->next();
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.size() >= kMaxQueued) {
            ++dropped_;
        } else {
            if (queue_.empty()) oldestAt_ = std::chrono::steady_clock::now();
            queue_.push_back(std::move(event));
            // The worker sleeps without a deadline on an empty queue, and
            // until the oldest event's period is up on a shorter one than a
            // batch: only these two pushes change what it waits for.
            wake = queue_.size() == 1 || queue_.size() == kBatch;
            ++queuedTotal_;
            if (!worker_.joinable() && !stopping_) {
                try {
                    worker_ = std::thread([this] { run(); });
                } catch (const std::system_error&) {
                    // No worker, no delivery: the event counts as dropped.
                    queue_.pop_back();
                    --queuedTotal_;
                    ++dropped_;
                }
            }
        }
    }
    if (wake) wake_.notify_one();
    kutil::Log::print(kutil::Log::Debug, "npm", "DataStatistics NPM.log: %s\n", text.c_str());
}

void PipeLogRecorder::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t target = queuedTotal_;
    if (deliveredTotal_ < target && target > flushTarget_) {
        flushTarget_ = target;
        wake_.notify_one();
    }
    drained_.wait(lock, [&] { return deliveredTotal_ >= target || !worker_.joinable(); });
}

uint64_t PipeLogRecorder::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

void PipeLogRecorder::run() {
    kutil::threads::setThreadName("NPM stats");
    std::unique_lock<std::mutex> lock(mutex_);
    std::deque<Event> batch;
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Held back until a batch is full, its period is up, someone drains
        // or the recorder goes.
        wake_.wait_until(lock, oldestAt_ + kPeriod, [&] {
            return stopping_ || queue_.size() >= kBatch || flushTarget_ > deliveredTotal_;
        });
        // What is queued still goes out on the way down.
        if (queue_.empty()) return;
        // The whole queue at once, so that writers and the worker meet on
        // the mutex once per batch instead of once per event.
        batch.swap(queue_);
        lock.unlock();
        for (const Event& event : batch) sink_->trackSequencedEvent(event.name, "", &event.attributes, event.seq);
        const uint64_t count = batch.size();
        batch.clear();
        lock.lock();
        deliveredTotal_ += count;
        drained_.notify_all();
    }
}

}  // namespace knet::npm
