#pragma once

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "business/halvo/halvo_cloud_service_comm.h"
#include "business/halvo/halvo_cloud_storage_searcher.h"
#include "media/transport/cs_event.h"

// Which cloud-storage events the playback lookups consider, by event type
// (1 timed recording, 2, 21 human detection, 31). No type chosen: every
// event. Otherwise an event whose mask has a chosen type's bit, or, with
// `exclude`, every event but those whose mask is exactly one chosen type's bit.
struct CloudEventTypeFilter {
    bool exclude = false;
    bool type1 = false;
    bool type2 = false;
    bool type21 = false;
    bool type31 = false;
};
bool cloudEventPassesFilter(const CloudEventTypeFilter& filter, int mask);
// Whether the event's mask holds human detection (type 21).
bool cloudEventHasHumanDetection(int mask);

// The front of the business cloud's cloud-storage service for one window of
// the user interface: the event lists, record days and deletions of a
// device's channels, kept per (device id, channel id) key, with lookups for
// the cloud-storage player; decrypt keys and clip indexes passed through;
// and the storage-service records of a project's, a region's or some
// devices' devices, kept per device id. Every search asks the cloud again.
//
// Threads: operations on the GUI thread. Replies arrive on the service
// gateway's thread and are re-emitted there as signals, which reach GUI
// receivers queued, in the order they were emitted: the manager's own slot
// stores a page's records before the listing's end is handled. A new listing
// replaces one still under way: the older one's pages and end are no longer
// emitted, and its pages already on their way are not stored. serviceMutex_
// (taken after the relay's mutex) guards serviceInfos_, listing_,
// queuedPages_, the event and calendar caches and the pending requests, and
// is never held while a searcher is started or cancelled or a signal is
// emitted; serviceLink_ and gateway_ are used on the GUI thread only.
// Reply handlers never own the manager: they reach it through a relay that
// the destructor empties under the relay's mutex, so the manager is
// destroyed where its owner lets it go, never on the gateway's thread, and
// no reply touches it afterwards.
class HalvoCloudStorageManager : public QObject, public std::enable_shared_from_this<HalvoCloudStorageManager> {
    Q_OBJECT
public:
    using CloudServiceInfo = kbusiness::HalvoBusiness::cloudService::CloudServiceInfo;
    using CloudServiceComm = kbusiness::HalvoBusiness::cloudService::HalvoCloudServiceComm;

    // Requests go to the business gateway, or to `gateway` when one is given.
    HalvoCloudStorageManager();
    explicit HalvoCloudStorageManager(std::shared_ptr<knet::gateway::ServiceGateway> gateway);
    ~HalvoCloudStorageManager() override;

    // A device's channel; channel -1 is the device as a whole.
    using DeviceKey = std::pair<std::string, int>;
    using CSEvent = kmedia::transport::CSEvent;

    // Searches the key's events of [startMs, endMs], forgetting the key's
    // cached events first (other keys keep theirs); each page is appended
    // to the key's cache as it comes. The end, once: signalSearchEventsFinish
    // with 0 or the failure's code, the pages that came staying cached.
    // Returns the request id that cancelRequest takes.
    int searchEvents(const DeviceKey& key, int64_t startMs, int64_t endMs);
    // The same search after forgetting every key's events; its end is
    // signalReqGetEventListOneDayFinish with the searched key.
    int reqGetEventListOneDay(const DeviceKey& key, int64_t startMs, int64_t endMs);
    // Deletes the key's events that start at `timestamps` (decimal ms). When
    // the cloud answers 0, each deleted one (not in the reply's failed list)
    // leaves the cache; a failure leaves the cache as it was. Then
    // signalDeleteEventsFinish.
    int deleteEvents(const DeviceKey& key, const std::vector<std::string>& timestamps);
    // The days with records between the dates (as the caller formats them):
    // they replace the key's days, which a failure leaves empty. Then
    // signalGetDatesCalendarFinish.
    int getEventCalendar(const DeviceKey& key, const std::string& startDate, const std::string& endDate);
    // Whether the key's last calendar reply listed `date`.
    bool hasRecordOnDate(const DeviceKey& key, const std::string& date) const;
    // A pending request is cancelled and forgotten at once: its end is not
    // told. Other ids are ignored.
    void cancelRequest(int requestId);
    // Passed through; the callbacks run on the gateway's thread, and nothing
    // of their results is kept.
    void getDecryptKey(const std::string& keyId, kbusiness::cloudStorage::CryptKeyCallback callback);
    void requestEventIndexes(const DeviceKey& key, int64_t eventStartMs, int start, int startTimestamp, int limit,
                             kbusiness::cloudStorage::IndexReplyCallback callback);

