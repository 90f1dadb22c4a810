#include "app/playback/halvo_cloud_storage_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <limits>
#include <utility>

namespace {

using Comm = kbusiness::HalvoBusiness::cloudService::HalvoCloudServiceComm;
using Info = kbusiness::HalvoBusiness::cloudService::CloudServiceInfo;
using Callbacks = kbusiness::HalvoBusiness::cloudService::CloudServiceInfoCallbacks;
using DeviceIds = std::shared_ptr<const std::list<std::string>>;

// One listing per device of `ids` from `next` on, each started when the one
// before has ended well; `page` gets every page, `finish` the end once.
void listDevices(std::shared_ptr<Comm> link, DeviceIds ids, std::list<std::string>::const_iterator next,
                 std::string projectId, std::string regionId, std::function<void(const std::list<Info>&)> page,
                 std::function<void(int)> finish) {
    const std::string devId = next == ids->end() ? std::string() : *next;
    const auto after = next == ids->end() ? next : std::next(next);
    Callbacks callbacks;
    callbacks.onPage = page;
    callbacks.onFinished = [link, ids, after, projectId, regionId, page, finish](int errorCode) {
        if (errorCode != 0 || after == ids->end()) {
            finish(errorCode);
            return;
        }
        listDevices(link, ids, after, projectId, regionId, page, finish);
    };
    link->getMonitorDeviceInfo(projectId, regionId, devId, std::move(callbacks));
}

// The numeric value of a decimal timestamp text; none for any other text.
std::optional<int64_t> parseTimestamp(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
    return static_cast<int64_t>(v);
}

}  // namespace

bool cloudEventPassesFilter(const CloudEventTypeFilter& filter, int mask) {
    const struct {
        bool chosen;
        int type;
    } types[] = {{filter.type1, 1}, {filter.type2, 2}, {filter.type21, 21}, {filter.type31, 31}};
    const uint32_t bits = static_cast<uint32_t>(mask);
    bool anyChosen = false;
    for (const auto& t : types) {
        if (!t.chosen) continue;
        anyChosen = true;
        const uint32_t bit = 1u << t.type;
        if (filter.exclude ? bits == bit : (bits & bit) != 0) return !filter.exclude;
    }
    return !anyChosen || filter.exclude;
}

bool cloudEventHasHumanDetection(int mask) { return (static_cast<uint32_t>(mask) & (1u << 21)) != 0; }

HalvoCloudStorageManager::HalvoCloudStorageManager() : HalvoCloudStorageManager(nullptr) {}

