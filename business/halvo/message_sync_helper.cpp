#include "business/halvo/message_sync_helper.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "business/device/json/text_rules.h"
#include "business/halvo/message_database.h"
#include "business/halvo/platform_request.h"
#include "net/aio/aio_error.h"
#include "net/gateway/bounded_json.h"

namespace kbusiness::HalvoBusiness::message {

namespace {

// The "result"."total" of a log page (text or number), -1 when absent.
int64_t totalOf(const std::shared_ptr<std::string>& body) {
    if (!body) return -1;
    const nlohmann::json doc = knet::gateway::parseBoundedJson(*body);
    if (!doc.is_object()) return -1;
    const auto result = doc.find("result");
    if (result == doc.end() || !result->is_object()) return -1;
    const auto total = result->find("total");
    if (total == result->end()) return -1;
    if (total->is_number_integer()) return total->get<int64_t>();
    if (total->is_string()) return kbusiness::device::json::leadingInt64(total->get_ref<const std::string&>());
    return -1;
}

// The most pages an entry may run: those its total needs, and one more.
int64_t pageBound(int64_t total, int64_t pageSize, int64_t fallback) {
    if (total < 0) return fallback;
    return total / pageSize + (total % pageSize != 0 ? 1 : 0) + 1;
}

// At the start of a pass every entry not claimed is to be synchronised.
template <class Map>
void pendUnclaimed(Map& states) {
    for (auto& entry : states) {
        if (entry.second != SyncState::Syncing) entry.second = SyncState::Pending;
    }
}

// An entry a pass leaves unfinished (the network went down, the pass was
// stopped, the store went away) is taken up again by the next pass.
template <class Map>
void releaseClaims(Map& states) {
    for (auto& entry : states) {
        if (entry.second == SyncState::Syncing) entry.second = SyncState::Pending;
    }
}

// The pages of one pass share the store's transaction; it is committed when
// the pass ends however it ends (a store gone by then committed on its way).
class SyncScope {
public:
    explicit SyncScope(const std::weak_ptr<MessageDatabase>& database) : database_(database) {
        if (const auto db = database_.lock()) db->beginSync();
    }
    ~SyncScope() {
        if (const auto db = database_.lock()) db->endSync();
    }
    SyncScope(const SyncScope&) = delete;
    SyncScope& operator=(const SyncScope&) = delete;

private:
    const std::weak_ptr<MessageDatabase> database_;
};

template <class T>
bool holds(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

template <class Map, class Keys>
Map rebuilt(const Map& old, const Keys& keys) {
    Map next;
    for (const auto& key : keys) {
        const auto found = old.find(key);
        next[key] = found == old.end() ? SyncState::Pending : found->second;
    }
    return next;
}

}  // namespace

std::shared_ptr<MessageSyncHelper> MessageSyncHelper::create(std::weak_ptr<MessageDatabase> database,
                                                             GatewayPtr gateway) {
    return std::make_shared<MessageSyncHelper>(std::move(database), std::move(gateway));
}

MessageSyncHelper::MessageSyncHelper(std::weak_ptr<MessageDatabase> database, GatewayPtr gateway)
    : database_(std::move(database)), gateway_(std::move(gateway)), replySignal_(kutil::threads::Semaphore::create()) {}

MessageSyncHelper::~MessageSyncHelper() { stop(); }

void MessageSyncHelper::setProjectList(const std::vector<std::string>& projectIds) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    projectStates_ = rebuilt(projectStates_, projectIds);
}

void MessageSyncHelper::setDeviceMap(const std::map<std::string, std::vector<std::string>>& devices) {
    std::vector<DeviceKey> keys;
    for (const auto& [project, ids] : devices) {
        for (const std::string& id : ids) keys.emplace_back(project, id);
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    deviceStates_ = rebuilt(deviceStates_, keys);
}

int MessageSyncHelper::syncProjects() { return runPass(Mode::Projects); }
int MessageSyncHelper::syncDevices() { return runPass(Mode::Devices); }

void MessageSyncHelper::stop() {
    stopped_ = true;
    replySignal_->notifyAll();
}

int MessageSyncHelper::runPass(Mode mode) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // A running pass takes the entries it has finished up again.
        if (mode == Mode::Projects)
            pendUnclaimed(projectStates_);
        else
            pendUnclaimed(deviceStates_);
        if (passRunning_) return 0;
        passRunning_ = true;
    }
    int result = 0;
    {
        const SyncScope scope(database_);
        while (result == 0) result = mode == Mode::Projects ? nextProject() : nextDevice();
    }
    {
        std::lock_guard<std::mutex> lock(marksMutex_);
        pageOnItsWay_ = false;
        takenMarks_.clear();
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (mode == Mode::Projects) {
        releaseClaims(projectStates_);
    } else {
        releaseClaims(deviceStates_);
    }
    passRunning_ = false;
    return result;
}

int MessageSyncHelper::nextProject() {
    if (stopped_) return 1;
    std::string projectId;
    bool claimed = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        for (auto& [id, state] : projectStates_) {
            if (state == SyncState::Pending) {
                // A record without an id has nothing to ask for; it must not
                // end the pass before the entries after it.
                state = id.empty() ? SyncState::Done : SyncState::Syncing;
                projectId = id;
                claimed = true;
                break;
            }
        }
    }
    if (!claimed) return 1;
    if (projectId.empty()) return 0;
    int64_t bound = -1;
    {
        const auto db = database_.lock();
        if (!db) return 1;
        bound = db->getLatestLogTime(projectId, std::string());
    }
    return projectPages(projectId, bound);
}

