/*
 * Gives the rest of the program one front door to a user's alarm messages, holding the store, the
 * sync helper and the push service of the current login. The mutex guards just these pointers, the
 * flags and the client info: a call copies the shared_ptr it needs, lets go of the lock and then
 * works on the copy. init must come first, and startPush after setClientInfo and init. Reads go to
 * the store, while syncs and read marks go to the helper. Pushed messages reach the helper either
 * as a converted row or as a request to sync.
 */
#include "business/halvo/message_manager.h"

#include <cerrno>
#include <cstdlib>

#include "business/halvo/alarm_type_names.h"
#include "business/halvo/message_database.h"
#include "util/log/log.h"

namespace kbusiness::HalvoBusiness::message {

namespace {

constexpr const char* kManagerLogTag = "messageManager";
constexpr const char* kPushListenerName = "savePushMessage";

// Base-10, leading white space and a sign allowed, trailing text ignored;
// false when no digits come or the number leaves the signed 64-bit range.
bool readTime(const std::string& text, int64_t& value) {
    // strtoll sets errno only on failure, so an ERANGE left by an earlier call would reject a good
    // number if errno were not cleared first. "1700000000000x" gives 1700000000000; "abc" leaves
    // end at begin and fails with value untouched.
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE) return false;
    value = static_cast<int64_t>(parsed);
    return true;
}

// What a push listener does with a message for the helper it belongs to.
void deliverPush(const std::shared_ptr<MessageSyncHelper>& helper, bool syncNow,
                 const SMBLongConnectionPushMsgRequest& message) {
    if (!helper) return;
    // With syncNow the message itself is not read. The sync goes by devices whatever appMode says,
    // unlike syncMessages, which chooses by mode.
    if (syncNow) {
        helper->syncDevices();
        return;
    }
    AlertMessage row;
    if (MessageManager::rowFromPush(message, row)) helper->savePushedMessage(row);
}

}  // namespace

MessageManager& MessageManager::instance() {
    static MessageManager manager;
    return manager;
}

MessageManager::MessageManager(Peers peers) : peers_(std::move(peers)) {}

MessageManager::~MessageManager() {
    // The helper is stopped explicitly because other holders of its shared_ptr may keep it alive
    // after this object is gone.
    std::shared_ptr<MessageSyncHelper> helper = syncHelper();
    if (helper) helper->stop();
}

// Only stores the values. startPush copies them, so a later call has no effect on a push service
// until startPush runs again. init leaves them as they are.
void MessageManager::setClientInfo(const kbusiness::message::PushClientInfo& clientInfo, int32_t versionCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    clientInfo_ = clientInfo;
    versionCode_ = versionCode;
}

// Replaces the previous login's objects with new ones for userFolder. Until the last block runs,
// other threads find null pointers and initialised_ false, so their calls return their "not ready"
// results instead of reaching the old user's store.
void MessageManager::init(const std::string& userFolder, bool appMode) {
    std::shared_ptr<MessageDatabase> oldDatabase;
    std::shared_ptr<MessageSyncHelper> oldHelper;
    std::shared_ptr<SMBMessagePushService> oldPush;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        appMode_ = appMode;
        initialised_ = false;
        oldDatabase = std::move(database_);
        oldHelper = std::move(syncHelper_);
        oldPush = std::move(pushService_);
        database_.reset();
        syncHelper_.reset();
        pushService_.reset();
    }
    // The old objects end here unless a running call still holds them; their
    // destructors (the push service joins its thread) run outside the lock.
    if (oldHelper) oldHelper->stop();
    // Push goes before the helper and the store: when this is its last owner, the join lets a
    // delivery in progress finish while the helper still exists.
    oldPush.reset();
    oldHelper.reset();
    oldDatabase.reset();

    auto database = std::make_shared<MessageDatabase>();
    database->open(userFolder);  // a failure shows in every later statement's log
    auto push = peers_.makePushService ? peers_.makePushService() : SMBMessagePushService::create();
    auto helper = MessageSyncHelper::create(database, peers_.gateway ? peers_.gateway : businessGateway());
    // All three pointers and the flag change under one hold, so no caller sees initialised_ true
    // with an object still absent.
    std::lock_guard<std::mutex> lock(mutex_);
    database_ = std::move(database);
    pushService_ = std::move(push);
    syncHelper_ = std::move(helper);
    initialised_ = true;
}

