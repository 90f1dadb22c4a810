#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "business/halvo/alarm_log_requests.h"
#include "business/halvo/alert_message.h"
#include "util/threads/semaphore.h"

namespace kbusiness::HalvoBusiness::message {

class MessageDatabase;

enum class SyncState : int32_t {
    Pending = 0,  // to be synchronised in the running or the next pass
    Syncing = 1,  // claimed by the running pass
    Done = 2,     // every page fetched
    Failed = 3,   // a page still failed after its retries
};

// Unscoped, so that a listener may also take the value as a plain int
// result (0), as the message pages' listeners do.
enum MsgType : int32_t {
    // The stored messages of a project (of one device when its id is set) changed.
    StoredChanged = 0,
};

using UpdateListener = std::function<void(MsgType, const std::string& projectId, const std::string& deviceId)>;
using NewMessageListener = std::function<void(const std::vector<AlertMessage>& rows)>;

// Keeps message.db in step with the cloud's alarm log and is its one writer:
// passes page each project's (project mode) or each device's (device mode)
// unread log into the store, pushed messages are stored as they come, and
// read marks are set locally once the cloud has taken them.
//
// A pass runs on its caller's thread and blocks there for each page until
// the reply has come, `stop` is called or the page's deadline passes. Only
// one pass runs at a time (over either list); a second caller gets 0 at once.
// The pages of a pass share one transaction of the store (each page whole
// or not at all), committed when the pass ends or earlier by another write.
//
// Threads: passes on task threads (or the push thread); replies on the
// thread that completes the gateway's request, touching only the reply
// fields and the store; savePushedMessage on the push thread beside a pass;
// the list setters and listener registrations on any thread.
class MessageSyncHelper : public std::enable_shared_from_this<MessageSyncHelper> {
public:
    static constexpr int32_t kPageSize = 100;
    // Retries of a failed page (so four attempts) before the entry fails.
    static constexpr int32_t kPageRetries = 3;
    // How long a pass waits for one page: the request's own 30 s and a
    // margin, so a reply that never comes fails the page like an error.
    static constexpr int64_t kPageWaitMs = 35000;
    // The page bound of an entry whose replies carry no total.
    static constexpr int64_t kMaxPagesWithoutTotal = 100000;

    using DeviceKey = std::pair<std::string, std::string>;  // (projectId, deviceId)

    // Always held by a shared_ptr (make_shared): its reply handlers hold it
    // weakly.
    explicit MessageSyncHelper(std::weak_ptr<MessageDatabase> database, GatewayPtr gateway = businessGateway());
    // The same, made shared.
    static std::shared_ptr<MessageSyncHelper> create(std::weak_ptr<MessageDatabase> database,
                                                     GatewayPtr gateway = businessGateway());
    ~MessageSyncHelper();
    MessageSyncHelper(const MessageSyncHelper&) = delete;
    MessageSyncHelper& operator=(const MessageSyncHelper&) = delete;

    // Known ids keep their states, new ones are Pending, the rest go.
    void setProjectList(const std::vector<std::string>& projectIds);
    void setDeviceMap(const std::map<std::string, std::vector<std::string>>& devices);

    // One pass on the calling thread: 0 when a pass was running already
    // (nothing queried), else 1.
    int syncProjects();
    int syncDevices();
    // No pass queries again; a waiting pass wakes and ends.
    void stop();
    bool isStopped() const { return stopped_.load(); }

    void savePushedMessage(const AlertMessage& row);

    // Each sends its read mark and returns at once; on the cloud's consent
    // the local rows are marked and `done` gets the store's code (0, or the
    // SQLite code of a failed local mark); a refusal gives `done(code)` and
    // changes nothing; without a store `done` is not called.
    void markMessagesRead(const std::string& projectId, const std::vector<int64_t>& logIds,
                          std::function<void(int)> done);
    void markDeviceMessagesRead(const std::string& projectId, const std::string& deviceId,
                                const std::vector<int64_t>& logIds, std::function<void(int)> done);
    void markDevicesRead(const std::string& projectId, const std::vector<std::string>& deviceIds,
                         std::function<void(int)> done);
    void markProjectRead(const std::string& projectId, bool appPath, std::function<void(int)> done);

