#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "media/transport/cs_event.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::cloudStorage {

using TextListCallback = std::function<void(int code, const std::vector<std::string>& list, unsigned requestId)>;
using CryptKeyCallback = std::function<void(int code, kmedia::transport::CSCryptKey& key)>;
using IndexReplyCallback =
    std::function<void(int code, int nextIndex, std::vector<kmedia::transport::CSEventIndex>& entries)>;

// Copied into every page request of one search.
struct EventSearchCallbacks {
    // One page's events, in reply order (once per page).
    std::function<void(const std::list<kmedia::transport::CSEvent>& events, const std::string& devId,
                       int channelId)>
        onEvents;
    // Once per search: 0 after the last page, else the failure code; the id
    // is the last page's request.
    std::function<void(int code, unsigned requestId)> onFinished;
};

// Codes besides the gateway's transport codes and the platform's own
// "error_code" values (any nonzero one is a failure):
// no reply body, or the searcher gone (or cancelled) before a page reply.
constexpr int kNoReply = -1;
// A reply body that is not JSON.
constexpr int kReplyNotJson = -10100;
// A member of the wrong JSON kind, or a listing past its page bound.
constexpr int kReplyUnreadable = -600004;

// A search stops after this many pages (50 events each: 100,000 events).
constexpr int kMaxEventPages = 2000;

// The platform's cloud-storage calls of one camera: its event list page by
// page, the calendar of days with events, deleting events, decrypt keys and
// the clip index of an event. Always held by a shared pointer; an owner
// makes one per operation.
//
// Threads: the operations may be called on any thread. Every reply handler
// and callback runs on the gateway's completing thread, which also sends
// the follow-up pages of a search; cancel() may run on any thread at any
// time. The search parameters are written before the first request and
// only read afterwards; the current request id is atomic.
class HalvoCloudStorageSearcher : public std::enable_shared_from_this<HalvoCloudStorageSearcher> {
public:
    // On the business gateway (SMBServiceGateWayContext).
    HalvoCloudStorageSearcher();
    explicit HalvoCloudStorageSearcher(std::shared_ptr<knet::gateway::ServiceGateway> gateway);
    virtual ~HalvoCloudStorageSearcher();

    // Events of [startTimestamp, endTimestamp] (ms since 1970); channel
    // below 0: the requests carry no channel. Returns the first page's id.
    unsigned searchEvents(const std::string& devId, int channelId, int64_t startTimestamp, int64_t endTimestamp,
                          EventSearchCallbacks callbacks);
    // One page of the stored search from `from` to `to`.
    unsigned requestEventPage(int64_t from, int64_t to, EventSearchCallbacks callbacks);
    // Dates travel as the caller gives them.
    unsigned getEventCalendar(const std::string& devId, int channelId, const std::string& startDate,
                              const std::string& endDate, TextListCallback callback);
    // The list handed back holds the timestamps that were not deleted.
    unsigned deleteEvents(const std::string& devId, int channelId, const std::vector<std::string>& timestampList,
                          TextListCallback callback);
    // Keeps the searcher alive until the reply; cannot be cancelled.
    void getDecryptKey(const std::string& secretKeyId, CryptKeyCallback callback);
    // One index page of the event that starts at `eventStartMs`; cannot be
    // cancelled.
    void getEventIndexes(const std::string& devId, int channelId, int64_t eventStartMs, int start,
                         int startTimestamp, int limit, IndexReplyCallback callback);
    // Cancels the current request; a search sends no further page, and a
    // reply that still arrives ends it with kNoReply.
    void cancel();

    uint64_t limit() const { return limit_; }
    const std::string& devId() const { return devId_; }
    int channelId() const { return channelId_; }
    int64_t startTimestamp() const { return startTimestamp_; }
    int64_t endTimestamp() const { return endTimestamp_; }
    // Where the next page of the running search begins (-1 before a search).
    int64_t nextTimestamp() const { return nextTimestamp_.load(std::memory_order_acquire); }
    unsigned requestId() const { return static_cast<uint32_t>(current_.load(std::memory_order_acquire)); }

private:
    unsigned sendPage(int64_t from, int64_t to, int page, EventSearchCallbacks callbacks);
    void onPage(unsigned id, int code, const std::shared_ptr<std::string>& body, int64_t from, int page,
                const EventSearchCallbacks& callbacks);
    // The calendar's "dateList" or the delete's "failedTimestampList".
    unsigned sendTextList(const char* path, const std::string& body, bool calendar, TextListCallback callback);
    // Stores the id of request number `sequence`, unless a later request's
    // id is already there (a fast reply may send page n+1 before the call
    // that sent page n has stored its id).
    void noteRequest(uint32_t sequence, uint32_t id);

    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
    uint64_t limit_ = 50;
    std::string devId_;
    int channelId_ = -1;
    int64_t startTimestamp_ = -1;
    int64_t endTimestamp_ = -1;
    std::atomic<int64_t> nextTimestamp_{-1};
    std::atomic<uint32_t> sequence_{0};
    // High half: the request's sequence number; low half: its gateway id.
    std::atomic<uint64_t> current_{0};
    std::atomic<bool> cancelled_{false};
};

// The decrypt-key reply read into `key` (its first int as the caller set
// it): the reply's "error_code" (0 when it has none) with the asked id, the
// type, the key and the iv; kReplyNotJson or kReplyUnreadable with `key`
// as it was. Never throws.
int readCryptKeyReply(const std::string& body, const std::string& secretKeyId, kmedia::transport::CSCryptKey& key);

// The body of an index query for `event` by its index kind (0 and 1 events,
// 2 collection videos, 3 highlights), with the module and method names of
// its path; another kind leaves `module` and `method` as they were.
std::string buildEventIndexRequest(const std::string& devId, int channelId, int start, int startTimestamp, int limit,
                                   const kmedia::transport::CSEvent& event, std::string& module, std::string& method);
// Appends the reply's pieces to `entries` and sets `nextIndex` (-1 when the
// reply has none): the reply's "error_code", or kReplyNotJson or
// kReplyUnreadable with both left as they were. Never throws.
int readEventIndexReply(const std::string& body, int& nextIndex, std::vector<kmedia::transport::CSEventIndex>& entries);

}  // namespace kbusiness::cloudStorage
