#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness::cloudService {

// The state of a device's cloud-storage service, from "storageStatus"
// compared exactly; any other text (also none) is OTHER.
enum CloudServiceState : int32_t {
    UNPROBATION = 0,
    USING = 1,
    OTHER = 2,
    EXPIRED = 3,
    UNUSED = 4,
    UNPAID = 5,
};

CloudServiceState parseStorageStatus(const std::string& text);

struct CloudServicePackage {
    std::string productName;
    std::string startTimestamp;
    std::string endTimestamp;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("productName", &CloudServicePackage::productName),
        device::json::field("startTimestamp", &CloudServicePackage::startTimestamp),
        device::json::field("endTimestamp", &CloudServicePackage::endTimestamp));
};

// One device's storage service as the caller gets it.
struct CloudServiceInfo {
    std::string devId;
    int32_t channel = 0;
    std::string deviceName;
    std::string serviceId;
    int32_t productId = 0;
    std::string productName;
    int32_t availPackageNum = 0;
    std::string serviceEndTimestamp;
    int32_t remainTime = 0;
    CloudServiceState state = OTHER;
    std::list<CloudServicePackage> expand;
};

// Codes besides the gateway's transport codes and the platform's own
// "error_code" values (any negative one is a failure):
// no reply body, or the object gone before a page reply.
constexpr int kServiceNoReply = -1;
// A reply body that is not JSON.
constexpr int kServiceReplyNotJson = -10100;
// A member of the wrong JSON kind; a page without entries below "total";
// a listing past kMaxServicePages.
constexpr int kServiceReplyUnreadable = -600004;

// Packages per page, and the most pages one listing asks for.
constexpr int kServicePageSize = 99;
constexpr int kMaxServicePages = 1000;

struct CloudServiceInfoCallbacks {
    // Once per page, also for an empty one.
    std::function<void(const std::list<CloudServiceInfo>&)> onPage;
    // Once per listing: 0 after the last page, else the failure code.
    std::function<void(int errorCode)> onFinished;
};

// The cloud-storage service packages of a project's, a region's or one
// device's devices, page by page. Keeps no state: each listing's position
// and filters travel in its page requests, so several may run at once.
//
// Threads: the calls may be made on any thread; reply handling, the
// following pages and both callbacks run on the gateway's completing thread.
class HalvoCloudServiceComm : public std::enable_shared_from_this<HalvoCloudServiceComm> {
public:
    // On the business gateway (SMBServiceGateWayContext).
    HalvoCloudServiceComm();
    explicit HalvoCloudServiceComm(std::shared_ptr<knet::gateway::ServiceGateway> gateway);
    virtual ~HalvoCloudServiceComm();

    // Empty filters are left out of the request.
    void getMonitorDeviceInfo(const std::string& projectId, const std::string& regionId, const std::string& devId,
                              CloudServiceInfoCallbacks callbacks);
    void requestMonitorDeviceInfoPage(int start, const std::string& projectId, const std::string& regionId,
                                      const std::string& devId, CloudServiceInfoCallbacks callbacks);

private:
    void requestPage(int start, int page, const std::string& projectId, const std::string& regionId,
                     const std::string& devId, CloudServiceInfoCallbacks callbacks);

    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
};

}  // namespace kbusiness::HalvoBusiness::cloudService