bool MessageManager::isInitialised() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialised_;
}

bool MessageManager::appMode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return appMode_;
}

void MessageManager::startPush() {
    std::shared_ptr<SMBMessagePushService> push;
    // Weak, so that the listener kept by the push service does not prolong the helper's life. Once
    // the helper is gone, lock() gives null and deliverPush drops the message.
    std::weak_ptr<MessageSyncHelper> helper;
    kbusiness::message::PushClientInfo info;
    int32_t versionCode = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        push = pushService_;
        helper = syncHelper_;
        info = clientInfo_;
        versionCode = versionCode_;
    }
    if (!push) return;
    push->setVersionCode(versionCode);
    push->start(info);
    // A frame still being handled when the next login's init runs keeps this
    // push service alive past it: its messages stay with the helper (and so
    // the store) of this login, never the next user's.
    push->addPushMessageListener(kPushListenerName, [helper](bool syncNow, const SMBLongConnectionPushMsgRequest& m) {
        deliverPush(helper.lock(), syncNow, m);
    });
}

void MessageManager::shutdown() {
    std::shared_ptr<MessageDatabase> database;
    std::shared_ptr<SMBMessagePushService> push;
    std::shared_ptr<MessageSyncHelper> helper;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied, not moved: syncHelper_ stays set, so listeners can still be removed after
        // shutdown, while liveHelper returns null because initialised_ is false.
        helper = syncHelper_;
        database = std::move(database_);
        push = std::move(pushService_);
        database_.reset();
        pushService_.reset();
        initialised_ = false;
    }
    if (helper) helper->stop();
}

// The returned copy keeps the store alive for a query already running when init or shutdown drops
// the member.
std::shared_ptr<MessageDatabase> MessageManager::database() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return database_;
}

std::shared_ptr<MessageSyncHelper> MessageManager::syncHelper() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return syncHelper_;
}

// For calls that start work or register something: null before init and after shutdown, even
// though syncHelper_ may still be set.
std::shared_ptr<MessageSyncHelper> MessageManager::liveHelper() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialised_ ? syncHelper_ : nullptr;
}

std::shared_ptr<SMBMessagePushService> MessageManager::pushService() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pushService_;
}

int MessageManager::queryMessages(const std::string& projectId, const std::vector<std::string>& deviceIds,
                                  const MessageFilter& filter, std::vector<AlertMessage>& rows,
                                  int64_t& filterCount) {
    const auto db = database();
    // Without a store the outputs stay untouched and the result is -1, the same value as
    // MessageDatabase::kNoScope.
    return db ? db->queryMessages(projectId, deviceIds, filter, rows, filterCount) : -1;
}

bool MessageManager::getLatestMessage(const std::string& projectId, const std::string& deviceId, AlertMessage& row) {
    const auto db = database();
    return db && db->getLatestMessage(projectId, deviceId, row);
}

int64_t MessageManager::getTotalUnreadCount(const std::string& enterpriseId) {
    const auto db = database();
    // 0 therefore means either nothing unread or no store.
    return db ? db->getTotalUnreadCount(enterpriseId) : 0;
}

int64_t MessageManager::getUnreadCount(const std::string& projectId, const std::string& deviceId) {
    const auto db = database();
    return db ? db->getUnreadCount(projectId, deviceId) : 0;
}

int MessageManager::syncMessages() {
    const auto helper = liveHelper();
    if (!helper) return -1;
    return appMode() ? helper->syncDevices() : helper->syncProjects();
}

// Dropped without a live helper and not remembered here, so the list has to be given after init.
void MessageManager::setProjectList(const std::vector<std::string>& projectIds) {
    if (const auto helper = liveHelper()) helper->setProjectList(projectIds);
}