int MessageSyncHelper::nextDevice() {
    if (stopped_) return 1;
    DeviceKey key;
    bool claimed = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        for (auto& [k, state] : deviceStates_) {
            if (state == SyncState::Pending) {
                // As for projects: a key without both ids is skipped.
                state = k.first.empty() || k.second.empty() ? SyncState::Done : SyncState::Syncing;
                key = k;
                claimed = true;
                break;
            }
        }
    }
    if (!claimed) return 1;
    if (key.first.empty() || key.second.empty()) return 0;
    int64_t bound = -1;
    {
        const auto db = database_.lock();
        if (!db) return 1;
        bound = db->getLatestLogTime(key.first, key.second);
    }
    bool fromPush = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        const auto baseline = pushBaselines_.find(key);
        if (baseline != pushBaselines_.end()) {
            bound = std::min(bound, baseline->second);
            pushBaselines_.erase(baseline);
            fromPush = true;
        }
    }
    return devicePages(key, bound, fromPush);
}

MessageSyncHelper::PageReply MessageSyncHelper::queryPage(bool appQuery, const std::string& body, int32_t limit) {
    uint64_t sequence = 0;
    {
        std::lock_guard<std::mutex> lock(replySignal_->mutex);
        sequence = ++querySequence_;
        replyArrived_ = false;
        lastReply_ = PageReply();
    }
    std::weak_ptr<MessageSyncHelper> weak = shared_from_this();
    // The total is read beside the rows by the same completion, which the
    // callback then reaches with it.
    auto total = std::make_shared<int64_t>(-1);
    AlarmLogCallback callback = [weak, sequence, total](int code, const std::vector<AlertMessage>& rows) {
        if (auto self = weak.lock()) self->storeReply(sequence, code, rows, *total);
    };
    knet::gateway::CompletionHandler rows =
        appQuery ? appAlarmLogCompletion(std::move(callback), limit) : alarmLogCompletion(std::move(callback), limit);
    knet::gateway::CompletionHandler handler = [rows = std::move(rows), total](
                                                   uint32_t id, knet::gateway::Error error,
                                                   std::shared_ptr<knet::gateway::Response> response,
                                                   std::shared_ptr<std::string> replyBody) {
        *total = totalOf(replyBody);
        rows(id, error, std::move(response), std::move(replyBody));
    };
    {
        // Marks taken for an earlier page were sent before this query.
        std::lock_guard<std::mutex> lock(marksMutex_);
        pageMarkFloor_ = marksSent_;
        pageOnItsWay_ = true;
        takenMarks_.clear();
    }
    sendPlatformRequest(gateway_, appQuery ? kQueryAppAlarmLogPath : kQueryAlarmLogPath, body, std::move(handler));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPageWaitMs);
    std::unique_lock<std::mutex> lock(replySignal_->mutex);
    const bool woke = replySignal_->cond.wait_until(lock, deadline, [&] { return replyArrived_ || stopped_.load(); });
    if (!woke) {
        // No reply in time: the page failed. A late reply is dropped by its
        // sequence number.
        ++querySequence_;
        PageReply timedOut;
        timedOut.code = knet::aio::error::kTimeout;
        return timedOut;
    }
    return replyArrived_ ? std::move(lastReply_) : PageReply();
}

