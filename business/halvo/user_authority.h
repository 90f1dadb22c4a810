#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/converters.h"
#include "business/device/json/field.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness::authority {

inline constexpr const char* kDeviceAuthorityCheckPath = "/korrin/account/v1/deviceAuthorityCheck";
inline constexpr const char* kUserMenuListPathV1 = "/korrin/account/v1/queryUserMenuList";
inline constexpr const char* kUserMenuListPathV2 = "/korrin/account/v2/queryUserMenuList";

// One entry of the menu list handed to the caller.
struct UserMenu {
    std::string menuId;
    std::string sysType;
    std::string menuName;
    std::string menuUrl;

    bool operator==(const UserMenu& o) const {
        return menuId == o.menuId && sysType == o.sysType && menuName == o.menuName && menuUrl == o.menuUrl;
    }
};

// One element of the menu tree as the reply carries it.
struct UserMenuNode {
    std::string menuId;
    std::string menuName;
    std::string menuUrl;
    std::string sysType;
    std::vector<UserMenuNode> children;

    static constexpr auto fields = device::json::fieldList(
        device::json::field<device::json::StringOnly>("menuId", &UserMenuNode::menuId),
        device::json::field<device::json::StringOnly>("menuName", &UserMenuNode::menuName),
        device::json::field<device::json::StringOnly>("menuUrl", &UserMenuNode::menuUrl),
        device::json::field<device::json::StringOnly>("sysType", &UserMenuNode::sysType),
        device::json::field("children", &UserMenuNode::children));
};

// The menu reply as read; `errorCode` is read for its kind only (the code
// that counts is the reply check's).
struct UserMenuReply {
    int32_t errorCode = 0;
    std::vector<UserMenuNode> result;

    static constexpr auto fields = device::json::fieldList(device::json::field("errorCode", &UserMenuReply::errorCode),
                                                   device::json::field("result", &UserMenuReply::result));
};

// The caller's list: each top-level node in reply order followed by its
// direct children; deeper nodes are not handed on.
std::list<UserMenu> flattenMenus(const std::vector<UserMenuNode>& tree);

using AuthorityCallback = std::function<void(int32_t code, bool allowed)>;
using MenuListCallback = std::function<void(int32_t code, const std::list<UserMenu>& menus)>;

// Whether the signed-in user holds right `authType` on device `deviceId`:
// the callback runs once on the gateway's thread with the reply check's code
// and false, or 0 and "result"/"checkResult" (false when absent);
// kCloudReplyUnreadable and false when that is not a JSON boolean.
void deviceAuthorityCheck(const std::string& deviceId, int32_t authType, AuthorityCallback callback);
void deviceAuthorityCheck(const std::string& deviceId, int32_t authType, AuthorityCallback callback,
                          const std::shared_ptr<knet::gateway::ServiceGateway>& gateway);

// The user's menus in project `projectId` (of enterprise `enterpriseId`,
// which chooses the second version of the request when it is not empty).
// The callback runs once on the gateway's thread: the reply check's code and
// an empty list, kCloudReplyUnreadable and an empty list for a reply of the
// wrong kinds, or 0 and the flattened menu tree.
void queryUserMenuList(const std::string& projectId, const std::string& enterpriseId, MenuListCallback callback);
void queryUserMenuList(const std::string& projectId, const std::string& enterpriseId, MenuListCallback callback,
                       const std::shared_ptr<knet::gateway::ServiceGateway>& gateway);

}  // namespace kbusiness::HalvoBusiness::authority
