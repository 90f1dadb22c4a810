#include "business/halvo/user_authority.h"

#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"
#include "business/halvo/cloud_call.h"
#include "business/halvo/cloud_reply_reader.h"
#include "net/gateway/smb_service_gate_way_context.h"

namespace kbusiness::HalvoBusiness::authority {

namespace {

namespace json = kbusiness::device::json;

constexpr const char* kTag = "authority";

struct AuthorityReply {
    bool checkResult = false;

    static constexpr const std::string_view kCheckResult[] = {"result", "checkResult"};
    static constexpr auto fields = json::fieldList(json::fieldAt(kCheckResult, &AuthorityReply::checkResult));
};

UserMenu menuOf(const UserMenuNode& node) { return {node.menuId, node.sysType, node.menuName, node.menuUrl}; }

std::shared_ptr<knet::gateway::ServiceGateway> businessGateway() {
    return kbusiness::gateway::SMBServiceGateWayContext::instance().gateway();
}

}  // namespace

std::list<UserMenu> flattenMenus(const std::vector<UserMenuNode>& tree) {
    std::list<UserMenu> menus;
    for (const UserMenuNode& top : tree) {
        menus.push_back(menuOf(top));
        for (const UserMenuNode& child : top.children) menus.push_back(menuOf(child));
    }
    return menus;
}

void deviceAuthorityCheck(const std::string& deviceId, int32_t authType, AuthorityCallback callback) {
    deviceAuthorityCheck(deviceId, authType, std::move(callback), businessGateway());
}

void deviceAuthorityCheck(const std::string& deviceId, int32_t authType, AuthorityCallback callback,
                          const std::shared_ptr<knet::gateway::ServiceGateway>& gateway) {
    auto shared = std::make_shared<AuthorityCallback>(std::move(callback));
    CloudCall call;
    call.logTag = kTag;
    call.path = kDeviceAuthorityCheckPath;
    call.body = json::dumpCompact(json::Json{{"authType", authType}, {"devId", deviceId}});
    call.onError = [shared](unsigned, int code) {
        if (*shared) (*shared)(code, false);
    };
    call.onSuccessDocument = [shared](unsigned, json::Json& document) {
        AuthorityReply reply;
        const int code = readCloudReply(kTag, document, reply);
        if (*shared) (*shared)(code, reply.checkResult);
    };
    call.send(gateway);
}

void queryUserMenuList(const std::string& projectId, const std::string& enterpriseId, MenuListCallback callback) {
    queryUserMenuList(projectId, enterpriseId, std::move(callback), businessGateway());
}

void queryUserMenuList(const std::string& projectId, const std::string& enterpriseId, MenuListCallback callback,
                       const std::shared_ptr<knet::gateway::ServiceGateway>& gateway) {
    auto shared = std::make_shared<MenuListCallback>(std::move(callback));
    json::Json request{{"projectId", projectId}};
    if (!enterpriseId.empty()) request["enterpriseId"] = enterpriseId;
    CloudCall call;
    call.logTag = kTag;
    call.path = enterpriseId.empty() ? kUserMenuListPathV1 : kUserMenuListPathV2;
    call.body = json::dumpCompact(request);
    call.onError = [shared](unsigned, int code) {
        if (*shared) (*shared)(code, {});
    };
    call.onSuccessDocument = [shared](unsigned, json::Json& document) {
        UserMenuReply reply;
        const int code = readCloudReply(kTag, document, reply);
        if (*shared) (*shared)(code, code == 0 ? flattenMenus(reply.result) : std::list<UserMenu>());
    };
    call.send(gateway);
}

}  // namespace kbusiness::HalvoBusiness::authority
