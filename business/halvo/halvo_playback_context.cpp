#include "business/halvo/halvo_playback_context.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <atomic>
#include <ctime>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "business/device/json/text_rules.h"
#include "business/halvo/parse_cloud_error_code.h"
#include "business/halvo/video_record_readers.h"
#include "util/log/log.h"
#include "util/time/date_time.h"

namespace kbusiness::HalvoBusiness::playback {

namespace djson = kbusiness::device::json;

// One started day search: one searcher per server day that overlaps the
// local day. Registered under the id of its first page; cancelling it
// cancels every server day's current page.
class HalvoPlaybackContext::DaySearch : public kbusiness::playback::EventSearcher {
public:
    int version() const override { return searchVersion; }
    void cancel() override {
        cancelled = true;
        for (const auto& day : days) day->cancel();
    }

    int searchVersion = 4;
    std::vector<HalvoPlaybackID> sources;
    int64_t dayStart = 0;
    int64_t dayEnd = 0;
    bool singleType = false;
    VideoSearchCallback callback;
    std::vector<std::shared_ptr<HalvoEventSearcher>> days;
    std::atomic<bool> cancelled{false};

    // Guarded by the context's resultsMutex.
    unsigned id = 0;
    uint64_t serial = 0;
    bool ended = false;
    std::vector<bool> dayDone;
    // Found recordings by the source they are stored under; they go into
    // the results only when every server day has completed.
    std::unordered_map<HalvoPlaybackID, std::vector<RecordSegment>> found;
    std::unordered_map<HalvoPlaybackID, int> errors;
};

// A year search, so that a reply that comes before its start has
// registered it is not left registered. `ended` is guarded by daysMutex.
class YearSearch : public kbusiness::playback::EventSearcher {
public:
    int version() const override { return searcher->version(); }
    void cancel() override { searcher->cancel(); }

