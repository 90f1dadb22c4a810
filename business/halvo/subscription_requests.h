#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "business/halvo/alarm_log_requests.h"

// A project's message subscription (which alarm types the cloud pushes for
// its cameras, recorders and network devices) on "service.smbCloud", and
// the push blacklist of single devices on "service.cloud". Each call builds
// one compact JSON body, hands it to the gateway and returns at once; its
// callback is called exactly once, never before the call returns.
//
// Threads: any thread may call; callbacks run on the thread that completes
// the request.
namespace kbusiness::HalvoBusiness::message {

constexpr const char* kSupportiveSubscriptionPath = "/korrin/logManager/v3/app/getSupportiveSubscription";
constexpr const char* kProjectSubscriptionPath = "/korrin/logManager/v3/app/getProjectSubscriptionInfo";
constexpr const char* kBatchSubscribePath = "/korrin/logManager/v3/app/batchSubscribeMessage";
constexpr const char* kBatchDeleteSubscriptionPath = "/korrin/logManager/v2/app/batchDeleteSubscriptionInfo";
constexpr const char* kAddPushBlacklistPath = "/biz/v1/addPushBlacklist";
constexpr const char* kDeletePushBlacklistPath = "/biz/v1/deletePushBlacklist";

// The keys of every subscription result and of the subscribe body.
constexpr const char* kIpcSubscribeTypes = "ipcSubscribeTypes";
constexpr const char* kNvrSubscribeTypes = "nvrSubscribeTypes";
constexpr const char* kNetworkSubscribeTypes = "networkSubscribeTypes";

struct SubscribeStatus {
    std::string typeSign;
    std::string typeName;
    bool isSubscribe = false;

    bool operator==(const SubscribeStatus& o) const {
        return typeSign == o.typeSign && typeName == o.typeName && isSubscribe == o.isSubscribe;
    }
};

// By device class: (typeSign, typeName) of each subscribable type.
using SupportiveTypes = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;
using ProjectSubscription = std::map<std::string, std::vector<SubscribeStatus>>;
// On failure the map has no keys at all; on success it has the three.
using SupportiveCallback = std::function<void(int code, const SupportiveTypes& types)>;
using SubscriptionCallback = std::function<void(int code, const ProjectSubscription& subscription)>;

// The gateway of SMBServiceGateWayContext, for the blacklist's "service.cloud".
GatewayPtr basicGateway();

std::string batchSubscribeBody(const std::string& projectId, const std::vector<std::string>& ipcTypes,
                               const std::vector<std::string>& nvrTypes,
                               const std::vector<std::string>& networkTypes);

// The body is empty, not "{}".
void getSupportiveSubscription(SupportiveCallback callback, const GatewayPtr& gateway = businessGateway());
void getProjectSubscriptionInfo(const std::string& projectId, SubscriptionCallback callback,
                                const GatewayPtr& gateway = businessGateway());
void batchSubscribeMessage(const std::string& projectId, const std::vector<std::string>& ipcTypes,
                           const std::vector<std::string>& nvrTypes, const std::vector<std::string>& networkTypes,
                           CodeCallback callback, const GatewayPtr& gateway = businessGateway());
void batchDeleteSubscriptionInfo(const std::string& projectId, CodeCallback callback,
                                 const GatewayPtr& gateway = businessGateway());
// The basic cloud service adds the account's token ("?token=") itself.
void addPushBlacklist(const std::string& deviceId, CodeCallback callback, const GatewayPtr& gateway = basicGateway());
void deletePushBlacklist(const std::string& deviceId, CodeCallback callback,
                         const GatewayPtr& gateway = basicGateway());

}  // namespace kbusiness::HalvoBusiness::message