void MessageManager::setDeviceMap(const std::map<std::string, std::vector<std::string>>& devices) {
    if (const auto helper = liveHelper()) helper->setDeviceMap(devices);
}

// True means only that the request was handed to the helper; the outcome goes to done. On false,
// done is never called. deviceId is used in app mode alone.
bool MessageManager::markMessagesRead(const std::string& projectId, const std::string& deviceId,
                                      const std::vector<int64_t>& logIds, std::function<void(int)> done) {
    const auto helper = liveHelper();
    if (!helper) return false;
    if (appMode())
        helper->markDeviceMessagesRead(projectId, deviceId, logIds, std::move(done));
    else
        helper->markMessagesRead(projectId, logIds, std::move(done));
    return true;
}

bool MessageManager::markDevicesRead(const std::string& projectId, const std::vector<std::string>& deviceIds,
                                     std::function<void(int)> done) {
    const auto helper = liveHelper();
    if (!helper) return false;
    helper->markDevicesRead(projectId, deviceIds, std::move(done));
    return true;
}

bool MessageManager::markProjectRead(const std::string& projectId, std::function<void(int)> done) {
    const auto helper = liveHelper();
    if (!helper) return false;
    helper->markProjectRead(projectId, appMode(), std::move(done));
    return true;
}

void MessageManager::addUpdateListener(const std::string& name, UpdateListener listener) {
    if (const auto helper = liveHelper()) helper->addUpdateListener(name, std::move(listener));
}

void MessageManager::removeUpdateListener(const std::string& name) {
    if (const auto helper = syncHelper()) helper->removeUpdateListener(name);
}

void MessageManager::addNewMessageListener(const std::string& name, NewMessageListener listener) {
    if (const auto helper = liveHelper()) helper->addNewMessageListener(name, std::move(listener));
}

void MessageManager::removeNewMessageListener(const std::string& name) {
    if (const auto helper = syncHelper()) helper->removeNewMessageListener(name);
}

// Banner listeners sit on the push service itself, so they must be added after init and again
// after each later init, which replaces that service.
void MessageManager::addBannerListener(const std::string& name, BannerListener listener) {
    if (const auto push = pushService()) push->addBannerListener(name, std::move(listener));
}

void MessageManager::removeBannerListener(const std::string& name) {
    if (const auto push = pushService()) push->removeBannerListener(name);
}

// Converts a pushed device message to a store row. Other message types and log id 0 are refused
// silently, an unreadable time with a warning. The row is built in a local and moved out at the
// end, so a false result leaves the caller's row unchanged.
bool MessageManager::rowFromPush(const SMBLongConnectionPushMsgRequest& message, AlertMessage& row) {
    const PushMsgData& data = message.data;
    if (data.msgType != SMBLongConnectionPushMsgRequest::kDeviceMessageType || data.inner.logId == 0) return false;
    AlertMessage made;
    if (!readTime(data.time, made.logTime)) {
        kutil::Log::print(kutil::Log::Warning, kManagerLogTag, "pushed message of log %lld dropped: time unreadable",
                          static_cast<long long>(data.inner.logId));
        return false;
    }
    made.logId = data.inner.logId;
    made.messageType = data.inner.msgType;
    made.messageSubType = data.inner.msgSubType;
    // A pushed message starts unread and so adds to the unread counts once stored.
    made.readMark = false;
    made.deviceId = data.inner.devId;
    made.projectId = data.inner.projectId;
    made.enterpriseId = data.inner.enterpriseId;
    made.deviceName = data.inner.devName;
    made.deviceType = deviceTypeByName(data.inner.devType);
    made.messageContent = data.banner.title;
    row = std::move(made);
    return true;
}

void MessageManager::onPushMessage(bool syncNow, const SMBLongConnectionPushMsgRequest& message) {
    deliverPush(syncHelper(), syncNow, message);
}

}  // namespace kbusiness::HalvoBusiness::message
