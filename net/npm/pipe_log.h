#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "util/id_generator.h"

namespace knet::statistics {
class DataStatisticsInterface;
}

namespace knet::npm {

// Records one text of a pipe's life ("PipeLog" for events, "PipeLog_SF" for
// set-up failures) as the statistics event "NPM." + category and writes the
// debug line. Any thread may call it; it goes to PipeLogRecorder::instance()
// unless a recorder was routed in.
void recordPipeLog(const std::string& category, const std::string& text);

// The "time" attribute: local time as 17 digits (year, month, day, hour,
// minute, second, milliseconds), no separators.
std::string pipeLogTime();

// Hands pipe-log events to the usage statistics without making the caller
// wait on them: record() builds the event, queues it and returns; one
// worker thread (started with the first record) passes the queue on to the
// statistics interface. A statistics side that is slow or stuck only lets
// the queue fill; past kMaxQueued the newest events are dropped and counted.
//
// The worker hands events on in batches: kBatch of them, or whatever is
// queued kPeriod after the oldest came in, whichever is first; drain() and
// destruction hand on at once. A pipe's set-up records a few events, and
// waking the worker for each cost the recording thread a futex call and a
// meeting with the worker on the mutex every time.
class PipeLogRecorder {
public:
    static constexpr size_t kMaxQueued = 4096;
    static constexpr size_t kBatch = 64;
    static constexpr std::chrono::milliseconds kPeriod{20};

    struct Event {
        std::string name;  // "NPM." + category
        std::map<std::string, std::string> attributes;
        uint32_t seq = 0;
    };

    // The process-wide recorder: events to DataStatisticsInterface::instance(),
    // sequence numbers from the pipe manager's id generator once
    // NetworkPipeManager::instance() exists (from one of its own before).
    static PipeLogRecorder& instance();
    // Sends recordPipeLog to `recorder` instead of instance() until routed
    // back with nullptr; tests keep a run's records to themselves with it.
    // The recorder must outlive the routing.
    static void route(PipeLogRecorder* recorder);

    // Tests make their own with a sink and a generator of their own; both
    // must outlive the recorder. Without a generator it numbers from one
    // of its own.
    PipeLogRecorder(knet::statistics::DataStatisticsInterface* sink, kutil::IdGenerator* ids);
    // Numbers later events from `ids`, which must outlive the recorder.
    void useIds(kutil::IdGenerator* ids) { ids_.store(ids ? ids : &ownIds_, std::memory_order_release); }
    ~PipeLogRecorder();
    PipeLogRecorder(const PipeLogRecorder&) = delete;
    PipeLogRecorder& operator=(const PipeLogRecorder&) = delete;

    void record(const std::string& category, const std::string& text);

    // Waits until every event queued before the call has reached the sink.
    void drain();
    uint64_t dropped() const;

private:
    void run();

    knet::statistics::DataStatisticsInterface* const sink_;
    kutil::IdGenerator ownIds_;
    std::atomic<kutil::IdGenerator*> ids_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    // Guarded by mutex_.
    std::deque<Event> queue_;
    std::chrono::steady_clock::time_point oldestAt_;  // when the oldest of queue_ came in
    uint64_t queuedTotal_ = 0;     // events ever queued
    uint64_t deliveredTotal_ = 0;  // of those, handed to the sink
    uint64_t flushTarget_ = 0;     // drain() wants queuedTotal_ up to here handed on now
    uint64_t dropped_ = 0;
    bool stopping_ = false;
    std::thread worker_;  // "NPM stats"
};

}  // namespace knet::npm
