#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "business/halvo/message_push_service.h"
#include "business/halvo/push_banner_message.h"
#include "business/halvo/smb_long_connection_push_msg_request.h"

namespace knet::gateway {
class Request;
class ServiceGateway;
struct Error;
}  // namespace knet::gateway

namespace kbusiness::HalvoBusiness::message {

using PushMessageListener = std::function<void(bool, const SMBLongConnectionPushMsgRequest&)>;
using BannerListener = std::function<void(const PushBannerMessage&)>;

// The push service of this client: before the first connection it hands
// the client description to the consumer cloud's business service; after
// every completed handshake it registers the terminal, its push token and
// its upload token (each tried at most four times); every pushed frame with
// an id is acknowledged, and device alarm messages, once the push token is
// settled, go to the push-message listeners and then to the banner
// listeners, each set in ascending order of their names.
//
// Threads: start on the owner's thread; onConnected, onMessage and the
// listeners on the connection's network thread; the registration replies
// on the gateway's threads. The listener maps are guarded by one mutex and
// walked on a copy, so a listener may add or remove listeners.
class SMBMessagePushService : public kbusiness::message::MessagePushService {
public:
    static constexpr int32_t kMaxRegistrationRetries = 3;
    static constexpr const char* kTerminalInfoPath = "/biz/v1/postTerminalInfo";
    static constexpr const char* kPushTokenPath = "/biz/v1/postPushToken";
    static constexpr const char* kUploadTokenPath = "/korrin/logManager/v2/app/uploadAndroidPushToken";

    // On the process-wide settings and business gateway. Always held by a
    // shared_ptr (make_shared): its callbacks hold it weakly.
    SMBMessagePushService();
    // The same, made shared.
    static std::shared_ptr<SMBMessagePushService> create();
    // On these settings and this gateway (tests point them at their peers).
    static std::shared_ptr<SMBMessagePushService> create(
        kbusiness::message::PushSettings settings,
        std::shared_ptr<knet::gateway::ServiceGateway> gateway);
    ~SMBMessagePushService() override;

    int start(const kbusiness::message::PushClientInfo& info) override;
    void onConnected() override;
    void onMessage(const std::string& payload) override;

    // A listener of a name already stored replaces it.
    void addPushMessageListener(const std::string& name, PushMessageListener listener);
    void removePushMessageListener(const std::string& name);
    void addBannerListener(const std::string& name, BannerListener listener);
    void removeBannerListener(const std::string& name);
    void setVersionCode(int32_t versionCode);

    // Compact JSON texts, keys in ascending order.
    static std::string terminalInfoBody(int32_t versionCode, const std::string& packageName);
    static std::string pushTokenBody(const std::string& token);
    static std::string uploadTokenBody(const kbusiness::message::PushClientInfo& info);
    static std::string acknowledgement(int32_t id);

private:
    enum class Registration { TerminalInfo, PushToken, UploadToken };

    SMBMessagePushService(kbusiness::message::PushSettings settings,
                          std::shared_ptr<knet::gateway::ServiceGateway> gateway);

    void postTerminalInfo();
    void postPushToken();
    void uploadAndroidPushToken();
    void send(Registration which, std::shared_ptr<knet::gateway::Request> request,
              const std::string& token);
    void onRegistrationReply(Registration which, std::shared_ptr<knet::gateway::Request> request,
                             const std::string& token, int transportError,
                             const std::shared_ptr<std::string>& body);
    std::atomic<int32_t>& retriesOf(Registration which);
    void dispatch(const SMBLongConnectionPushMsgRequest& request);

    const std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
    std::atomic<int32_t> versionCode_{0};
    std::atomic<int32_t> uploadTokenRetries_{0};

    // Guards both listener maps.
    std::mutex listenersMutex_;
    std::map<std::string, PushMessageListener> pushMessageListeners_;
    std::map<std::string, BannerListener> bannerListeners_;
};

}  // namespace kbusiness::HalvoBusiness::message