    // A second registration under a name replaces the first; listeners are
    // called in name order on the thread that stored the rows.
    void addUpdateListener(const std::string& name, UpdateListener listener);
    void removeUpdateListener(const std::string& name);
    void addNewMessageListener(const std::string& name, NewMessageListener listener);
    void removeNewMessageListener(const std::string& name);

    // What the entries stand at (Pending for an unknown key).
    std::map<std::string, SyncState> projectStates() const;
    std::map<DeviceKey, SyncState> deviceStates() const;
    // The baseline a push left for a device, -2 when there is none.
    int64_t pushBaseline(const std::string& projectId, const std::string& deviceId) const;

private:
    struct PageReply {
        int code = 0;
        std::vector<AlertMessage> rows;
        int64_t total = -1;  // the reply's count of matching logs, -1 when absent
    };
    enum class Mode { Projects, Devices };

    int runPass(Mode mode);
    int nextProject();
    int nextDevice();
    int projectPages(const std::string& projectId, int64_t bound);
    // `fromPush`: the bound came from a push baseline, which an unfinished
    // pass puts back.
    int devicePages(const DeviceKey& key, int64_t bound, bool fromPush);
    // Keeps `from` as the device's push baseline, or the lower one kept.
    void keepPushBaseline(const DeviceKey& key, int64_t from);
    // Sends one page and waits for its reply (the time-out code when none
    // comes before the deadline; an empty reply when stopped).
    PageReply queryPage(bool appQuery, const std::string& body, int32_t limit);
    // Stopped, or the network is down.
    bool passMustEnd(const PageReply& reply) const;
    void storeReply(uint64_t sequence, int code, const std::vector<AlertMessage>& rows, int64_t total);
    void setProjectState(const std::string& projectId, SyncState state);
    void setDeviceState(const DeviceKey& key, SyncState state);
    void notifyUpdate(const std::string& projectId, const std::string& deviceId);
    void notifyNewMessages(const std::vector<AlertMessage>& rows);
    // Stores a page, the rows that a mark taken while it was on its way
    // covers set read.
    int storePage(MessageDatabase& db, std::vector<AlertMessage> rows);
    // The read-mark reply: `store` runs on consent when the store still
    // exists and its code goes to `done`; `covers` tells the rows of a page
    // on its way that the mark reads.
    CodeCallback markReply(std::function<bool(const AlertMessage&)> covers,
                           std::function<int(MessageDatabase&)> store, std::function<void(int)> done);

    const std::weak_ptr<MessageDatabase> database_;
    const GatewayPtr gateway_;

    mutable std::mutex stateMutex_;
    // Guarded by stateMutex_.
    std::map<DeviceKey, SyncState> deviceStates_;
    std::map<std::string, SyncState> projectStates_;
    std::map<DeviceKey, int64_t> pushBaselines_;
    // One pass at a time over either list: passes share the page wait.
    bool passRunning_ = false;

    std::mutex listenersMutex_;
    // Guarded by listenersMutex_; walked on a copy, so a listener may register.
    std::map<std::string, UpdateListener> updateListeners_;
    std::map<std::string, NewMessageListener> newMessageListeners_;

    std::atomic<bool> stopped_{false};

    // A mark sent after a page's query may reach the cloud after it read the
    // page, which then lists the marked logs unread. What a mark taken while
    // that page is on its way covers is kept to be applied to it;
    // marksMutex_ is held while either is stored, so one sees the other.
    std::mutex marksMutex_;
    // Guarded by marksMutex_.
    uint64_t marksSent_ = 0;      // the serial of the next mark sent
    uint64_t pageMarkFloor_ = 0;  // the first serial sent after the page's query
    bool pageOnItsWay_ = false;
    std::vector<std::function<bool(const AlertMessage&)>> takenMarks_;

    // The page wait. replySignal_->mutex guards the fields below it.
    const std::shared_ptr<kutil::threads::Semaphore> replySignal_;
    uint64_t querySequence_ = 0;  // the page being waited for; older replies are dropped
    bool replyArrived_ = false;
    PageReply lastReply_;
};

}  // namespace kbusiness::HalvoBusiness::message