    // The key's cached events; empty when it has none.
    void copyEvents(const DeviceKey& key, std::vector<CSEvent>& out) const;
    // Appends the key's cached events, in cache order, that start in [a, b],
    // or with `overlap` also those that end in it or cover it. The type
    // filter is not applied.
    void collectEvents(const DeviceKey& key, std::vector<CSEvent>& out, int64_t a, int64_t b, bool overlap) const;
    // The filter of the three lookups below.
    void setEventTypeFilter(const CloudEventTypeFilter& filter);
    // The lookups consider only the events that pass the type filter; each
    // gives the event's index in the key's cache and copies it to `out`.
    // The event playing at timeMs; a time before an event and after the one
    // before it gives that event.
    std::optional<int> findEventAt(const DeviceKey& key, int64_t timeMs, CSEvent& out) const;
    // The event after `event`, the one at `index` when that still is it,
    // else the first that starts after it; the first event for an index
    // below 0.
    std::optional<int> findNextEvent(const DeviceKey& key, int index, CSEvent& event) const;
    // The first event that starts at startMs.
    std::optional<int> findEventByStart(const DeviceKey& key, int64_t startMs, CSEvent& out) const;

    // Forgets the stored records and asks for those of the project's and the
    // region's devices (an empty filter is left out), or of each device of
    // `deviceIds` in turn when the list is not empty. Every reply page comes
    // as signalOnGetServiceInfos; the end, once, as
    // signalGetServiceInfosFinish: 0, or the first failure's code, which
    // ends the listing. A listing still under way is replaced: nothing more
    // of it is emitted or stored.
    void getServiceInfos(const std::string& projectId, const std::string& regionId,
                         const std::list<std::string>& deviceIds);
    // The device's record from the last listing, if it brought one.
    std::optional<CloudServiceInfo> serviceInfo(const std::string& deviceId) const;

Q_SIGNALS:
    void signalSearchEventsFinish(int errorCode);
    void signalGetServiceInfosFinish(int errorCode);
    void signalGetDatesCalendarFinish(int errorCode);
    void signalDeleteEventsFinish(int errorCode);
    void signalReqGetEventListOneDayFinish(int errorCode, std::string deviceId, int channelId);
    void signalOnGetServiceInfos(std::list<CloudServiceInfo> infos);

public Q_SLOTS:
    // Stores each record under its device id, replacing an older one.
    void slotOnGetServiceInfos(std::list<CloudServiceInfo> infos);

private:
    struct Relay {
        std::mutex mutex;
        HalvoCloudStorageManager* owner = nullptr;  // guarded by mutex
    };

    using Searcher = kbusiness::cloudStorage::HalvoCloudStorageSearcher;
    // What a request's end needs of its start: the id it was started with,
    // known once the start returned, and whether the end came before that.
    struct Ticket {
        int id = 0;
        bool started = false;
        bool ended = false;
    };
    enum class SearchKind { kList, kOneDay };

    int startSearch(SearchKind kind, const DeviceKey& key, int64_t startMs, int64_t endMs);
    std::shared_ptr<Searcher> makeSearcher() const;
    // Files a started request under its id, unless it has already ended.
    void notePending(const std::shared_ptr<Ticket>& ticket, int id, std::shared_ptr<Searcher> searcher);
    // Forgets an ended request; under serviceMutex_.
    void endPending(Ticket& ticket);
    std::optional<int> findPassing(const DeviceKey& key, CSEvent& out,
                                   const std::function<bool(int index, const CSEvent&)>& match) const;

    std::shared_ptr<Relay> relay_;
    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
    std::shared_ptr<CloudServiceComm> serviceLink_;  // made on the first query, then kept
    mutable std::mutex serviceMutex_;
    std::unordered_map<std::string, CloudServiceInfo> serviceInfos_;
    // The number of the latest listing, the only one whose replies count.
    uint64_t listing_ = 0;
    // The listing of each page emitted to the own slot and not yet stored,
    // oldest first (queued calls arrive in the order they were emitted).
    std::deque<uint64_t> queuedPages_;
    // Events per key in arrival order, and each key's days with records.
    std::map<DeviceKey, std::vector<CSEvent>> events_;
    std::map<DeviceKey, std::vector<std::string>> calendar_;
    CloudEventTypeFilter typeFilter_;
    // Requests whose end has not come, by the id each was started with.
    std::unordered_map<int, std::shared_ptr<Searcher>> pending_;
};
