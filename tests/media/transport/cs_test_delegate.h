#pragma once

// A table-driven cloud-storage event delegate for the event reader's tests:
// a list of events with their index entries and keys, answering index pages
// and keys before the request call returns, later on a thread of its own,
// when the test releases them, or never.

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/transport/cs_event.h"

namespace halvo::test {

class CSTestDelegate : public kmedia::transport::CSEventDelegate {
public:
    enum class Answer { kAtOnce, kLater, kNever, kHeld };

    struct Event {
        kmedia::transport::CSEvent event;
        std::vector<kmedia::transport::CSEventIndex> entries;
        std::string key;  // hex; with iv, the answer to its encryptionKey
        std::string iv;
    };
    struct IndexRequest {
        int64_t eventTimestamp;
        int32_t start;
        int32_t startTimestamp;
        int32_t limit;
    };

    explicit CSTestDelegate(std::vector<Event> events, Answer answer = Answer::kAtOnce)
        : events_(std::move(events)), answer_(answer) {}
    ~CSTestDelegate() override {
        // The last owner may be one of the answering threads itself.
        for (auto& t : threads_) {
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();
            } else {
                t.join();
            }
        }
    }

    std::optional<int> FindEvent(int64_t t, int32_t, kmedia::transport::CSEvent& out) override {
        for (size_t i = 0; i < events_.size(); ++i) {
            const auto& e = events_[i].event;
            if (t - e.timestamp < e.duration) {  // the sum may pass the 64-bit range
                out = e;
                return static_cast<int>(i);
            }
        }
        return std::nullopt;
    }
    std::optional<int> NextEvent(int32_t position, int32_t, kmedia::transport::CSEvent& inOut) override {
        const size_t next = position < 0 ? 0 : static_cast<size_t>(position) + 1;
        if (next >= events_.size()) return std::nullopt;
        inOut = events_[next].event;
        return static_cast<int>(next);
    }
    std::optional<int> FindEventByStart(int64_t t, int32_t, kmedia::transport::CSEvent& out) override {
        for (size_t i = 0; i < events_.size(); ++i) {
            if (events_[i].event.timestamp == t) {
                out = events_[i].event;
                return static_cast<int>(i);
            }
        }
        return std::nullopt;
    }
    // Pages by entry number (start >= 0), or by time (start < 0) from the
    // start of the run that holds startTimestamp, as a server answers so
    // that decoding can begin there; nothing for a time past the last
    // entry's second. `next` names the entry after the page.
    std::optional<int> RequestIndex(const kmedia::transport::CSEvent& event, int32_t start, int32_t startTimestamp,
                                    int32_t limit, IndexCallback callback) override {
        const Event* found = nullptr;
        for (const auto& e : events_)
            if (e.event.timestamp == event.timestamp) found = &e;
        std::vector<kmedia::transport::CSEventIndex> page;
        int32_t error = indexError;
        int32_t next = -1;
        if (found && error == 0) {
            size_t first = 0;
            if (start >= 0) {
                first = static_cast<size_t>(start);
                if (wrapPages && first >= found->entries.size()) first = 0;
            } else {
                const auto& all = found->entries;
                first = all.size();
                if (!all.empty() && startTimestamp < all.back().time + 1000) {
                    first = 0;
                    for (size_t i = 0; i < all.size() && all[i].time <= startTimestamp; ++i)
                        if (all[i].frameType == 0) first = i;
                }
            }
            for (size_t i = first; i < found->entries.size() && page.size() < static_cast<size_t>(limit); ++i)
                page.push_back(found->entries[i]);
            next = nextOf ? nextOf(start) : static_cast<int32_t>(first + page.size());
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            indexRequests_.push_back({event.timestamp, start, startTimestamp, limit});
        }
        deliver([callback, error, next, page]() mutable { callback(error, next, page); });
        return ++lastId_;
    }
    std::optional<int> RequestDecryptKey(const std::string& keyId, KeyCallback callback) override {
        kmedia::transport::CSCryptKey key;
        for (const auto& e : events_) {
            if (e.event.encryptionKey == keyId) {
                key.key = e.key;
                key.iv = e.iv;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            keyRequests_.push_back(keyId);
        }
        deliver([callback, key]() mutable { callback(0, key); });
        return ++lastId_;
    }
    void Cancel() override {}
    bool IsIndexRequestDone(int32_t) override { return true; }
    bool IsKeyRequestDone(int32_t) override { return true; }

    // With kHeld: answers the requests held so far, oldest first, on a
    // thread of the delegate's own, and returns once they are answered; the
    // number answered.
    size_t releaseHeld() {
        std::vector<std::function<void()>> answers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            answers.swap(held_);
        }
        std::thread([&answers] {
            for (auto& answer : answers) answer();
        }).join();
        return answers.size();
    }

    std::vector<IndexRequest> indexRequests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return indexRequests_;
    }
    std::vector<std::string> keyRequests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return keyRequests_;
    }

    // The error every index page answers with (0: pages).
    int32_t indexError = 0;
    // When set, the next entry a page asked at `start` names, in place of
    // the entry after the page: a faulty server's cursor.
    std::function<int32_t(int32_t start)> nextOf;
    // A page asked past the last entry starts again at the first.
    bool wrapPages = false;

private:
    void deliver(std::function<void()> answer) {
        switch (answer_) {
        case Answer::kAtOnce:
            answer();
            break;
        case Answer::kLater: {
            std::lock_guard<std::mutex> lock(mutex_);
            threads_.emplace_back(std::move(answer));
            break;
        }
        case Answer::kHeld: {
            std::lock_guard<std::mutex> lock(mutex_);
            held_.push_back(std::move(answer));
            break;
        }
        case Answer::kNever:
            break;
        }
    }

    std::vector<Event> events_;
    Answer answer_;
    std::mutex mutex_;
    std::vector<IndexRequest> indexRequests_;
    std::vector<std::string> keyRequests_;
    std::vector<std::thread> threads_;
    std::vector<std::function<void()>> held_;  // guarded by mutex_
    int lastId_ = 0;
};

}  // namespace halvo::test
