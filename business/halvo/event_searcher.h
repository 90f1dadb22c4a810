#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace kbusiness::playback {

// A running recording search that can be cancelled. Made as a shared
// object: reply handlers hold it weakly, so a reply for a searcher that is
// gone is dropped.
class EventSearcher : public std::enable_shared_from_this<EventSearcher> {
public:
    virtual ~EventSearcher() = default;
    // The protocol version of the day search.
    virtual int version() const = 0;
    // Cancels the current day-search page; any thread.
    virtual void cancel() = 0;

protected:
    std::mutex mutex;
    unsigned requestId = 0;  // guarded by mutex: the current day-search page
    uint64_t pageSpan = 99;  // added to "startIdx" to give "endIdx"
};

}  // namespace kbusiness::playback