void MessageSyncHelper::storeReply(uint64_t sequence, int code, const std::vector<AlertMessage>& rows, int64_t total) {
    {
        std::lock_guard<std::mutex> lock(replySignal_->mutex);
        if (sequence != querySequence_) return;
        lastReply_.code = code;
        lastReply_.rows = rows;
        lastReply_.total = total;
        replyArrived_ = true;
    }
    replySignal_->notifyAll();
}

bool MessageSyncHelper::passMustEnd(const PageReply& reply) const {
    return stopped_ || reply.code == knet::aio::error::kNetworkDown;
}

int MessageSyncHelper::projectPages(const std::string& projectId, int64_t bound) {
    AlarmLogQuery query;
    query.projectId = projectId;
    query.limit = kPageSize;
    query.readMark = 0;
    query.logTimeGe = bound;
    query.logTimeLe = -1;
    query.logTimeOrder = "asc";
    int64_t pageLimit = kMaxPagesWithoutTotal;
    int64_t previousLastLogId = 0;
    for (int64_t page = 0;; ++page) {
        query.start = page * kPageSize;
        PageReply reply;
        for (int32_t attempt = 0;; ++attempt) {
            reply = queryPage(false, alarmLogQueryBody(query), query.limit);
            if (passMustEnd(reply)) return 1;
            if (reply.code == 0) break;
            if (attempt >= kPageRetries) {
                setProjectState(projectId, SyncState::Failed);
                return 0;
            }
        }
        if (page == 0) pageLimit = pageBound(reply.total, kPageSize, kMaxPagesWithoutTotal);
        // A cloud that ignores the offset hands the previous page again: its
        // rows are stored already, no news, and asking on would never end.
        if (page > 0 && !reply.rows.empty() && reply.rows.back().logId == previousLastLogId) {
            setProjectState(projectId, SyncState::Done);
            return 0;
        }
        std::vector<AlertMessage> fresh;
        {
            const auto db = database_.lock();
            if (!db) return 1;
            fresh = reply.rows;
            if (page == 0) {
                // Rows at the stored bound may be stored already: they are no news.
                auto it = fresh.begin();
                AlertMessage stored;
                while (it != fresh.end() && it->logTime <= bound) {
                    if (db->getMessageByLogId(it->logId, stored))
                        it = fresh.erase(it);
                    else
                        ++it;
                }
            }
            if (storePage(*db, reply.rows) != 0) {
                // Nothing of the page is stored; the next pass asks again.
                setProjectState(projectId, SyncState::Failed);
                return 0;
            }
        }
        if (!fresh.empty()) {
            notifyUpdate(projectId, std::string());
            notifyNewMessages(fresh);
        }
        if (reply.rows.size() < size_t(kPageSize) || page + 1 >= pageLimit) {
            setProjectState(projectId, SyncState::Done);
            return 0;
        }
        previousLastLogId = reply.rows.back().logId;
    }
}

