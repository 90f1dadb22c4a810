#include "business/halvo/smb_message_push_service.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/parse_cloud_error_code.h"
#include "net/aio/websocket_client.h"
#include "net/gateway/basic_cloud_client_info_msg.h"
#include "net/gateway/basic_cloud_request.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/smb_cloud_request.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "util/log/log.h"

namespace kbusiness::HalvoBusiness::message {

namespace {

using kbusiness::gateway::SMBServiceGateWayContext;
using kbusiness::message::PushClientInfo;
using kbusiness::message::PushSettings;

constexpr int32_t kTextFrame = 1;
constexpr const char* kOs = "ANDROID";

// Compact, keys in ascending order; text that is not UTF-8 is replaced
// rather than refused, so building a body never throws.
std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::shared_ptr<knet::gateway::BasicCloudRequest> basicRequest(const char* path, std::string body) {
    auto request = std::make_shared<knet::gateway::BasicCloudRequest>();
    request->path = path;
    request->body = std::make_shared<std::string>(std::move(body));
    // Registrations identify the terminal, not an account.
    request->skipTokenQuery = 1;
    return request;
}

}  // namespace

SMBMessagePushService::SMBMessagePushService()
    : SMBMessagePushService(kbusiness::message::pushSettings(), SMBServiceGateWayContext::instance().gateway()) {}

std::shared_ptr<SMBMessagePushService> SMBMessagePushService::create() {
    return std::make_shared<SMBMessagePushService>();
}

std::shared_ptr<SMBMessagePushService> SMBMessagePushService::create(
    PushSettings settings, std::shared_ptr<knet::gateway::ServiceGateway> gateway) {
    return std::shared_ptr<SMBMessagePushService>(
        new SMBMessagePushService(std::move(settings), std::move(gateway)));
}

SMBMessagePushService::SMBMessagePushService(PushSettings settings,
                                             std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : MessagePushService(std::move(settings)), gateway_(std::move(gateway)) {}

SMBMessagePushService::~SMBMessagePushService() = default;

int SMBMessagePushService::start(const PushClientInfo& info) {
    auto message = std::make_shared<knet::gateway::BasicCloudClientInfoMsg>();
    message->appType = info.appType;
    message->termId = info.terminalUuid;
    message->ospf = info.ospf;
    message->appVer = info.appVer;
    message->netType = info.netType;
    message->locale = info.locale;
    message->model = info.model;
    gateway_->postServiceConfig(SMBServiceGateWayContext::kSMBBasicCloudService, std::move(message));
    return MessagePushService::start(info);
}

void SMBMessagePushService::onConnected() {
    postTerminalInfo();
    postPushToken();
    uploadAndroidPushToken();
}

void SMBMessagePushService::setVersionCode(int32_t versionCode) { versionCode_.store(versionCode); }

std::string SMBMessagePushService::terminalInfoBody(int32_t versionCode, const std::string& packageName) {
    nlohmann::json body = {
        {"isFirstConnect", false},
        {"os", kOs},
        {"packageName", packageName},
        {"support",
         {{"supportBadge", true},
          {"supportDevType", nlohmann::json::array({"*"})},
          {"supportMsg", nlohmann::json::array({"nmsAlarmMsg", SMBLongConnectionPushMsgRequest::kDeviceMessageType})}}},
        {"versionCode", versionCode},
    };
    return compact(body);
}

std::string SMBMessagePushService::pushTokenBody(const std::string& token) {
    nlohmann::json channel = {{"name", "WEBSOCKET"}, {"token", token}};
    return compact({{"channel", nlohmann::json::array({channel})}, {"os", kOs}});
}

std::string SMBMessagePushService::uploadTokenBody(const PushClientInfo& info) {
    return compact({{"appId", info.appType}, {"termId", info.terminalUuid}});
}

std::string SMBMessagePushService::acknowledgement(int32_t id) {
    // "error_code" sorts before "id", as the server expects it first.
    return compact({{"error_code", 0}, {"id", id}});
}

void SMBMessagePushService::postTerminalInfo() {
    terminalInfoRetries.store(0);
    send(Registration::TerminalInfo,
         basicRequest(kTerminalInfoPath, terminalInfoBody(versionCode_.load(), settings().packageName)), "");
}

void SMBMessagePushService::postPushToken() {
    auto client = currentClient();
    const std::string token = client ? client->getHeader("Token") : std::string();
    if (token == postedPushToken()) {
        setReady();
        return;
    }
    pushTokenRetries.store(0);
    send(Registration::PushToken, basicRequest(kPushTokenPath, pushTokenBody(token)), token);
}

void SMBMessagePushService::uploadAndroidPushToken() {
    uploadTokenRetries_.store(0);
    auto request = std::make_shared<knet::gateway::SMBCloudRequest>();
    request->path = kUploadTokenPath;
    request->body = std::make_shared<std::string>(uploadTokenBody(clientInfo()));
    request->timeoutMs = knet::gateway::SMBCloudRequest::kTimeoutMs;
    send(Registration::UploadToken, std::move(request), "");
}

std::atomic<int32_t>& SMBMessagePushService::retriesOf(Registration which) {
    switch (which) {
        case Registration::TerminalInfo:
            return terminalInfoRetries;
        case Registration::PushToken:
            return pushTokenRetries;
        default:
            return uploadTokenRetries_;
    }
}

void SMBMessagePushService::send(Registration which, std::shared_ptr<knet::gateway::Request> request,
                                 const std::string& token) {
    const char* service = which == Registration::UploadToken ? SMBServiceGateWayContext::kSMBCloudService
                                                             : SMBServiceGateWayContext::kSMBBasicCloudService;
    std::weak_ptr<SMBMessagePushService> weak =
        std::static_pointer_cast<SMBMessagePushService>(shared_from_this());
    knet::gateway::CompletionHandler handler = [weak, which, request, token](
                                                   uint32_t, knet::gateway::Error error,
                                                   std::shared_ptr<knet::gateway::Response>,
                                                   std::shared_ptr<std::string> body) {
        if (auto self = weak.lock()) self->onRegistrationReply(which, request, token, error.code, body);
    };
    gateway_->sendRequest(service, std::move(request), std::move(handler));
}

void SMBMessagePushService::onRegistrationReply(Registration which, std::shared_ptr<knet::gateway::Request> request,
                                                const std::string& token, int transportError,
                                                const std::shared_ptr<std::string>& body) {
    if (parseCloudErrorCode(kLogTag, transportError, body) == 0) {
        if (which == Registration::PushToken) {
            setPostedPushToken(token);
            setReady();
        }
        return;
    }
    std::atomic<int32_t>& retries = retriesOf(which);
    if (retries.load() < kMaxRegistrationRetries) {
        retries.fetch_add(1);
        send(which, std::move(request), token);
        return;
    }
    // Given up: device messages flow all the same.
    if (which == Registration::PushToken) setReady();
}

void SMBMessagePushService::onMessage(const std::string& payload) {
    const PushFrame frame = readPushFrame(payload);
    if (frame.status == PushFrameStatus::NotJson) return;
    if (frame.record.id != -1) {
        const std::string ack = acknowledgement(frame.record.id);
        // Not retried: a connection that just went loses it with itself.
        if (auto client = currentClient()) client->sendFrame(kTextFrame, ack.data(), static_cast<int>(ack.size()));
    }
    if (frame.status == PushFrameStatus::Unreadable) {
        kutil::Log::print(kutil::Log::Warning, kLogTag, "pushed message %d dropped: member \"%s\" of another kind",
                          frame.record.id, frame.refusedMember.c_str());
        return;
    }
    if (!isReady() || frame.record.data.msgType != SMBLongConnectionPushMsgRequest::kDeviceMessageType) return;
    dispatch(frame.record);
}

void SMBMessagePushService::dispatch(const SMBLongConnectionPushMsgRequest& request) {
    std::vector<PushMessageListener> messageListeners;
    std::vector<BannerListener> bannerListeners;
    {
        std::lock_guard<std::mutex> lock(listenersMutex_);
        for (const auto& [name, listener] : pushMessageListeners_) messageListeners.push_back(listener);
        for (const auto& [name, listener] : bannerListeners_) bannerListeners.push_back(listener);
    }
    for (const auto& listener : messageListeners) {
        if (listener) listener(false, request);
    }
    if (bannerListeners.empty()) return;
    const PushBannerMessage banner = PushBannerMessage::from(request);
    for (const auto& listener : bannerListeners) {
        if (listener) listener(banner);
    }
}

void SMBMessagePushService::addPushMessageListener(const std::string& name, PushMessageListener listener) {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    pushMessageListeners_[name] = std::move(listener);
}

void SMBMessagePushService::removePushMessageListener(const std::string& name) {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    pushMessageListeners_.erase(name);
}

void SMBMessagePushService::addBannerListener(const std::string& name, BannerListener listener) {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    bannerListeners_[name] = std::move(listener);
}

void SMBMessagePushService::removeBannerListener(const std::string& name) {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    bannerListeners_.erase(name);
}

}  // namespace kbusiness::HalvoBusiness::message
