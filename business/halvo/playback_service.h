#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "business/halvo/event_searcher.h"
#include "business/halvo/record_segment.h"

namespace kbusiness::playback {

// The tables of the record-search service of the playback pages, by search
// key and search id; the derived context runs the searches and fills them.
// Every table is touched under its mutex: searches start on the GUI thread
// and are answered on the gateway's worker thread.
template <class Key, class SearchId>
class PlaybackService {
public:
    using Segment = HalvoBusiness::playback::RecordSegment;

    PlaybackService() : results(8), recordDays(8), userIds(8), searchers(8) {
        results.max_load_factor(1.0f);
        recordDays.max_load_factor(1.0f);
        userIds.max_load_factor(1.0f);
        searchers.max_load_factor(1.0f);
    }
    virtual ~PlaybackService() = default;
    PlaybackService(const PlaybackService&) = delete;
    PlaybackService& operator=(const PlaybackService&) = delete;

    // The span (seconds since 1970) that the recordings of `key` cover on
    // the day of `day`, clipped to that day.
    virtual std::pair<int64_t, int64_t> getRecordTimeRange(const Key& key, int64_t day) = 0;
    // Cancels a running search by the id its start returned; an unknown id
    // does nothing.
    virtual void cancelSearch(SearchId searchId) = 0;

protected:
    std::unordered_map<Key, std::vector<Segment>> results;  // guarded by resultsMutex
    std::mutex resultsMutex;
    std::mutex daysMutex;
    std::unordered_map<std::string, bool> recordDays;  // guarded by daysMutex: "YYYYMMDD" with recordings
    std::mutex searchMutex;
    std::unordered_map<Key, std::string> userIds;                          // guarded by searchMutex
    std::unordered_map<SearchId, std::shared_ptr<EventSearcher>> searchers;  // guarded by searchMutex
};

}  // namespace kbusiness::playback