    std::shared_ptr<HalvoEventSearcher> searcher;
    bool ended = false;
};

namespace {

const djson::Json* member(const djson::Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool readInteger(const djson::Json* value, int64_t& out) {
    if (!value || value->is_boolean()) return false;
    uint64_t bits = 0;
    if (!djson::isOk(djson::readIntegerBits(*value, false, bits))) return false;
    out = static_cast<int64_t>(bits);
    return true;
}

// A checked page of a day search: the parsed reply, its "result" object
// and the "videos" list in it (both point into `document`).
struct VideoPage {
    djson::Json document;
    const djson::Json* result = nullptr;
    const djson::Json* videos = nullptr;
};

// 0, the check's code, or kReplyUnreadable when the reply holds no "videos"
// list (a "result" that is no object holds none).
int readVideoPage(int error, const std::shared_ptr<std::string>& body, VideoPage& page) {
    const int code = parseCloudErrorCode(HalvoPlaybackContext::kLogTag, error, body, page.document);
    if (code != 0) return code;
    page.result = member(page.document, "result");
    page.videos = page.result ? member(*page.result, "videos") : nullptr;
    return page.videos && page.videos->is_array() ? 0 : HalvoPlaybackContext::kReplyUnreadable;
}

int bitLength(uint32_t v) {
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// The one type of a recording whose "videoType" is a bit list.
int singleTypeOf(const std::vector<std::string>& list) {
    const size_t n = list.size();
    if (n < 2) return 0;
    const auto bits = static_cast<uint32_t>(djson::leadingInt(list[n - 2]));
    return static_cast<int>((n - 2) * 32) + bitLength(bits);
}

bool touches(int64_t start, int64_t end, int64_t dayStart, int64_t dayEnd) {
    return start <= end && end >= dayStart && start <= dayEnd;
}

bool selects(const RecordTypeFilter& f, const RecordSegment& r) {
    // A recording without types reads as type 0: an ordinary recording.
    const int t = r.types.empty() ? 0 : r.types.front();
    switch (t) {
        case 1: return f.groups & 0x1;
        case 26: return f.groups & 0x4;
        case 66: return f.groups & 0x40;
        case 11: return (f.groups & 0x10) && (f.subTypes & 0x1);
        case 27: return (f.groups & 0x10) && (f.subTypes & 0x2);
        case 56: return (f.groups & 0x10) && (f.subTypes & 0x4);
        case 5: return (f.groups & 0x20) && (f.subTypes & 0x8);
        case 6: return (f.groups & 0x20) && (f.subTypes & 0x10);
        case 7: return (f.groups & 0x20) && (f.subTypes & 0x20);
        case 4: return (f.groups & 0x20) && (f.subTypes & 0x40);
        default: return f.groups & 0x2;
    }
}

bool matchesUnion(const std::vector<int>& all, const std::vector<int>& types) {
    if (types.size() != all.size()) return false;
    for (size_t k = 0; k < types.size(); ++k) {
        if (types[k] == all[k]) continue;
        if (types[k] <= 0 || all[k] <= 0) return false;
        if (types[k] & all[k]) return true;
    }
    return true;
}

// The first second of the local date `date` names (its time is ignored).
// 00:00 read as standard time and as summer time: of the two instants that
// fall on the date, the earlier is its start. That is the first 00:00 where
// clocks go back over midnight, and 01:00 where they skip midnight.
int64_t localMidnight(const tm& date) {
    tm midnight = date;
    midnight.tm_hour = 0;
    midnight.tm_min = 0;
    midnight.tm_sec = 0;
    std::optional<int64_t> first;
    for (int dst : {0, 1}) {
        tm probe = midnight;
        probe.tm_isdst = dst;
        const time_t t = mktime(&probe);
        tm back{};
        if (t == static_cast<time_t>(-1) || !localtime_r(&t, &back)) continue;
        if (back.tm_year != date.tm_year || back.tm_mon != date.tm_mon || back.tm_mday != date.tm_mday) continue;
        if (!first || t < *first) first = static_cast<int64_t>(t);
    }
    if (first) return *first;
    midnight.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&midnight));
}

}  // namespace

std::shared_ptr<HalvoPlaybackContext> HalvoPlaybackContext::create(
    std::shared_ptr<knet::gateway::ServiceGateway> gateway) {
    return std::make_shared<HalvoPlaybackContext>(std::move(gateway));
}

HalvoPlaybackContext::HalvoPlaybackContext(std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : gateway_(std::move(gateway)) {}

HalvoPlaybackContext::~HalvoPlaybackContext() = default;

std::pair<int64_t, int64_t> HalvoPlaybackContext::localDayBounds(int64_t day) {
    const time_t t = static_cast<time_t>(day);
    tm local{};
    if (!localtime_r(&t, &local)) return {day, day};
    // Noon of the next day exists everywhere; mktime carries the date over
    // the month's and the year's end.
    tm next = local;
    next.tm_mday += 1;
    next.tm_hour = 12;
    next.tm_min = 0;
    next.tm_sec = 0;
    next.tm_isdst = -1;
    const time_t noon = mktime(&next);
    tm nextDate{};
    if (noon == static_cast<time_t>(-1) || !localtime_r(&noon, &nextDate)) return {day, day};
    // The day ends just before the next one starts: a day whose clocks go
    // back before midnight has 25 hours, and its repeated hour belongs to it.
    return {localMidnight(local), localMidnight(nextDate) - 1};
}

std::vector<std::pair<std::string, int64_t>> HalvoPlaybackContext::serverDays(int64_t day, int offsetHours) {
    const auto [first, last] = localDayBounds(day);
    std::string a = kutil::time::dateString(first, offsetHours);
    std::string b = kutil::time::dateString(last, offsetHours);
    std::vector<std::pair<std::string, int64_t>> days{{a, first}};
    if (!b.empty() && b != a) days.emplace_back(std::move(b), last);
    return days;
}

unsigned HalvoPlaybackContext::startVideoSearch(const std::vector<HalvoPlaybackID>& sources, int kind, int64_t day,
                                                bool singleType, VideoSearchCallback callback) {
    if (sources.empty()) return 0;
    auto search = std::make_shared<DaySearch>();
    search->searchVersion = kind == 5 ? 5 : 4;
    search->sources = sources;
    std::tie(search->dayStart, search->dayEnd) = localDayBounds(day);
    search->singleType = singleType;
    search->callback = std::move(callback);
    const auto days = serverDays(day, serverDayOffsetHours_);
    for (size_t i = 0; i < days.size(); ++i) {
        std::shared_ptr<HalvoEventSearcher> searcher;
        if (search->searchVersion == 5) {
            searcher = std::make_shared<HalvoEventSearcherV3>(gateway_);
        } else {
            searcher = std::make_shared<HalvoEventSearcherV2>(gateway_);
        }
        searcher->setServerDayOffset(serverDayOffsetHours_);
        search->days.push_back(std::move(searcher));
    }
    search->dayDone.assign(days.size(), false);
    {
        std::lock_guard<std::mutex> lock(resultsMutex);
        search->serial = ++searchSerial_;
        results[sources.front()].clear();
        resultOwners_[sources.front()] = search->serial;
        if (search->searchVersion == 5) {
            // Version 3 stores under the channel-less form: a repeated
            // search must not double what the last one stored.
            for (const HalvoPlaybackID& s : sources) {
                const HalvoPlaybackID stored{s.videoDevId, s.storageDevId, -1};
                results[stored].clear();
                resultOwners_[stored] = search->serial;
            }
        }
    }
    std::weak_ptr<HalvoPlaybackContext> weakContext = weak_from_this();
    std::weak_ptr<kbusiness::playback::EventSearcher> weakSearch = search;
    unsigned id = 0;
    for (size_t i = 0; i < days.size(); ++i) {
        SearchReplyHandler reader = [weakContext, weakSearch, i](unsigned requestId, int error,
                                                                 std::shared_ptr<std::string> body) {
            auto context = weakContext.lock();
            auto s = std::static_pointer_cast<DaySearch>(weakSearch.lock());
            if (!context || !s) return true;
            return s->searchVersion == 5 ? context->readVersion3(*s, i, requestId, error, body)
                                         : context->readVersion2(*s, i, requestId, error, body);
        };
        const unsigned got = search->days[i]->searchVideo(sources, days[i].second, 0, std::move(reader));
        if (i == 0) id = got;
    }
    std::lock_guard<std::mutex> lock(resultsMutex);
    search->id = id;
    if (!search->ended && !search->cancelled) {
        std::lock_guard<std::mutex> searchLock(searchMutex);
        searchers[id] = search;
    }
    return id;
}

void HalvoPlaybackContext::forget(unsigned id) {
    std::lock_guard<std::mutex> lock(searchMutex);
    searchers.erase(id);
}

void HalvoPlaybackContext::failSearch(DaySearch& search, int code) {
    search.ended = true;
    forget(search.id);
    for (size_t i = 0; i < search.days.size(); ++i) {
        if (!search.dayDone[i]) search.days[i]->cancel();
    }
    if (search.callback) search.callback(code, search.sources.front());
}

void HalvoPlaybackContext::finishDay(DaySearch& search, size_t dayIndex) {
    search.dayDone[dayIndex] = true;
    if (std::find(search.dayDone.begin(), search.dayDone.end(), false) != search.dayDone.end()) return;
    search.ended = true;
    for (auto& [source, segments] : search.found) {
        // The page has asked for another day of this source meanwhile: these
        // recordings are not that day's.
        const auto owner = resultOwners_.find(source);
        if (owner != resultOwners_.end() && owner->second != search.serial) continue;
        if (search.days.size() > 1) {
            // A recording across the server days' midnight comes twice. The
            // order takes every field, so that two recordings of one start
            // still put each one's copies side by side.
            std::stable_sort(segments.begin(), segments.end(), [](const RecordSegment& a, const RecordSegment& b) {
                return std::tie(a.startTime, a.endTime, a.types, a.size) <
                       std::tie(b.startTime, b.endTime, b.types, b.size);
            });
            segments.erase(std::unique(segments.begin(), segments.end()), segments.end());
        }
        auto& stored = results[source];
        stored.insert(stored.end(), std::make_move_iterator(segments.begin()),
                      std::make_move_iterator(segments.end()));
    }
    search.found.clear();
    {
        std::lock_guard<std::mutex> lock(searchMutex);
        searchers.erase(search.id);
    }
    if (!search.callback) return;
    if (search.searchVersion != 5) {
        search.callback(0, search.sources.front());
        return;
    }
    for (const HalvoPlaybackID& source : search.sources) {
        auto it = search.errors.find(source);
        search.callback(it == search.errors.end() ? 0 : it->second, source);
    }
}

bool HalvoPlaybackContext::readVersion2(DaySearch& search, size_t dayIndex, unsigned, int error,
                                        const std::shared_ptr<std::string>& body) {
    std::lock_guard<std::mutex> lock(resultsMutex);
    if (search.ended || search.cancelled) return true;
    VideoPage reply;
    if (const int code = readVideoPage(error, body, reply); code != 0) {
        failSearch(search, code);
        return true;
    }
    const djson::Json* result = reply.result;
    const djson::Json* videos = reply.videos;
    std::vector<RecordSegment> page;
    page.reserve(videos->size());
    for (const djson::Json& item : *videos) {
        VideoRecordItem record;
        if (!readVideoRecordItem(item, record)) {
            failSearch(search, kReplyUnreadable);
            return true;
        }
        RecordSegment segment;
        segment.startTime = djson::leadingInt64(record.startTime);
        segment.endTime = djson::leadingInt64(record.endTime);
        if (!touches(segment.startTime, segment.endTime, search.dayStart, search.dayEnd)) continue;
        if (search.singleType) {
            segment.types.push_back(singleTypeOf(record.videoType));
        } else {
            for (const std::string& t : record.videoType) segment.types.push_back(djson::leadingInt(t));
        }
        segment.size = djson::leadingInt(record.size);
        page.push_back(std::move(segment));
    }
    if (const djson::Json* userId = member(*result, "userId")) {
        std::string text;
        // Another kind of value (null too) leaves the stored text empty. It
        // is stored with each reply, so a later page that fails keeps it.
        if (!djson::isOk(djson::scalarToText(*userId, text))) text.clear();
        std::lock_guard<std::mutex> lock(searchMutex);
        userIds[search.sources.front()] = std::move(text);
    }
    auto& kept = search.found[search.sources.front()];
    kept.insert(kept.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    if (videos->size() < kVersion2PageItems) {
        finishDay(search, dayIndex);
        return true;
    }
    return false;
}

bool HalvoPlaybackContext::readVersion3(DaySearch& search, size_t dayIndex, unsigned, int error,
                                        const std::shared_ptr<std::string>& body) {
    std::lock_guard<std::mutex> lock(resultsMutex);
    if (search.ended || search.cancelled) return true;
    VideoPage reply;
    if (const int code = readVideoPage(error, body, reply); code != 0) {
        failSearch(search, code);
        return true;
    }
    const djson::Json* result = reply.result;
    const djson::Json* videos = reply.videos;
    int64_t total = 0;
    if (!readInteger(member(*result, "total"), total)) {
        failSearch(search, kReplyUnreadable);
        return true;
    }
    std::vector<DeviceVideoRecords> entries(videos->size());
    for (size_t e = 0; e < videos->size(); ++e) {
        const djson::Json* code3 = member((*videos)[e], "errorCode");
        if (!readDeviceVideoRecords((*videos)[e], entries[e]) || !code3 || code3->is_null()) {
            failSearch(search, kReplyUnreadable);
            return true;
        }
    }
    // A negative total would never end the paging.
    if (total < 0) {
        failSearch(search, kReplyUnreadable);
        return true;
    }
    for (const DeviceVideoRecords& entry : entries) {
        const HalvoPlaybackID source{entry.videoDevId, entry.storageDevId, -1};
        int& recorded = search.errors[source];
        if (recorded == 0) recorded = entry.errorCode;
        if (entry.errorCode != 0) continue;
        const size_t n = std::min({entry.startTime.size(), entry.endTime.size(), entry.videoType.size(),
                                   entry.size.size()});
        auto& kept = search.found[source];
        for (size_t i = 0; i < n; ++i) {
            RecordSegment segment;
            segment.startTime = djson::leadingInt64(entry.startTime[i]);
            segment.endTime = djson::leadingInt64(entry.endTime[i]);
            if (!touches(segment.startTime, segment.endTime, search.dayStart, search.dayEnd)) continue;
            segment.types.push_back(djson::leadingInt(entry.videoType[i]));
            segment.size = djson::leadingInt(entry.size[i]);
            kept.push_back(std::move(segment));
        }
    }
    if (total < kVersion3LastTotal) {
        finishDay(search, dayIndex);
        return true;
    }
    return false;
}

unsigned HalvoPlaybackContext::startYearSearch(const std::vector<HalvoPlaybackID>& sources, const std::string& year,
                                               YearSearchCallback callback) {
    auto search = std::make_shared<YearSearch>();
    search->searcher = std::make_shared<HalvoEventSearcherV2>(gateway_);
    std::weak_ptr<HalvoPlaybackContext> weakContext = weak_from_this();
    std::weak_ptr<kbusiness::playback::EventSearcher> weakSearch = search;
    SearchReplyHandler reader = [weakContext, weakSearch, year, callback](unsigned requestId, int error,
                                                                          std::shared_ptr<std::string> body) {
        auto context = weakContext.lock();
        auto s = std::static_pointer_cast<YearSearch>(weakSearch.lock());
        if (!context || !s) return true;
        std::lock_guard<std::mutex> lock(context->daysMutex);
        if (s->ended) return true;
        s->ended = true;
        context->readYear(requestId, error, body, year, callback);
        return true;
    };
    const unsigned id = search->searcher->searchYear(sources, year, std::move(reader));
    std::lock_guard<std::mutex> lock(daysMutex);
    if (!search->ended) {
        std::lock_guard<std::mutex> searchLock(searchMutex);
        searchers[id] = search;
    }
    return id;
}

void HalvoPlaybackContext::readYear(unsigned id, int error, const std::shared_ptr<std::string>& body,
                                    const std::string& year, const YearSearchCallback& callback) {
    // Under daysMutex.
    djson::Json document;
    int code = parseCloudErrorCode(kLogTag, error, body, document);
    std::vector<std::string> marked;
    if (code == 0) {
        const djson::Json* result = member(document, "result");
        if (!result || !result->is_array()) code = kReplyUnreadable;
        for (size_t e = 0; code == 0 && e < result->size(); ++e) {
            const djson::Json& entry = (*result)[e];
            int64_t entryCode = 0;
            if (!entry.is_object() || !readInteger(member(entry, "errorCode"), entryCode)) {
                code = kReplyUnreadable;
                break;
            }
            if (entryCode < 0) continue;
            const djson::Json* dates = member(entry, "dates");
            if (!dates || !dates->is_array()) {
                code = kReplyUnreadable;
                break;
            }
            for (const djson::Json& date : *dates) {
                if (!date.is_string()) {
                    code = kReplyUnreadable;
                    break;
                }
                marked.push_back(year + date.get_ref<const std::string&>().substr(0, 4));
            }
        }
    }
    forget(id);
    if (code != 0) {
        if (callback) callback(code);
        return;
    }
    if (!year.empty()) {
        for (auto it = recordDays.begin(); it != recordDays.end();) {
            it = it->first.compare(0, year.size(), year) == 0 ? recordDays.erase(it) : std::next(it);
        }
    }
    for (std::string& key : marked) recordDays[std::move(key)] = true;
    if (callback) callback(0);
}

std::vector<RecordSegment> HalvoPlaybackContext::getSearchResult(const HalvoPlaybackID& source,
                                                                 const RecordTypeFilter& filter) {
    std::vector<RecordSegment> chosen;
    {
        std::lock_guard<std::mutex> lock(resultsMutex);
        auto it = results.find(source);
        if (it == results.end()) return chosen;
        for (const RecordSegment& r : it->second) {
            if (selects(filter, r)) chosen.push_back(r);
        }
    }
    std::sort(chosen.begin(), chosen.end(),
              [](const RecordSegment& a, const RecordSegment& b) { return a.startTime < b.startTime; });
    return chosen;
}

int64_t HalvoPlaybackContext::getLastRecordEnd(const HalvoPlaybackID& source, int64_t day,
                                               const RecordTypeFilter& filter) {
    int64_t last = 0;
    for (const RecordSegment& r : getSearchResult(source, filter)) last = std::max(last, r.endTime);
    return std::min(last, localDayBounds(day).second);
}

int HalvoPlaybackContext::getSearchUserId(const HalvoPlaybackID& source) {
    std::lock_guard<std::mutex> lock(searchMutex);
    auto it = userIds.find(source);
    return it == userIds.end() ? 0 : djson::leadingInt(it->second);
}

std::pair<int64_t, int64_t> HalvoPlaybackContext::getRecordTimeRange(const HalvoPlaybackID& source, int64_t day) {
    // Plain names: a lambda captures no structured binding in C++17.
    const std::pair<int64_t, int64_t> bounds = localDayBounds(day);
    const int64_t dayStart = bounds.first;
    const int64_t dayEnd = bounds.second;
    std::vector<RecordSegment> records;
    {
        std::lock_guard<std::mutex> lock(resultsMutex);
        auto it = results.find(source);
        if (it != results.end()) records = it->second;
    }
    const bool onDay = std::any_of(records.begin(), records.end(), [&](const RecordSegment& r) {
        return r.startTime >= dayStart && r.startTime <= dayEnd;
    });
    if (!onDay) {
        kutil::Log::print(kutil::Log::Error, "PlaybackEventListMap", "find devID:%s fail and push a new one.\n",
                          source.storageDevId.c_str());
        records.push_back({day, dayEnd, {}, 0});
    }
    std::vector<int> all;
    for (const RecordSegment& r : records) {
        if (r.types.size() > all.size()) all.resize(r.types.size(), 0);
        for (size_t k = 0; k < r.types.size(); ++k) all[k] |= r.types[k];
    }
    int64_t from = records.front().startTime;
    int64_t to = records.front().endTime;
    for (const RecordSegment& r : records) {
        const bool typed = std::any_of(r.types.begin(), r.types.end(), [](int t) { return t > 0; });
        if (!typed || matchesUnion(all, r.types)) {
            from = std::min(from, r.startTime);
            to = std::max(to, r.endTime);
        }
    }
    return {std::max(from, dayStart), std::min(to, dayEnd)};
}

void HalvoPlaybackContext::cancelSearch(unsigned searchId) {
    std::lock_guard<std::mutex> lock(searchMutex);
    auto it = searchers.find(searchId);
    if (it == searchers.end()) return;
    it->second->cancel();
    searchers.erase(it);
}

bool HalvoPlaybackContext::hasRecordOnDay(int64_t day) {
    const auto days = serverDays(day, serverDayOffsetHours_);
    std::lock_guard<std::mutex> lock(daysMutex);
    for (const auto& [key, time] : days) {
        auto it = recordDays.find(key);
        if (it != recordDays.end() && it->second) return true;
    }
    return false;
}

void HalvoPlaybackContext::clearRecordDays() {
    std::lock_guard<std::mutex> lock(daysMutex);
    recordDays.clear();
}

size_t HalvoPlaybackContext::runningSearches() {
    std::lock_guard<std::mutex> lock(searchMutex);
    return searchers.size();
}

}  // namespace kbusiness::HalvoBusiness::playback