int MessageSyncHelper::devicePages(const DeviceKey& key, int64_t bound, bool fromPush) {
    AppAlarmLogQuery query;
    query.projectId = key.first;
    query.devId = key.second;
    query.start = 0;
    query.limit = kPageSize;
    query.readMark = 0;
    query.logTimeGe = bound;
    query.logTimeLe = -1;
    query.logTimeOrder = "asc";
    query.alarmMessageType = 2;
    query.screenWarningMark = -1;
    // The pushed rows keep the newest stored time above the logs still to
    // fetch, so a pass that ends early must leave a baseline for the next:
    // the time of the last row it stored, below which nothing is missing.
    const auto unfinished = [&](int result) {
        if (fromPush) keepPushBaseline(key, query.logTimeGe);
        return result;
    };
    int64_t pageLimit = kMaxPagesWithoutTotal;
    for (int64_t page = 0;; ++page) {
        PageReply reply;
        for (int32_t attempt = 0;; ++attempt) {
            reply = queryPage(true, appAlarmLogQueryBody(query), query.limit);
            if (passMustEnd(reply)) return unfinished(1);
            if (reply.code == 0) break;
            if (attempt >= kPageRetries) {
                setDeviceState(key, SyncState::Failed);
                return unfinished(0);
            }
        }
        if (page == 0) pageLimit = pageBound(reply.total, kPageSize, kMaxPagesWithoutTotal);
        {
            const auto db = database_.lock();
            if (!db) return unfinished(1);
            if (storePage(*db, reply.rows) != 0) {
                setDeviceState(key, SyncState::Failed);
                return unfinished(0);
            }
        }
        // A page without rows changed nothing a listener shows.
        if (!reply.rows.empty()) notifyUpdate(key.first, key.second);
        if (reply.rows.size() < size_t(kPageSize) || page + 1 >= pageLimit) {
            setDeviceState(key, SyncState::Done);
            return 0;
        }
        // The cursor must move on, or the cloud would hand the same page forever.
        const AlertMessage& last = reply.rows.back();
        if (page > 0 && last.logId == query.start) {
            setDeviceState(key, SyncState::Done);
            return 0;
        }
        query.start = last.logId;
        query.logTimeGe = last.logTime;
    }
}

void MessageSyncHelper::setProjectState(const std::string& projectId, SyncState state) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    const auto found = projectStates_.find(projectId);
    if (found != projectStates_.end()) found->second = state;
}

void MessageSyncHelper::setDeviceState(const DeviceKey& key, SyncState state) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    const auto found = deviceStates_.find(key);
    if (found != deviceStates_.end()) found->second = state;
}

void MessageSyncHelper::keepPushBaseline(const DeviceKey& key, int64_t from) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // A push during the pass may have left one: the lower covers both.
    const auto [kept, added] = pushBaselines_.emplace(key, from);
    if (!added) kept->second = std::min(kept->second, from);
}

void MessageSyncHelper::savePushedMessage(const AlertMessage& row) {
    const auto db = database_.lock();
    if (!db) return;
    const int64_t newest = db->getLatestLogTime(row.projectId, row.deviceId);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        pushBaselines_.emplace(DeviceKey(row.projectId, row.deviceId), newest);
    }
    db->insertMessages({row});
    notifyUpdate(row.projectId, row.deviceId);
}

int MessageSyncHelper::storePage(MessageDatabase& db, std::vector<AlertMessage> rows) {
    std::lock_guard<std::mutex> lock(marksMutex_);
    for (const auto& covers : takenMarks_) {
        for (AlertMessage& row : rows) {
            if (covers(row)) row.readMark = true;
        }
    }
    pageOnItsWay_ = false;
    takenMarks_.clear();
    return db.insertSyncPage(rows);
}

CodeCallback MessageSyncHelper::markReply(std::function<bool(const AlertMessage&)> covers,
                                          std::function<int(MessageDatabase&)> store, std::function<void(int)> done) {
    uint64_t serial = 0;
    {
        std::lock_guard<std::mutex> lock(marksMutex_);
        serial = marksSent_++;
    }
    std::weak_ptr<MessageSyncHelper> weak = shared_from_this();
    return [weak, serial, covers = std::move(covers), store = std::move(store), done = std::move(done)](int code) {
        const auto self = weak.lock();
        if (!self) return;
        if (code != 0) {
            if (done) done(code);
            return;
        }
        const auto db = self->database_.lock();
        if (!db) return;
        int stored = 0;
        {
            std::lock_guard<std::mutex> lock(self->marksMutex_);
            if (self->pageOnItsWay_ && serial >= self->pageMarkFloor_) self->takenMarks_.push_back(covers);
            stored = store(*db);
        }
        // Rows the store failed to mark stay unread here, and the passes ask
        // for unread logs only, so nothing would put them right later: the
        // caller must hear of it.
        if (done) done(stored);
    };
}

