#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/converters.h"
#include "business/device/json/field.h"
#include "business/halvo/platform_reply_fields.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness::enterprise {

// One enterprise the signed-in account belongs to.
struct Enterprise {
    std::string enterpriseId;
    std::string enterpriseCode;
    std::string enterpriseName;
    std::string rootProjectId;
    std::string rootProjectName;
    std::string pictureUrl;
    // Non-zero when the account owns the enterprise (the chooser marks the
    // others as bound); 0 when the reply does not say.
    int32_t owner = 0;
};

// One entry of the list reply; "owner" may come as a number or a boolean.
struct EnterpriseReplyItem {
    std::string enterpriseId;
    std::string enterpriseCode;
    std::string enterpriseName;
    std::string rootProjectId;
    std::string rootProjectName;
    std::string pictureUrl;
    int32_t owner = 0;

    static constexpr auto fields = device::json::fieldList(
        device::json::field<device::json::StringOnly>("enterpriseId", &EnterpriseReplyItem::enterpriseId),
        device::json::field<device::json::StringOnly>("enterpriseCode", &EnterpriseReplyItem::enterpriseCode),
        device::json::field<device::json::StringOnly>("enterpriseName", &EnterpriseReplyItem::enterpriseName),
        device::json::field<device::json::StringOnly>("rootProjectId", &EnterpriseReplyItem::rootProjectId),
        device::json::field<device::json::StringOnly>("rootProjectName", &EnterpriseReplyItem::rootProjectName),
        device::json::field<device::json::StringOnly>("pictureUrl", &EnterpriseReplyItem::pictureUrl),
        device::json::field("owner", &EnterpriseReplyItem::owner));
};

// "/korrin/resource/v1/getEnterpriseList". A "result" that is not an array
// of objects, or a member of another kind, refuses the whole reply.
struct EnterpriseListReply {
    std::vector<EnterpriseReplyItem> result;

    static constexpr auto fields = device::json::fieldList(
        device::json::field<device::json::ListOf<ObjectOnly>>("result", &EnterpriseListReply::result));
};

constexpr const char* kLogTag = "enterprise";
constexpr const char* kEnterpriseListPath = "/korrin/resource/v1/getEnterpriseList";

using EnterpriseListCallback = std::function<void(int code, const std::vector<Enterprise>& list)>;

// Asks the platform for the account's enterprises. On success the cached
// project list (the plain "Projects" table) keeps only the projects of
// enterprises in the list, unless the cache has been pointed at another
// file (the next user's) since the call was made. A failure, or a reply
// that cannot be read (kCloudReplyUnreadable), reports its code with an
// empty list and touches nothing. The callback runs once, on the thread
// that completes the call.
void getEnterpriseList(EnterpriseListCallback callback);
// The same on `gateway` (the business gateway when null).
void getEnterpriseList(EnterpriseListCallback callback, const std::shared_ptr<knet::gateway::ServiceGateway>& gateway);

// The enterprises the user interface shows, by id. No lock: GUI thread only.
class Enterprises {
public:
    // The instance of the application.
    static Enterprises& instance();

    // Empties the map, then files every enterprise under its id (a later
    // entry of the same id wins).
    void setEnterprises(const std::vector<Enterprise>& list);
    bool contains(const std::string& enterpriseId) const;
    // Empty when the id is not in the map (which stays as it was).
    std::string nameOf(const std::string& enterpriseId) const;
    std::string rootProjectIdOf(const std::string& enterpriseId) const;
    void clear() { enterprises_.clear(); }
    const std::map<std::string, Enterprise>& all() const { return enterprises_; }

private:
    std::map<std::string, Enterprise> enterprises_;
};

// The current enterprise, kept per user in the device-tree cache; empty, and
// nothing stored, while the cache is not open.
std::string currentEnterpriseId();
std::string currentEnterpriseName();
void setCurrentEnterpriseId(const std::string& value);
void setCurrentEnterpriseName(const std::string& value);

}  // namespace kbusiness::HalvoBusiness::enterprise
