#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness::tourRound {

// One camera of a tour group.
struct TourDevice {
    std::string devId;
    std::string deviceName;
    int32_t orderId = -1;  // its place in the group; drives paging
    std::string projectName;
    std::string regionName;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("devId", &TourDevice::devId), device::json::field("deviceName", &TourDevice::deviceName),
        device::json::field("orderId", &TourDevice::orderId),
        device::json::field("projectName", &TourDevice::projectName),
        device::json::field("regionName", &TourDevice::regionName));
};

// A named list of cameras the preview shows in turn. The group list never
// fills `devices`; they come from getDeviceListInGroup.
struct TourGroup {
    std::string deviceGroupId;
    std::string deviceGroupName;
    int32_t screenCount = 0;
    int32_t touringInterval = 0;
    uint32_t deviceGroupSize = 0;
    std::vector<TourDevice> devices;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("deviceGroupId", &TourGroup::deviceGroupId),
        device::json::field("deviceGroupName", &TourGroup::deviceGroupName),
        device::json::field("screenCount", &TourGroup::screenCount),
        device::json::field("touringInterval", &TourGroup::touringInterval),
        device::json::field("deviceGroupSize", &TourGroup::deviceGroupSize));
};

using AddGroupCallback = std::function<void(int errorCode, const std::string& deviceGroupId)>;
using ResultCallback = std::function<void(int errorCode)>;
using GroupListCallback = std::function<void(int errorCode, const std::vector<TourGroup>&)>;

struct TourDeviceListCallbacks {
    // Once per page, also for an empty one.
    std::function<void(const std::vector<TourDevice>&)> onDevices;
    // Once per listing: 0 after the last page, else the failure code.
    std::function<void(int errorCode)> onFinished;
};

// Codes besides the gateway's, the reply check's and the platform's own:
// the object gone before a page reply.
constexpr int kTourObjectGone = -1;
// A member of the wrong JSON kind; a page without devices below
// "currentOrderId"; a listing past kMaxTourPages.
constexpr int kTourReplyUnreadable = -600004;

constexpr int kTourPageSize = 50;
constexpr int kMaxTourPages = 1000;

// The platform's tour-group calls: create, change, delete and list groups,
// and list one group's devices page by page. Always held by a shared
// pointer; handlers hold it weakly.
//
// Threads: the calls may be made on any thread; replies, the version-1
// repetitions, the following pages and every callback run on the gateway's
// completing thread. Each device listing carries its own cursor and count
// in its page chain, so listings on one object never mix; pageCursor() and
// receivedCount() show the latest page of a running listing, 0 when idle.
class HalvoTourRoundComm : public std::enable_shared_from_this<HalvoTourRoundComm> {
public:
    // On the business gateway (SMBServiceGateWayContext).
    HalvoTourRoundComm();
    explicit HalvoTourRoundComm(std::shared_ptr<knet::gateway::ServiceGateway> gateway);
    virtual ~HalvoTourRoundComm();

    // Version 2 (under the enterprise) when `enterpriseId` is not empty;
    // when that fails, once more on version 1 under `projectId`, and the
    // callback hears only that outcome.
    void addDeviceGroup(const TourGroup& group, const std::string& enterpriseId, const std::string& projectId,
                        AddGroupCallback callback);
    void deleteDeviceGroup(const std::string& deviceGroupId, ResultCallback callback);
    // Sends the group's full member list.
    void updateDeviceGroup(const TourGroup& group, ResultCallback callback);
    void getDeviceListInGroup(std::string deviceGroupId, TourDeviceListCallbacks callbacks);
    // Version choice and fallback as for addDeviceGroup.
    void getDeviceGroupList(const std::string& enterpriseId, const std::string& projectId,
                            GroupListCallback callback);

    int32_t pageCursor() const { return pageCursor_.load(std::memory_order_acquire); }
    int32_t receivedCount() const { return receivedCount_.load(std::memory_order_acquire); }

private:
    void requestDevicePage(const std::string& deviceGroupId, int32_t cursor, int32_t received, int page,
                           TourDeviceListCallbacks callbacks);
    void endListing();

    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
    std::atomic<int32_t> pageCursor_{0};
    std::atomic<int32_t> receivedCount_{0};
    std::atomic<int32_t> listings_{0};
};

}  // namespace kbusiness::HalvoBusiness::tourRound
