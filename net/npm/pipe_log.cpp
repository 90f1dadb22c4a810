#include "net/npm/pipe_log.h"

#include <cstdio>

#include "net/npm/network_pipe_manager.h"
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

void recordPipeLog(const std::string& category, const std::string& text) {
    PipeLogRecorder::instance().record(category, text);
}

PipeLogRecorder& PipeLogRecorder::instance() {
    // Both collaborators are made first, so they outlive the recorder.
    auto& stats = knet::statistics::DataStatisticsInterface::instance();
    auto& manager = NetworkPipeManager::instance();
    static PipeLogRecorder recorder(&stats, &manager.idGenerator);
    return recorder;
}

PipeLogRecorder::PipeLogRecorder(knet::statistics::DataStatisticsInterface* sink, kutil::IdGenerator* ids)
    : sink_(sink), ids_(ids) {}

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
    event.seq = ids_->next();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.size() >= kMaxQueued) {
            ++dropped_;
        } else {
            queue_.push_back(std::move(event));
            ++queuedTotal_;
            if (!worker_.joinable() && !stopping_) worker_ = std::thread([this] { run(); });
        }
    }
    wake_.notify_one();
    kutil::Log::print(kutil::Log::Debug, "npm", "DataStatistics NPM.log: %s\n", text.c_str());
}

void PipeLogRecorder::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t target = queuedTotal_;
    drained_.wait(lock, [&] { return deliveredTotal_ >= target || !worker_.joinable(); });
}

uint64_t PipeLogRecorder::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

void PipeLogRecorder::run() {
    kutil::threads::setThreadName("NPM stats");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // What is queued still goes out on the way down.
        if (queue_.empty()) return;
        Event event = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        sink_->trackSequencedEvent(event.name, "", &event.attributes, event.seq);
        lock.lock();
        ++deliveredTotal_;
        drained_.notify_all();
    }
}

}  // namespace knet::npm
