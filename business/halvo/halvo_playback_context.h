#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "business/halvo/halvo_event_searcher.h"
#include "business/halvo/halvo_playback_id.h"
#include "business/halvo/playback_service.h"
#include "business/halvo/record_segment.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness::playback {

// The record-type choice of a page: two bit masks; 127 in both selects all.
struct RecordTypeFilter {
    int groups = 127;
    int subTypes = 127;
};

using VideoSearchCallback = std::function<void(int code, const HalvoPlaybackID& source)>;
using YearSearchCallback = std::function<void(int code)>;

// The application's one store of cloud recording searches: the playback,
// alarm-message and export pages start day and year searches here, are told
// through a callback when one has finished, and then read the results.
//
// Days: a page names a local day (its local midnight). The platform counts
// days at a server offset (a setting, UTC+8 unless set), so the local day
// becomes the one or two server days that overlap it; both are searched,
// their recordings merged and kept only where they touch the local day.
//
// Threads: starts, getters, cancelSearch and clearRecordDays on the GUI
// thread; readers on the gateway's worker, one at a time. Callbacks run on
// the worker while the reader holds resultsMutex (day searches) or
// daysMutex (year search): they must not call back into the context, only
// re-post. Lock order: resultsMutex or daysMutex before searchMutex.
// Made with create() (readers hold it weakly).
class HalvoPlaybackContext
    : public kbusiness::playback::PlaybackService<HalvoPlaybackID, unsigned>,
      public std::enable_shared_from_this<HalvoPlaybackContext> {
public:
    // Version-2 reply pages are this long; a shorter one ends the search.
    static constexpr size_t kVersion2PageItems = 100;
    // A version-3 "total" from 0 up to below this ends the search.
    static constexpr int kVersion3LastTotal = 499;
    // A reply of the wrong shape ends its search with this code.
    static constexpr int kReplyUnreadable = -600004;
    static constexpr const char* kLogTag = "HalvoPlaybackContext";

    // `gateway` empty: the business gateway (SMBServiceGateWayContext).
    static std::shared_ptr<HalvoPlaybackContext> create(
        std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);
    explicit HalvoPlaybackContext(std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);
    ~HalvoPlaybackContext() override;

    // The recordings of the local day `day` for `sources` (version 2 reads
    // the first source only); `kind` 5 searches with version 3, anything
    // else with version 2. Returns the search id, 0 when `sources` is empty
    // (nothing is searched, nothing called).
    unsigned startVideoSearch(const std::vector<HalvoPlaybackID>& sources, int kind, int64_t day, bool singleType,
                              VideoSearchCallback callback);
    // The days of `year` (decimal) with recordings.
    unsigned startYearSearch(const std::vector<HalvoPlaybackID>& sources, const std::string& year,
                             YearSearchCallback callback);

    // The stored recordings of `source` the filter selects, by start time.
    std::vector<RecordSegment> getSearchResult(const HalvoPlaybackID& source, const RecordTypeFilter& filter);
    // The latest end among them, not past the local day's end; 0 when none.
    int64_t getLastRecordEnd(const HalvoPlaybackID& source, int64_t day, const RecordTypeFilter& filter);
    // The "userId" the platform reported for `source`, as an int (0: none).
    int getSearchUserId(const HalvoPlaybackID& source);
    // The span the recordings of `source` cover on the local day, clipped
    // to it; the whole rest of the day from `day` when it has none.
    std::pair<int64_t, int64_t> getRecordTimeRange(const HalvoPlaybackID& source, int64_t day) override;
    // Cancels a running search; an unknown id does nothing.
    void cancelSearch(unsigned searchId) override;
    // Whether a server day overlapping the local day `day` has recordings.
    bool hasRecordOnDay(int64_t day);
    void clearRecordDays();

    // The server's day offset in hours (default 8); set before searching.
    void setServerDayOffset(int hours) { serverDayOffsetHours_ = hours; }
    int serverDayOffset() const { return serverDayOffsetHours_; }
    // Searches that are registered (started and not yet ended).
    size_t runningSearches();

    // The local day's first and last second, from any time on it.
    static std::pair<int64_t, int64_t> localDayBounds(int64_t day);
    // The dates "YYYYMMDD" at `offsetHours` that overlap the local day of
    // `day`, with a time on each (one or two).
    static std::vector<std::pair<std::string, int64_t>> serverDays(int64_t day, int offsetHours);

private:
    class DaySearch;
    bool readVersion2(DaySearch& search, size_t dayIndex, unsigned id, int error, const std::shared_ptr<std::string>& body);
    bool readVersion3(DaySearch& search, size_t dayIndex, unsigned id, int error, const std::shared_ptr<std::string>& body);
    void readYear(unsigned id, int error, const std::shared_ptr<std::string>& body, const std::string& year,
                  const YearSearchCallback& callback);
    // Under resultsMutex.
    void failSearch(DaySearch& search, int code);
    void finishDay(DaySearch& search, size_t dayIndex);
    void forget(unsigned id);

    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
    int serverDayOffsetHours_ = HalvoEventSearcher::kDefaultServerDayOffsetHours;
    // Under resultsMutex: the serial of the day search whose recordings each
    // cleared key of `results` now collects; a later search of the key
    // takes it over, and an older one still running then stores nothing.
    std::unordered_map<HalvoPlaybackID, uint64_t> resultOwners_;
    uint64_t searchSerial_ = 0;
};

}  // namespace kbusiness::HalvoBusiness::playback