HalvoCloudStorageManager::HalvoCloudStorageManager(std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : relay_(std::make_shared<Relay>()), gateway_(std::move(gateway)) {
    relay_->owner = this;
    static const int registered = qRegisterMetaType<std::list<CloudServiceInfo>>("std::list<CloudServiceInfo>") +
                                  qRegisterMetaType<std::string>("std::string");
    (void)registered;
    // Emitted on the gateway's thread, so stored on this object's.
    connect(this, &HalvoCloudStorageManager::signalOnGetServiceInfos, this,
            &HalvoCloudStorageManager::slotOnGetServiceInfos);
}

HalvoCloudStorageManager::~HalvoCloudStorageManager() {
    // A reply being emitted is waited for; later ones find no owner.
    std::lock_guard<std::mutex> lock(relay_->mutex);
    relay_->owner = nullptr;
}

void HalvoCloudStorageManager::getServiceInfos(const std::string& projectId, const std::string& regionId,
                                               const std::list<std::string>& deviceIds) {
    if (!serviceLink_) serviceLink_ = gateway_ ? std::make_shared<CloudServiceComm>(gateway_) : std::make_shared<CloudServiceComm>();
    uint64_t listing = 0;
    {
        std::lock_guard<std::mutex> lock(serviceMutex_);
        serviceInfos_.clear();
        listing = ++listing_;
    }
    // The replies of a listing that a newer one replaced belong to no one:
    // they would otherwise be stored among the newer listing's records and
    // its end taken for the newer one's.
    std::shared_ptr<Relay> relay = relay_;
    auto page = [relay, listing](const std::list<Info>& infos) {
        std::lock_guard<std::mutex> lock(relay->mutex);
        HalvoCloudStorageManager* owner = relay->owner;
        if (!owner) return;
        {
            std::lock_guard<std::mutex> serviceLock(owner->serviceMutex_);
            if (owner->listing_ != listing) return;
            owner->queuedPages_.push_back(listing);
        }
        Q_EMIT owner->signalOnGetServiceInfos(infos);
    };
    auto finish = [relay, listing](int errorCode) {
        std::lock_guard<std::mutex> lock(relay->mutex);
        HalvoCloudStorageManager* owner = relay->owner;
        if (!owner) return;
        {
            std::lock_guard<std::mutex> serviceLock(owner->serviceMutex_);
            if (owner->listing_ != listing) return;
        }
        Q_EMIT owner->signalGetServiceInfosFinish(errorCode);
    };
    auto ids = std::make_shared<const std::list<std::string>>(deviceIds);
    listDevices(serviceLink_, ids, ids->begin(), projectId, regionId, std::move(page), std::move(finish));
}

std::optional<HalvoCloudStorageManager::CloudServiceInfo> HalvoCloudStorageManager::serviceInfo(
    const std::string& deviceId) const {
    std::lock_guard<std::mutex> lock(serviceMutex_);
    const auto it = serviceInfos_.find(deviceId);
    if (it == serviceInfos_.end()) return std::nullopt;
    return it->second;
}

void HalvoCloudStorageManager::slotOnGetServiceInfos(std::list<CloudServiceInfo> infos) {
    std::lock_guard<std::mutex> lock(serviceMutex_);
    if (sender() == this && !queuedPages_.empty()) {
        const uint64_t listing = queuedPages_.front();
        queuedPages_.pop_front();
        // Emitted before a newer listing began, delivered after it.
        if (listing != listing_) return;
    }
    for (CloudServiceInfo& info : infos) {
        std::string id = info.devId;
        serviceInfos_[std::move(id)] = std::move(info);
    }
}

std::shared_ptr<HalvoCloudStorageManager::Searcher> HalvoCloudStorageManager::makeSearcher() const {
    return gateway_ ? std::make_shared<Searcher>(gateway_) : std::make_shared<Searcher>();
}

void HalvoCloudStorageManager::notePending(const std::shared_ptr<Ticket>& ticket, int id,
                                           std::shared_ptr<Searcher> searcher) {
    std::lock_guard<std::mutex> lock(serviceMutex_);
    ticket->id = id;
    ticket->started = true;
    // An end that came back before the start returned has nothing to forget.
    if (!ticket->ended) pending_[id] = std::move(searcher);
}

void HalvoCloudStorageManager::endPending(Ticket& ticket) {
    ticket.ended = true;
    if (ticket.started) pending_.erase(ticket.id);
}

int HalvoCloudStorageManager::searchEvents(const DeviceKey& key, int64_t startMs, int64_t endMs) {
    return startSearch(SearchKind::kList, key, startMs, endMs);
}

int HalvoCloudStorageManager::reqGetEventListOneDay(const DeviceKey& key, int64_t startMs, int64_t endMs) {
    return startSearch(SearchKind::kOneDay, key, startMs, endMs);
}

int HalvoCloudStorageManager::startSearch(SearchKind kind, const DeviceKey& key, int64_t startMs, int64_t endMs) {
    {
        std::lock_guard<std::mutex> lock(serviceMutex_);
        if (kind == SearchKind::kOneDay) {
            events_.clear();
        } else {
            events_.erase(key);
        }
    }
    auto searcher = makeSearcher();
    auto ticket = std::make_shared<Ticket>();
    std::shared_ptr<Relay> relay = relay_;
    kbusiness::cloudStorage::EventSearchCallbacks callbacks;
    callbacks.onEvents = [relay](const std::list<CSEvent>& events, const std::string& devId, int channelId) {
        std::lock_guard<std::mutex> lock(relay->mutex);
        HalvoCloudStorageManager* owner = relay->owner;
        if (!owner) return;
        std::lock_guard<std::mutex> cacheLock(owner->serviceMutex_);
        std::vector<CSEvent>& cached = owner->events_[DeviceKey(devId, channelId)];
        cached.insert(cached.end(), events.begin(), events.end());
    };
    callbacks.onFinished = [relay, ticket, kind, key](int code, unsigned) {
        std::lock_guard<std::mutex> lock(relay->mutex);
        HalvoCloudStorageManager* owner = relay->owner;
        if (!owner) return;
        {
            std::lock_guard<std::mutex> cacheLock(owner->serviceMutex_);
            owner->endPending(*ticket);
        }
        if (kind == SearchKind::kOneDay) {
            Q_EMIT owner->signalReqGetEventListOneDayFinish(code, key.first, key.second);
        } else {
            Q_EMIT owner->signalSearchEventsFinish(code);
        }
    };
    const int id = static_cast<int>(searcher->searchEvents(key.first, key.second, startMs, endMs, std::move(callbacks)));
    notePending(ticket, id, std::move(searcher));
    return id;
}

int HalvoCloudStorageManager::deleteEvents(const DeviceKey& key, const std::vector<std::string>& timestamps) {
    auto searcher = makeSearcher();
    auto ticket = std::make_shared<Ticket>();
    std::shared_ptr<Relay> relay = relay_;
    auto done = [relay, ticket, key, timestamps](int code, const std::vector<std::string>& failed, unsigned) {
        std::lock_guard<std::mutex> lock(relay->mutex);
        HalvoCloudStorageManager* owner = relay->owner;
        if (!owner) return;
        {
            std::lock_guard<std::mutex> cacheLock(owner->serviceMutex_);
            auto it = owner->events_.find(key);
            if (code == 0 && it != owner->events_.end()) {
                std::vector<CSEvent>& cached = it->second;
                for (const std::string& text : timestamps) {
                    if (std::find(failed.begin(), failed.end(), text) != failed.end()) continue;
                    const std::optional<int64_t> start = parseTimestamp(text);
                    if (!start) continue;
                    const auto hit = std::find_if(cached.begin(), cached.end(),
                                                  [&](const CSEvent& e) { return e.timestamp == *start; });
                    if (hit != cached.end()) cached.erase(hit);
                }
            }
            owner->endPending(*ticket);
        }
        Q_EMIT owner->signalDeleteEventsFinish(code);
    };
    const int id = static_cast<int>(searcher->deleteEvents(key.first, key.second, timestamps, std::move(done)));
    notePending(ticket, id, std::move(searcher));
    return id;
}

int HalvoCloudStorageManager::getEventCalendar(const DeviceKey& key, const std::string& startDate,
                                               const std::string& endDate) {
    auto searcher = makeSearcher();
    auto ticket = std::make_shared<Ticket>();
    std::shared_ptr<Relay> relay = relay_;
    auto done = [relay, ticket, key](int code, const std::vector<std::string>& dates, unsigned) {
        std::lock_guard<std::mutex> lock(relay->mutex);
        HalvoCloudStorageManager* owner = relay->owner;
        if (!owner) return;
        {
            std::lock_guard<std::mutex> cacheLock(owner->serviceMutex_);
            owner->calendar_[key] = code == 0 ? dates : std::vector<std::string>();
            owner->endPending(*ticket);
        }
        Q_EMIT owner->signalGetDatesCalendarFinish(code);
    };
    const int id =
        static_cast<int>(searcher->getEventCalendar(key.first, key.second, startDate, endDate, std::move(done)));
    notePending(ticket, id, std::move(searcher));
    return id;
}

bool HalvoCloudStorageManager::hasRecordOnDate(const DeviceKey& key, const std::string& date) const {
    std::lock_guard<std::mutex> lock(serviceMutex_);
    const auto it = calendar_.find(key);
    return it != calendar_.end() && std::find(it->second.begin(), it->second.end(), date) != it->second.end();
}

void HalvoCloudStorageManager::cancelRequest(int requestId) {
    std::shared_ptr<Searcher> searcher;
    {
        std::lock_guard<std::mutex> lock(serviceMutex_);
        const auto it = pending_.find(requestId);
        if (it == pending_.end()) return;
        searcher = std::move(it->second);
        pending_.erase(it);
    }
    // The gateway delivers no end for a cancelled request.
    searcher->cancel();
}

void HalvoCloudStorageManager::getDecryptKey(const std::string& keyId,
                                             kbusiness::cloudStorage::CryptKeyCallback callback) {
    makeSearcher()->getDecryptKey(keyId, std::move(callback));
}

void HalvoCloudStorageManager::requestEventIndexes(const DeviceKey& key, int64_t eventStartMs, int start,
                                                   int startTimestamp, int limit,
                                                   kbusiness::cloudStorage::IndexReplyCallback callback) {
    makeSearcher()->getEventIndexes(key.first, key.second, eventStartMs, start, startTimestamp, limit,
                                    std::move(callback));
}

void HalvoCloudStorageManager::copyEvents(const DeviceKey& key, std::vector<CSEvent>& out) const {
    std::lock_guard<std::mutex> lock(serviceMutex_);
    const auto it = events_.find(key);
    if (it == events_.end()) {
        out.clear();
        return;
    }
    out = it->second;
}

void HalvoCloudStorageManager::collectEvents(const DeviceKey& key, std::vector<CSEvent>& out, int64_t a, int64_t b,
                                             bool overlap) const {
    std::lock_guard<std::mutex> lock(serviceMutex_);
    const auto it = events_.find(key);
    if (it == events_.end()) return;
    for (const CSEvent& e : it->second) {
        const int64_t end = e.timestamp + e.duration;
        const bool starts = a <= e.timestamp && e.timestamp <= b;
        const bool selected = overlap ? starts || (a <= end && end <= b) || (e.timestamp <= a && end >= b) : starts;
        if (selected) out.push_back(e);
    }
}

void HalvoCloudStorageManager::setEventTypeFilter(const CloudEventTypeFilter& filter) {
    std::lock_guard<std::mutex> lock(serviceMutex_);
    typeFilter_ = filter;
}

std::optional<int> HalvoCloudStorageManager::findPassing(
    const DeviceKey& key, CSEvent& out, const std::function<bool(int index, const CSEvent&)>& match) const {
    std::lock_guard<std::mutex> lock(serviceMutex_);
    const auto it = events_.find(key);
    if (it == events_.end()) return std::nullopt;
    const std::vector<CSEvent>& cached = it->second;
    for (size_t i = 0; i < cached.size(); ++i) {
        if (!cloudEventPassesFilter(typeFilter_, static_cast<int>(cached[i].eventType))) continue;
        if (!match(static_cast<int>(i), cached[i])) continue;
        out = cached[i];
        return static_cast<int>(i);
    }
    return std::nullopt;
}

std::optional<int> HalvoCloudStorageManager::findEventAt(const DeviceKey& key, int64_t timeMs, CSEvent& out) const {
    // A time in a gap, or before the first event, plays the next event.
    int64_t previousEnd = std::numeric_limits<int64_t>::min();
    return findPassing(key, out, [&timeMs, &previousEnd](int, const CSEvent& e) {
        const int64_t end = e.timestamp + e.duration;
        if (timeMs < e.timestamp && timeMs >= previousEnd) timeMs = e.timestamp;
        previousEnd = end;
        return e.timestamp <= timeMs && timeMs < end;
    });
}

std::optional<int> HalvoCloudStorageManager::findNextEvent(const DeviceKey& key, int index, CSEvent& event) const {
    if (index < 0) return findPassing(key, event, [](int, const CSEvent&) { return true; });
    bool indexHolds = false;
    {
        std::lock_guard<std::mutex> lock(serviceMutex_);
        const auto it = events_.find(key);
        if (it == events_.end()) return std::nullopt;
        indexHolds = static_cast<size_t>(index) < it->second.size() && it->second[index].timestamp == event.timestamp;
    }
    const int64_t after = event.timestamp;
    if (indexHolds) return findPassing(key, event, [index](int i, const CSEvent&) { return i > index; });
    return findPassing(key, event, [after](int, const CSEvent& e) { return e.timestamp > after; });
}

std::optional<int> HalvoCloudStorageManager::findEventByStart(const DeviceKey& key, int64_t startMs,
                                                              CSEvent& out) const {
    return findPassing(key, out, [startMs](int, const CSEvent& e) { return e.timestamp == startMs; });
}
