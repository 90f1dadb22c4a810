#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/halvo/alert_message.h"
#include "business/halvo/message_filter.h"
#include "business/halvo/message_sync_helper.h"
#include "business/halvo/push_client_info.h"
#include "business/halvo/smb_message_push_service.h"

namespace kbusiness::HalvoBusiness::message {

class MessageDatabase;

// The one entry of the message pages into the signed-in user's alarm
// messages: init (per login) opens the user's message.db and makes the
// synchronisation and the push service; the rest forwards searches, counts,
// read marks, list updates and listeners to them, and turns pushed device
// messages into stored rows. Before init and after shutdown the forwarding
// calls give -1, false or 0 and register nothing.
//
// Threads: init, shutdown and registrations on the GUI thread; searches and
// counts on any thread; syncMessages on task threads; the push listener on
// the push connection's thread. Each call works on its own strong copy of
// the object it needs, so a shutdown or a new init on another thread never
// ends an object a call is still using.
class MessageManager {
public:
    // What init makes the objects on; empty members take the process-wide
    // gateway and settings (tests point them at their peers).
    struct Peers {
        GatewayPtr gateway;
        std::function<std::shared_ptr<SMBMessagePushService>()> makePushService;
    };

    static MessageManager& instance();
    explicit MessageManager(Peers peers = Peers());
    ~MessageManager();
    MessageManager(const MessageManager&) = delete;
    MessageManager& operator=(const MessageManager&) = delete;

    void setClientInfo(const kbusiness::message::PushClientInfo& clientInfo, int32_t versionCode);
    // Releases the previous user's objects and opens userFolder's message.db.
    void init(const std::string& userFolder, bool appMode);
    bool isInitialised() const;
    bool appMode() const;
    void startPush();
    void shutdown();

    int queryMessages(const std::string& projectId, const std::vector<std::string>& deviceIds,
                      const MessageFilter& filter, std::vector<AlertMessage>& rows, int64_t& filterCount);
    bool getLatestMessage(const std::string& projectId, const std::string& deviceId, AlertMessage& row);
    int64_t getTotalUnreadCount(const std::string& enterpriseId);
    int64_t getUnreadCount(const std::string& projectId, const std::string& deviceId);

    // A device pass in app mode, a project pass otherwise; -1 before init.
    int syncMessages();
    void setProjectList(const std::vector<std::string>& projectIds);
    void setDeviceMap(const std::map<std::string, std::vector<std::string>>& devices);

    bool markMessagesRead(const std::string& projectId, const std::string& deviceId,
                          const std::vector<int64_t>& logIds, std::function<void(int)> done);
    bool markDevicesRead(const std::string& projectId, const std::vector<std::string>& deviceIds,
                         std::function<void(int)> done);
    bool markProjectRead(const std::string& projectId, std::function<void(int)> done);

    void addUpdateListener(const std::string& name, UpdateListener listener);
    void removeUpdateListener(const std::string& name);
    void addNewMessageListener(const std::string& name, NewMessageListener listener);
    void removeNewMessageListener(const std::string& name);
    void addBannerListener(const std::string& name, BannerListener listener);
    void removeBannerListener(const std::string& name);

    // What the push listener "savePushMessage" does, here for the current
    // helper: with the flag a device pass on this thread, else a device
    // message stored as a row. The listener itself serves the helper made
    // with its push service.
    void onPushMessage(bool syncNow, const SMBLongConnectionPushMsgRequest& message);
    // The row a pushed device message becomes; false for another type, a
    // logId of 0 or a "time" that is not a signed 64-bit number.
    static bool rowFromPush(const SMBLongConnectionPushMsgRequest& message, AlertMessage& row);

    std::shared_ptr<MessageSyncHelper> syncHelper() const;
    std::shared_ptr<SMBMessagePushService> pushService() const;

private:
    std::shared_ptr<MessageDatabase> database() const;
    // The helper while initialised: a stopped one, kept after shutdown,
    // takes no marks, lists or listeners.
    std::shared_ptr<MessageSyncHelper> liveHelper() const;

    const Peers peers_;

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::shared_ptr<MessageDatabase> database_;
    std::shared_ptr<MessageSyncHelper> syncHelper_;
    std::shared_ptr<SMBMessagePushService> pushService_;
    kbusiness::message::PushClientInfo clientInfo_;
    int32_t versionCode_ = 0;
    bool appMode_ = false;
    bool initialised_ = false;
};

}  // namespace kbusiness::HalvoBusiness::message