void MessageSyncHelper::markMessagesRead(const std::string& projectId, const std::vector<int64_t>& logIds,
                                         std::function<void(int)> done) {
    setLogRead(projectId, logIds,
               markReply([logIds](const AlertMessage& row) { return holds(logIds, row.logId); },
                         [logIds](MessageDatabase& db) { return db.setReadMarkByLogIds(logIds, 1); }, std::move(done)),
               gateway_);
}

void MessageSyncHelper::markDeviceMessagesRead(const std::string& projectId, const std::string& deviceId,
                                               const std::vector<int64_t>& logIds, std::function<void(int)> done) {
    setAppLogRead(projectId, deviceId, logIds,
                  markReply([logIds](const AlertMessage& row) { return holds(logIds, row.logId); },
                            [logIds](MessageDatabase& db) { return db.setReadMarkByLogIds(logIds, 1); },
                            std::move(done)),
                  gateway_);
}

void MessageSyncHelper::markDevicesRead(const std::string& projectId, const std::vector<std::string>& deviceIds,
                                        std::function<void(int)> done) {
    setLogReadForDevice(projectId, deviceIds,
                        markReply(
                            [projectId, deviceIds](const AlertMessage& row) {
                                return row.projectId == projectId &&
                                       (deviceIds.empty() || holds(deviceIds, row.deviceId));
                            },
                            [projectId, deviceIds](MessageDatabase& db) {
                                return db.setReadMarkForDevices(projectId, deviceIds, 1);
                            },
                            std::move(done)),
                        gateway_);
}

void MessageSyncHelper::markProjectRead(const std::string& projectId, bool appPath, std::function<void(int)> done) {
    setLogReadForProject(
        projectId, appPath,
        markReply([projectId](const AlertMessage& row) { return row.projectId == projectId; },
                  [projectId](MessageDatabase& db) { return db.setReadMarkForProject(projectId, 1); },
                  std::move(done)),
        gateway_);
}

void MessageSyncHelper::addUpdateListener(const std::string& name, UpdateListener listener) {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    updateListeners_[name] = std::move(listener);
}

void MessageSyncHelper::removeUpdateListener(const std::string& name) {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    updateListeners_.erase(name);
}

void MessageSyncHelper::addNewMessageListener(const std::string& name, NewMessageListener listener) {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    newMessageListeners_[name] = std::move(listener);
}

void MessageSyncHelper::removeNewMessageListener(const std::string& name) {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    newMessageListeners_.erase(name);
}

void MessageSyncHelper::notifyUpdate(const std::string& projectId, const std::string& deviceId) {
    std::map<std::string, UpdateListener> listeners;
    {
        std::lock_guard<std::mutex> lock(listenersMutex_);
        listeners = updateListeners_;
    }
    for (const auto& entry : listeners) {
        if (entry.second) entry.second(MsgType::StoredChanged, projectId, deviceId);
    }
}

void MessageSyncHelper::notifyNewMessages(const std::vector<AlertMessage>& rows) {
    std::map<std::string, NewMessageListener> listeners;
    {
        std::lock_guard<std::mutex> lock(listenersMutex_);
        listeners = newMessageListeners_;
    }
    for (const auto& entry : listeners) {
        if (entry.second) entry.second(rows);
    }
}

std::map<std::string, SyncState> MessageSyncHelper::projectStates() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return projectStates_;
}

std::map<MessageSyncHelper::DeviceKey, SyncState> MessageSyncHelper::deviceStates() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return deviceStates_;
}

int64_t MessageSyncHelper::pushBaseline(const std::string& projectId, const std::string& deviceId) const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    const auto found = pushBaselines_.find(DeviceKey(projectId, deviceId));
    return found == pushBaselines_.end() ? -2 : found->second;
}

}  // namespace kbusiness::HalvoBusiness::message
